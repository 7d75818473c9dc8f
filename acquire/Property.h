// Typed property wrappers. Like every wrapper they hold only their handle and
// read value, dictionary and limits from the driver on every call. Value
// index 0 is the value; TValueLimitIndex::Max / Min address the limits. Any
// thread may use them; every driver failure raises through raiseError.
#ifndef VARNHOLT_ACQUIRE_PROPERTY_H
#define VARNHOLT_ACQUIRE_PROPERTY_H

#include <zqDeviceManager.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "acquire/Component.h"
#include "acquire/Enums.h"

namespace zqPALVIX {
namespace acquire {

// A property of any value type, accessed as text.
class Property : public Component {
 public:
  Property() = default;
  // Throws ENotAProperty when handle is not a property, PalvixAcquireException
  // on driver failure.
  explicit Property(int32_t handle);

  // Each throws PalvixAcquireException on driver failure.
  // The value at index as text; an empty format leaves the choice to the driver.
  // A buffer the driver finds too small is replaced by one of six times the
  // size it asks for; EInputBufferTooSmall when that size is 0, overflows,
  // was refused before or cannot be allocated.
  std::string readS(const std::string& format = std::string(), int32_t index = 0) const;
  void writeS(const std::string& value, int32_t index = 0) const;
  // Entries of the translation dictionary; 0 when there is none.
  uint32_t dictSize() const;
  // Whether the property defines the limit constant.
  bool isConstDefinedInternal(TValueLimitIndex constant) const;
};

namespace detail {
// Raises with the origin "zqPALVIX::acquire::EnumPropertyI<typeName>::operation".
[[noreturn]] void raiseEnumPropertyError(const char* typeName, const char* operation, int32_t line,
                                         int32_t errorCode, int32_t handle);
}  // namespace detail

// A 32-bit integer property whose values are read as T (int or an enumeration
// of this namespace with an enumPropertyTypeName).
template <typename T>
class EnumPropertyI : public Property {
  static_assert(enumPropertyTypeName<T> != nullptr,
                "EnumPropertyI<T> needs enumPropertyTypeName<T> (see Enums.h)");

 public:
  EnumPropertyI() = default;
  // Throws ENotAProperty when handle is not a property.
  explicit EnumPropertyI(int32_t handle) : Property(handle) {}

  // Throws PalvixAcquireException on driver failure.
  T read(int32_t index = 0) const {
    int32_t value = 0;
    check(propReadInt(handle(), &value, index), "read", 4308);
    return static_cast<T>(value);
  }

  // Throws PalvixAcquireException (e.g. ENoWriteRights, EInvalidValue) on failure.
  void write(T value, int32_t index = 0) const {
    check(propWriteInt(handle(), static_cast<int32_t>(value), index), "write", 4435);
  }

  // Replaces values with the dictionary's values; empty without a dictionary.
  // Throws PalvixAcquireException on driver failure.
  void getTranslationDictValues(std::vector<T>& values) const {
    const uint32_t size = dictSize();
    if (size == 0) {
      values.clear();
      return;
    }
    std::vector<int32_t> raw(size);
    check(propGetIntDict(handle(), nullptr, 0, raw.data(), size), "getTranslationDictValues", 4291);
    values.resize(size);
    std::transform(raw.begin(), raw.end(), values.begin(),
                   [](int32_t entry) { return static_cast<T>(entry); });
  }

  // Whether the driver would take value: it is in the dictionary, or without
  // a dictionary within the limits that are defined. Throws only when a
  // driver query fails.
  bool acceptsValue(T value) const {
    if (dictSize() == 0) return withinLimits(static_cast<int32_t>(value));
    std::vector<T> values;
    getTranslationDictValues(values);
    return std::find(values.begin(), values.end(), value) != values.end();
  }

 private:
  void check(int32_t errorCode, const char* operation, int32_t line) const {
    if (errorCode != 0) {
      detail::raiseEnumPropertyError(enumPropertyTypeName<T>, operation, line, errorCode, handle());
    }
  }

  int32_t readLimit(TValueLimitIndex limit) const {
    return static_cast<int32_t>(read(toUnderlying(limit)));
  }

  bool withinLimits(int32_t value) const {
    if (isConstDefinedInternal(TValueLimitIndex::Min) && value < readLimit(TValueLimitIndex::Min)) {
      return false;
    }
    if (!isConstDefinedInternal(TValueLimitIndex::Max)) return true;
    return readLimit(TValueLimitIndex::Max) >= value;
  }
};

// A 64-bit integer property (it may also be stored as a 32-bit integer).
class EnumPropertyI64 : public Property {
 public:
  EnumPropertyI64() = default;
  // Throws EInvalidValueType unless handle is a 32- or 64-bit integer property.
  explicit EnumPropertyI64(int32_t handle);

  // Throws PalvixAcquireException on driver failure.
  int64_t read(int32_t index = 0) const;
};

// Floating-point property; only EnumPropertyF<double> exists.
template <typename T>
class EnumPropertyF;

template <>
class EnumPropertyF<double> : public Property {
 public:
  EnumPropertyF() = default;
  // Throws EInvalidValueType unless handle is a floating-point property.
  explicit EnumPropertyF(int32_t handle);

  // Throws PalvixAcquireException on driver failure.
  double read(int32_t index = 0) const;
};

// A property whose value is text.
class PropertyS : public Property {
 public:
  using Property::Property;

  // The value as text. Throws PalvixAcquireException on driver failure.
  std::string read() const;
};

// A property whose value is a memory address owned by the driver.
class PropertyPtr : public Property {
 public:
  using Property::Property;

  // Throws PalvixAcquireException on driver failure.
  void* read(int32_t index = 0) const;
};

}  // namespace acquire
}  // namespace zqPALVIX

#endif  // VARNHOLT_ACQUIRE_PROPERTY_H
