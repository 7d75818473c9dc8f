// Reads the PNG the display library writes on ZQ_DISPLAY_PNG, as RGB bytes.
#ifndef VARNHOLT_TESTS_RGB_PNG_H
#define VARNHOLT_TESTS_RGB_PNG_H

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace display_test {

// Empty when the file is missing or no PNG. Throws std::bad_alloc.
inline std::vector<uint8_t> readRgbPng(const std::string& path, uint32_t& width, uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) return {};
  width = image.width;
  height = image.height;
  return rgb;
}

}  // namespace display_test

#endif
