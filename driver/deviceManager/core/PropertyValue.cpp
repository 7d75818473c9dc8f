/*
 * Turns property values into text and written text back into numbers. A caller's format does not
 * reach printf as it stands: it is split around its one conversion, checked against the type of
 * the value and rebuilt with the length modifier the argument needs. The parsers accept a text
 * only if it is used up to its last character, and they tell a number out of range from bad
 * syntax.
 */
#include "core/PropertyValue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

namespace zq {
namespace {

// The first entry wins if a number occurs twice.
std::string integerText(int64_t value, const Dictionary& dictionary) {
  auto entry = std::find_if(dictionary.begin(), dictionary.end(),
                            [&](const auto& e) { return e.first == value; });
  return entry != dictionary.end() ? entry->second : std::to_string(value);
}

// Six significant digits, as a stream prints a double by default: statistics stay readable.
std::string doubleText(double value) {
  char buffer[64];
  // With six digits 1234567.0 becomes 1.23457e+06, while 0.5 stays 0.5.
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return error == std::errc() ? std::string(buffer, end) : std::string("nan");
}

std::string pointerText(const void* value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(value));
  return buffer;
}

// Works in two passes: the first only measures, the second writes. The string is one byte longer
// for the terminator snprintf adds, which pop_back removes again. The arguments must match the
// conversion in `format`, since nothing checks them here.
template <typename... Args>
std::string printed(const std::string& format, Args... args) {
  const int length = std::snprintf(nullptr, 0, format.c_str(), args...);
  if (length < 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format.c_str(), args...);
  text.pop_back();
  return text;
}

// A format split around its only conversion: prefix "%" spec conversion suffix.
struct Conversion {
  std::string prefix;
  std::string spec;  // flags, width, precision
  char conversion = 0;
  std::string suffix;
};

// A lone % at the end counts as a conversion too, so the suffix " %" is refused while " %%"
// passes.
bool hasSecondConversion(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++i;
      continue;
    }
    return true;
  }
  return false;
}

// Skips a width or precision; false when it is too large to print sensibly.
bool skipNumber(const std::string& format, size_t* i) {
  constexpr size_t kMaxDigits = 3;
  const size_t start = *i;
  while (*i < format.size() && std::isdigit(static_cast<unsigned char>(format[*i]))) ++*i;
  // No digits at all is fine; 999 passes and 1000 does not, which bounds the padding.
  return *i - start <= kMaxDigits;
}

// For "%5.2lf mm" the spec is "5.2", the conversion f and the suffix " mm". The l is dropped
// because formattedText adds the length it needs. A * width is no digit, so it ends up as the
// conversion character and is refused there.
std::optional<Conversion> splitFormat(const std::string& format) {
  size_t start = 0;
  while ((start = format.find('%', start)) != std::string::npos && start + 1 < format.size() &&
         format[start + 1] == '%') {
    start += 2;
  }
  if (start == std::string::npos || start + 1 >= format.size()) return std::nullopt;
  size_t i = start + 1;
  const size_t specBegin = i;
  while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) ++i;
  if (!skipNumber(format, &i)) return std::nullopt;
  if (i < format.size() && format[i] == '.') {
    ++i;
    if (!skipNumber(format, &i)) return std::nullopt;
  }
  const size_t specEnd = i;
  while (i < format.size() && std::strchr("hlLqjzt", format[i]) != nullptr) ++i;
  if (i >= format.size()) return std::nullopt;
  Conversion conversion{format.substr(0, start), format.substr(specBegin, specEnd - specBegin),
                        format[i], format.substr(i + 1)};
  if (hasSecondConversion(conversion.suffix)) return std::nullopt;
  return conversion;
}

std::optional<double> asDouble(const PropertyValue& value) {
  if (auto v = std::get_if<int32_t>(&value)) return *v;
  if (auto v = std::get_if<int64_t>(&value)) return static_cast<double>(*v);
  if (auto v = std::get_if<double>(&value)) return *v;
  return std::nullopt;
}

