/*
 * Moves property values between the program and the driver as text, integers, doubles and
 * addresses. A constructor checks the component's kind once, and the accessors then rely on it.
 * Each driver call fills a local variable and returns a result code; any code but 0 goes to
 * raiseError with the operation's name, so a returned value comes from a successful call. Text
 * reading is the one operation that retries, with a larger buffer.
 */
#include "acquire/Property.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "acquire/Exceptions.h"

namespace zqPALVIX {
namespace acquire {

namespace {

constexpr uint64_t kInitialTextBuffer = 8192;
constexpr uint64_t kTextBufferGrowth = 6;

// The pointer leads into format itself, so it is valid only while that string lives unchanged.
const char* formatPointer(const std::string& format) {
  return format.empty() ? nullptr : format.c_str();
}

// Next buffer size after the driver refused a buffer with ZQ_ERR_BUFFER_TOO_SMALL and left size in
// its size variable. That size may be anything, also no more than the refused buffer had; 0 when
// the sixfold is 0, overflows or was refused before (the same calls would only come round again).
uint64_t grownTextBuffer(uint64_t size, const std::vector<uint64_t>& refusedSizes) {
  // Dividing the limit first keeps the multiplication below from wrapping round to a small size.
  if (size == 0 || size > std::numeric_limits<uint64_t>::max() / kTextBufferGrowth) return 0;
  const uint64_t grown = size * kTextBufferGrowth;
  // If 8192 is refused with size 2000, 12000 is offered; if that is refused with 2000 again, 12000
  // is found here and the retries end.
  const bool refused =
      std::find(refusedSizes.begin(), refusedSizes.end(), grown) != refusedSizes.end();
  return refused ? 0 : grown;
}

// Left uninitialised: a driver may ask for far more than it fills. Null when it cannot be had.
std::unique_ptr<char[]> textBuffer(uint64_t size) {
  try {
    // A length too large for an array throws std::bad_array_new_length, which derives from
    // std::bad_alloc and so also gives null.
    return std::unique_ptr<char[]>(new char[size]);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

namespace detail {

void raiseEnumPropertyError(const char* typeName, const char* operation, int32_t line,
                            int32_t errorCode, int32_t handle) {
  const std::string origin =
      std::string("zqPALVIX::acquire::EnumPropertyI<") + typeName + ">::" + operation;
  raiseError(origin.c_str(), line, errorCode, handle);
}

}  // namespace detail

Property::Property(int32_t handle) : Component(handle) {
  // A mask test, not equality, lets properties of every value type pass; the typed wrappers
  // compare the exact kind afterwards.
  if ((type() & toUnderlying(TComponentKind::Property)) == 0) {
    raiseError("zqPALVIX::acquire::Property::Property", 3193, ZQ_ERR_NOT_A_PROPERTY, handle);
  }
}

std::string Property::readS(const std::string& format, int32_t index) const {
  uint64_t bufferSize = kInitialTextBuffer;
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(bufferSize);
  std::vector<uint64_t> refusedSizes;
  // The driver overwrites size, so bufferSize keeps what was really offered. The loop ends only by
  // success or by raising.
  for (uint64_t size = bufferSize;;) {
    const int32_t result =
        propReadString(handle(), buffer.get(), &size, formatPointer(format), index);
    if (result == 0) break;
    if (result == ZQ_ERR_BUFFER_TOO_SMALL) {
      refusedSizes.push_back(bufferSize);
      // Record the refused size before asking for the next one. A driver that leaves 10000 gets
      // 60000 on the next round.
      bufferSize = size = grownTextBuffer(size, refusedSizes);
      buffer = size != 0 ? textBuffer(size) : nullptr;
    }
    // Without a new buffer to offer, the driver's answer stands.
    if (result != ZQ_ERR_BUFFER_TOO_SMALL || !buffer) {
      raiseError("zqPALVIX::acquire::Property::readS", 3356, result, handle());
    }
  }
  // The search for the terminator stops at bufferSize, so text that fills the buffer without one
  // is not read past its end.
  return std::string(buffer.get(), strnlen(buffer.get(), bufferSize));
}

void Property::writeS(const std::string& value, int32_t index) const {
  // No length is passed, so the driver has only the terminating NUL to find the end of the text.
  const int32_t result = propWriteString(handle(), value.c_str(), index);
  if (result != 0) raiseError("zqPALVIX::acquire::Property::writeS", 3559, result, handle());
}

uint32_t Property::dictSize() const {
  uint32_t size = 0;
  const int32_t result = propGetDictSize(handle(), &size);
  if (result != 0) raiseError("zqPALVIX::acquire::Property::dictSize", 3264, result, handle());
  return size;
}

// EnumPropertyI asks this before it reads a limit, so that an undefined limit counts as no
// restriction.
bool Property::isConstDefinedInternal(TValueLimitIndex constant) const {
  int32_t defined = 0;
  const int32_t result = propIsConstDefined(handle(), toUnderlying(constant), &defined);
  if (result != 0) {
    raiseError("zqPALVIX::acquire::Property::isConstDefinedInternal", 3156, result, handle());
  }
  return defined != 0;
}

EnumPropertyI64::EnumPropertyI64(int32_t handle) : Property(handle) {
  const int32_t kind = type();
  // Both widths are accepted because read fetches either one through the 64-bit call.
  if (kind != toUnderlying(TComponentKind::PropertyInt) &&
      kind != toUnderlying(TComponentKind::PropertyInt64)) {
    raiseError("zqPALVIX::acquire::EnumPropertyI64<__int64>::EnumPropertyI64", 4687,
               ZQ_ERR_INVALID_VALUE_TYPE, handle);
  }
}

int64_t EnumPropertyI64::read(int32_t index) const {
  int64_t value = 0;
  const int32_t result = propReadInt64(handle(), &value, index);
  if (result != 0) {
    raiseError("zqPALVIX::acquire::EnumPropertyI64<__int64>::read", 4915, result, handle());
  }
  return value;
}

EnumPropertyF<double>::EnumPropertyF(int32_t handle) : Property(handle) {
  if (type() != toUnderlying(TComponentKind::PropertyFloat)) {
    raiseError("zqPALVIX::acquire::EnumPropertyF<double>::EnumPropertyF", 3633,
               ZQ_ERR_INVALID_VALUE_TYPE, handle);
  }
}

double EnumPropertyF<double>::read(int32_t index) const {
  double value = 0.0;
  const int32_t result = propReadDouble(handle(), &value, index);
  if (result != 0) {
    raiseError("zqPALVIX::acquire::EnumPropertyF<double>::read", 3861, result, handle());
  }
  return value;
}

// Takes the component's value text instead of going through readS, so neither a format nor a value
// index applies.
std::string PropertyS::read() const { return compGetStringParam(TComponentStringParam::ValueText); }

// Only the address is handed out; nothing here keeps the memory behind it alive.
void* PropertyPtr::read(int32_t index) const {
  void* value = nullptr;
  const int32_t result = propReadPointer(handle(), &value, index);
  if (result != 0) raiseError("zqPALVIX::acquire::PropertyPtr::read", 5184, result, handle());
  return value;
}

}  // namespace acquire
}  // namespace zqPALVIX
