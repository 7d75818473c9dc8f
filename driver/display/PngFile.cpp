/*
 * Converts a frame at its stored size, so nothing is scaled, and writes the RGB result through
 * libpng's simplified interface.
 */
#include "display/PngFile.h"

#include <png.h>

#include <vector>

namespace zqdisplay {

std::string writePng(const Frame& frame, const std::string& path) {
  FrameConverter converter;
  Picture picture;
  if (!converter.convert(frame, frame.storedWidth, frame.storedHeight, picture)) {
    return "the image cannot be converted";
  }
  const std::vector<uint8_t> rgb = toRgb24(picture);
  if (rgb.empty()) return "the image cannot be converted";
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Cells made whole for the conversion are left out.
  image.width = frame.width;
  image.height = frame.height;
  image.format = PNG_FORMAT_RGB;
  // Rows are as long as the stored width, so libpng skips an added column: a frame 5 wide and
  // stored as 6 has 18-byte rows, of which 15 are written.
  const auto rowStride = static_cast<png_int_32>(frame.storedWidth * 3);
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), rowStride, nullptr) != 0) {
    return {};
  }
  const std::string message = image.message;
  png_image_free(&image);
  return message;
}

}  // namespace zqdisplay
