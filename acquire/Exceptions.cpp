/*
 * Turns a driver error code into a thrown exception. raiseError builds the origin text and tries
 * the property-handling codes first, then the device-manager range, and ends in the general
 * exception, so control never returns to its caller. A message is a fixed text, a component name
 * read through the handle, or the driver's last error text. Reading a name can itself fail and
 * come back into raiseError on the same thread; a thread-local flag ends that loop.
 */
#include "acquire/Exceptions.h"

#include <zqDeviceManager.h>

#include <vector>

#include "acquire/Component.h"

namespace zqPALVIX {
namespace acquire {

namespace {

// Set while raiseError reads a component name. A name query that fails on
// the same handle would otherwise raise, read the name again and recurse
// without end.
thread_local bool readingComponentName = false;

// A driver asking for more than this for one error text is faulty; the
// exception then goes without the text rather than failing to allocate.
constexpr uint64_t kLargestErrorText = 1 << 20;

// Clears the flag on scope exit, also when name() throws; otherwise later messages on this thread
// would show only handle numbers. The destructor writes false instead of an earlier value, so
// guards must not nest.
class NameReadGuard {
 public:
  NameReadGuard() { readingComponentName = true; }
  ~NameReadGuard() { readingComponentName = false; }
  NameReadGuard(const NameReadGuard&) = delete;
  NameReadGuard& operator=(const NameReadGuard&) = delete;
};

std::string componentName(int32_t handle) {
  // Nested call: handle 42 gives "handle 42" without asking the driver.
  if (readingComponentName) return "handle " + std::to_string(handle);
  NameReadGuard guard;
  return Component(handle).name();
}

// "open" and 12 give "open (line: 12)"; a null function name counts as empty.
std::string originText(const char* functionName, int32_t line) {
  return std::string(functionName != nullptr ? functionName : "") +
         " (line: " + std::to_string(line) + ")";
}

// Both ends belong to the range: -2100 and -2147 pass, -2099 and -2148 do not.
bool isDeviceManagerCode(int32_t errorCode) { return errorCode <= -2100 && errorCode >= -2147; }

// Throws the class of a property-handling code; returns for codes without one.
void throwPropertyHandlingError(int32_t errorCode, const std::string& origin, int32_t handle) {
  // Gaps in the numbering, such as -2007 or -2011, reach default and leave raiseError as the plain
  // base exception, so a handler for EPropertyHandling does not catch them.
  switch (errorCode) {
    case -2000:
      throw ENotAList(componentName(handle), origin, true);
    case -2001:
      throw ENotAProperty(componentName(handle), origin, true);
    case -2002:
      throw ENotAMethod(componentName(handle), origin, true);
    case -2003:
      throw ENoReadRights(componentName(handle), origin, true);
    case -2004:
      throw ENoWriteRights(componentName(handle), origin, true);
    case -2005:
      throw ENoModifySizeRights(componentName(handle), origin, true);
    case -2006:
      // With false the driver's text is the whole message; true would wrap it in the class's own
      // sentence as if it were a name.
      throw EIncompatibleComponents(lastErrorText(), origin, false);
    case -2008:
      throw EUnsupportedParameter(origin);
    case -2009:
      throw ESizeMismatch(lastErrorText(), origin);
    case -2010:
      throw EImplementationMissing(lastErrorText(), origin);
    case -2012:
      throw EInvalidValue(lastErrorText(), origin, false);
    case -2013:
      throw ETranslationTableCorrupted(componentName(handle), origin, true);
    case -2014:
      throw EValIDOutOfBounds(lastErrorText(), origin, false);
    case -2015:
      throw ETranslationTableNotDefined(componentName(handle), origin, true);
    case -2016:
      throw EInvalidValueType(componentName(handle), origin, true);
    case -2017:
      throw EValTooLarge(lastErrorText(), origin);
    case -2018:
      throw EValTooSmall(lastErrorText(), origin);
    case -2019:
      throw EComponentNotFound(lastErrorText(), origin);
    case -2020:
      throw EInvalidListID(lastErrorText(), origin);
    case -2021:
      throw EComponentIDInvalid(origin);
    case -2022:
      throw EListEntryOccupied(origin);
    case -2025:
      throw ECantAccessData(lastErrorText(), origin, true);
    case -2026:
      throw EMethodPtrInvalid(componentName(handle), origin, true);
    case -2027:
      throw EInvalidParameterList(lastErrorText(), origin);
    case -2029:
      throw EInvalidInputParameter(lastErrorText(), origin);
    case -2031:
      throw EInputBufferTooSmall(origin);
    case -2032:
      throw EWrongParamCount(lastErrorText(), origin);
    case -2033:
      throw EUnsupportedOperation(origin);
    case -2034:
      throw ECantSerializeData(componentName(handle), origin, true);
    case -2035:
      throw EInvalidFileContent(lastErrorText(), origin, true);
    case -2036:
      throw ECantAllocateNewList(origin);
    case -2037:
      throw ECantRegisterComponent(lastErrorText(), origin);
    case -2038:
      throw EValidationFailed(lastErrorText(), origin, true);
    default:
      return;
  }
}

}  // namespace

PalvixAcquireException::PalvixAcquireException(const std::string& message,
                                               const std::string& origin, int32_t errorCode)
    : std::runtime_error(message), errorCode_(errorCode), origin_(origin) {}

std::string PalvixAcquireException::errorCodeText() const {
  const char* text = errorCodeToText(errorCode_);
  // A std::string must not be built from a null pointer, so a code without text gives an empty
  // string.
  return text != nullptr ? text : std::string();
}

// Prefix "No read rights for component '", text "Gain" and suffix "'" give "No read rights for
// component 'Gain'".
std::string PalvixAcquireException::nameMessage(const char* prefix, const std::string& text,
                                                const char* suffix, bool textIsName) {
  if (!textIsName) return text;
  return prefix + text + suffix;
}

void raiseError(const char* functionName, int32_t line, int32_t errorCode,
                int32_t componentHandle) {
  const std::string origin = originText(functionName, line);
  throwPropertyHandlingError(errorCode, origin, componentHandle);
  if (isDeviceManagerCode(errorCode)) throw EDeviceManager(lastErrorText(), origin, errorCode);
  // The message does not show the number; callers get it from errorCode().
  throw PalvixAcquireException("Unknown error(" + lastErrorText() + ")", origin, errorCode);
}

// Uses the caller's message without asking the driver, and does not check the code against the
// device-manager range.
void raiseDeviceManagerError(const char* functionName, int32_t line, int32_t errorCode,
                             const std::string& message) {
  throw EDeviceManager(message, originText(functionName, line), errorCode);
}

// Asks twice: the first call passes no buffer and only learns the size, the second fetches the
// text.
std::string lastErrorText() {
  int32_t code = 0;
  uint64_t size = 0;
  if (errorGetLast(&code, nullptr, &size) != 0) return std::string();
  // Tested before allocating, which also keeps size + 1 from wrapping to zero.
  if (size > kLargestErrorText) return std::string();
  // One spare zero so that a text the driver left unterminated still ends.
  std::vector<char> buffer(size + 1, '\0');
  // size still excludes the spare byte.
  if (errorGetLast(&code, buffer.data(), &size) != 0) return std::string();
  return std::string(buffer.data());
}

}  // namespace acquire
}  // namespace zqPALVIX
