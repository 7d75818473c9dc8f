/*
 * Rewrites text character by character: printable() asks printableSequence() how many bytes at the
 * front form a printable character, copies them unchanged, and on 0 escapes one byte and tries
 * again behind it. Doubling the backslash keeps an escape distinct from the same characters in the
 * input.
 */
#include "core/PrintableText.h"

#include <cstdint>

namespace zq {
namespace {

// Length of the well-formed UTF-8 sequence of a printable character at the
// start of `text`, or 0.
size_t printableSequence(std::string_view text) {
  const auto byte = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
  // Reads the first byte unchecked, so `text` must not be empty.
  const uint8_t lead = byte(0);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  size_t length = 0;
  uint32_t code = 0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Indexed by length: the smallest code that needs so many bytes. E0 80 80 decodes to 0, below
  // 0x800, and is refused as overlong.
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool wellFormed =
      code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
  const bool control = code >= 0x80 && code <= 0x9F;
  return wellFormed && !control ? length : 0;
}

}  // namespace

std::string printable(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const char c = text.front();
    size_t length = c == '\\' ? 0 : printableSequence(text);
    if (length > 0) {
      shown.append(text.substr(0, length));
    } else {
      // Only one byte is used up, so a cut-off sequence such as E2 82 comes out as two escapes.
      length = 1;
      const auto byte = static_cast<uint8_t>(c);
      switch (c) {
        case '\\':
          shown += "\\\\";
          break;
        case '\n':
          shown += "\\n";
          break;
        case '\t':
          shown += "\\t";
          break;
        case '\r':
          shown += "\\r";
          break;
        default:
          shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
      }
    }
    text.remove_prefix(length);
  }
  return shown;
}

}  // namespace zq