// Doubles are not converted, so %d on 2.5 gives no text instead of a truncated number.
std::optional<long long> asInteger(const PropertyValue& value) {
  if (auto v = std::get_if<int32_t>(&value)) return *v;
  if (auto v = std::get_if<int64_t>(&value)) return *v;
  return std::nullopt;
}

}  // namespace

std::string defaultText(const PropertyValue& value, const Dictionary& dictionary) {
  if (auto v = std::get_if<int32_t>(&value)) return integerText(*v, dictionary);
  if (auto v = std::get_if<int64_t>(&value)) return integerText(*v, dictionary);
  if (auto v = std::get_if<double>(&value)) return doubleText(*v);
  if (auto v = std::get_if<std::string>(&value)) return *v;
  return pointerText(std::get<void*>(value));
}

std::optional<std::string> formattedText(const PropertyValue& value, const Dictionary& dictionary,
                                         const std::string& format) {
  const std::optional<Conversion> c = splitFormat(format);
  if (!c) return std::nullopt;
  const std::string head = c->prefix + "%" + c->spec;
  if (std::strchr("dioxXu", c->conversion) != nullptr) {
    const std::optional<long long> integer = asInteger(value);
    if (!integer) return std::nullopt;
    // The argument is a long long whatever the stored width, hence the ll: "%04d" becomes "%04lld"
    // and 7 prints as 0007.
    return printed(head + "ll" + c->conversion + c->suffix, *integer);
  }
  if (std::strchr("fFeEgGaA", c->conversion) != nullptr) {
    const std::optional<double> number = asDouble(value);
    if (!number) return std::nullopt;
    return printed(head + c->conversion + c->suffix, *number);
  }
  if (c->conversion == 's') {
    return printed(head + "s" + c->suffix, defaultText(value, dictionary).c_str());
  }
  if (c->conversion == 'p' && std::holds_alternative<void*>(value)) {
    return printed(head + "p" + c->suffix, std::get<void*>(value));
  }
  return std::nullopt;
}

ParseStatus parseInteger(std::string_view text, int64_t* value) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  int base = 10;
  // A bare "0x" is too short for this, stays decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  // Refuses a blank or a second sign, as in "+-5".
  if (text.empty() || !std::isalnum(static_cast<unsigned char>(text.front()))) {
    return ParseStatus::Invalid;
  }
  uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // Must precede the range check: from_chars moves past all digits even on overflow, so a huge
  // number followed by other characters is Invalid, not TooLarge.
  if (end != text.data() + text.size()) return ParseStatus::Invalid;
  // The negative side reaches one further: -9223372036854775808 is accepted, the same number
  // without the minus is TooLarge. Negating the unsigned magnitude below avoids a signed overflow
  // for that smallest value.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (error == std::errc::result_out_of_range || magnitude > limit) {
    return negative ? ParseStatus::TooSmall : ParseStatus::TooLarge;
  }
  if (error != std::errc()) return ParseStatus::Invalid;
  *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return ParseStatus::Ok;
}

ParseStatus parseDouble(std::string_view text, double* value) {
  const bool negative = !text.empty() && text.front() == '-';
  // from_chars reads a minus but no plus, so only the plus is removed.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return ParseStatus::Invalid;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  if (end != text.data() + text.size()) return ParseStatus::Invalid;
  // from_chars reports overflow and underflow with the same error, and a negative exponent marks
  // the latter: "1e400" is TooLarge, "-1e400" TooSmall and "1e-400" Invalid.
  const bool underflow = text.find("e-") != text.npos || text.find("E-") != text.npos;
  if (error == std::errc::result_out_of_range && !underflow) {
    return negative ? ParseStatus::TooSmall : ParseStatus::TooLarge;
  }
  return error == std::errc() ? ParseStatus::Ok : ParseStatus::Invalid;
}

}  // namespace zq
