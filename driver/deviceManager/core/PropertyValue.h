// Property values and their text forms: default texts, printf-style formats
// and parsing of written texts.
#ifndef ZQ_DEVICE_MANAGER_PROPERTY_VALUE_H
#define ZQ_DEVICE_MANAGER_PROPERTY_VALUE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zq {

// One value of a property; the alternative always matches the property type.
using PropertyValue = std::variant<int32_t, int64_t, double, std::string, void*>;
using Dictionary = std::vector<std::pair<int32_t, std::string>>;

// Dictionary text of an enumerated integer, decimal for other integers, the
// shortest round-trip form for doubles, the text itself for strings and
// 0x-prefixed hex for pointers. Never throws except std::bad_alloc.
std::string defaultText(const PropertyValue& value, const Dictionary& dictionary);

// Applies a printf-style format with exactly one conversion (flags, width and
// precision of up to three digits allowed; "%%" literal). Integers take d i o u x X or the floating
// conversions, doubles f F e E g G a A, pointers p; s takes the default text of
// any value. Returns nothing for a format it cannot apply safely.
std::optional<std::string> formattedText(const PropertyValue& value, const Dictionary& dictionary,
                                         const std::string& format);

enum class ParseStatus { Ok, Invalid, TooLarge, TooSmall };

// Whole-text parsers: optional sign, decimal or 0x hex integers; decimal or
// exponent doubles (also "inf"/"nan"). Locale-independent.
ParseStatus parseInteger(std::string_view text, int64_t* value);
ParseStatus parseDouble(std::string_view text, double* value);

}  // namespace zq

#endif
