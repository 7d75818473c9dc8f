/*
 * Builds a file name by escaping the serial number byte by byte, and replaces that form with a
 * digest of the raw serial number when the whole name exceeds the limit.
 */
#include "core/SerialFileName.h"

#include <glib.h>

#include <memory>

namespace zq {
namespace {

// ASCII whatever the locale: the name must not change with it.
bool keptAsItIs(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
         c == '_';
}

}  // namespace

std::string serialFileName(std::string_view prefix, const std::string& serial,
                           std::string_view suffix, size_t longest) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name(prefix);
  for (char c : serial) {
    const auto byte = static_cast<unsigned char>(c);
    if (keptAsItIs(c)) {
      name += c;
    } else {
      // '%' is not a kept character, so it is escaped too and different serials cannot collide:
      // "a/b" gives "a%2Fb", "a%2Fb" gives "a%252Fb".
      name += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    }
  }
  name += suffix;
  if (name.size() <= longest) return name;
  const std::unique_ptr<gchar, decltype(&g_free)> digest(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(serial.data()),
                                  serial.size()),
      g_free);
  return std::string(prefix) + "sha256=" + digest.get() + std::string(suffix);
}

}  // namespace zq
