#include "display/PngFile.h"

#include <png.h>

#include <vector>

namespace zqdisplay {

std::string writePng(const Frame& frame, const std::string& path) {
  const std::vector<uint8_t> rgb = toRgb24(frame);
  if (rgb.empty()) return "no image to write";
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = frame.width;
  image.height = frame.height;
  image.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0) return {};
  const std::string message = image.message;
  png_image_free(&image);
  return message;
}

}  // namespace zqdisplay
