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

bool isDeviceManagerCode(int32_t errorCode) {
  return errorCode <= ZQ_ERR_DEVICE_MANAGER_FIRST && errorCode >= ZQ_ERR_DEVICE_MANAGER_LAST;
}

// Throws the class of a property-handling code; returns for codes without one.
void throwPropertyHandlingError(int32_t errorCode, const std::string& origin, int32_t handle) {
  switch (errorCode) {
    case ZQ_ERR_NOT_A_LIST:
      throw ENotAList(componentName(handle), origin, true);
    case ZQ_ERR_NOT_A_PROPERTY:
      throw ENotAProperty(componentName(handle), origin, true);
    case ZQ_ERR_NOT_A_METHOD:
      throw ENotAMethod(componentName(handle), origin, true);
    case ZQ_ERR_NO_READ_RIGHTS:
      throw ENoReadRights(componentName(handle), origin, true);
    case ZQ_ERR_NO_WRITE_RIGHTS:
      throw ENoWriteRights(componentName(handle), origin, true);
    case ZQ_ERR_NO_MODIFY_SIZE_RIGHTS:
      throw ENoModifySizeRights(componentName(handle), origin, true);
    case ZQ_ERR_INCOMPATIBLE_COMPONENTS:
      throw EIncompatibleComponents(lastErrorText(), origin, false);
    case ZQ_ERR_UNSUPPORTED_PARAMETER:
      throw EUnsupportedParameter(origin);
    case ZQ_ERR_SIZE_MISMATCH:
      throw ESizeMismatch(lastErrorText(), origin);
    case ZQ_ERR_IMPLEMENTATION_MISSING:
      throw EImplementationMissing(lastErrorText(), origin);
    case ZQ_ERR_INVALID_VALUE:
      throw EInvalidValue(lastErrorText(), origin, false);
    case ZQ_ERR_DICTIONARY_CORRUPTED:
      throw ETranslationTableCorrupted(componentName(handle), origin, true);
    case ZQ_ERR_VALUE_INDEX_OUT_OF_BOUNDS:
      throw EValIDOutOfBounds(lastErrorText(), origin, false);
    case ZQ_ERR_NO_DICTIONARY:
      throw ETranslationTableNotDefined(componentName(handle), origin, true);
    case ZQ_ERR_INVALID_VALUE_TYPE:
      throw EInvalidValueType(componentName(handle), origin, true);
    case ZQ_ERR_VALUE_TOO_LARGE:
      throw EValTooLarge(lastErrorText(), origin);
    case ZQ_ERR_VALUE_TOO_SMALL:
      throw EValTooSmall(lastErrorText(), origin);
    case ZQ_ERR_COMPONENT_NOT_FOUND:
      throw EComponentNotFound(lastErrorText(), origin);
    case ZQ_ERR_INVALID_LIST_ID:
      throw EInvalidListID(lastErrorText(), origin);
    case ZQ_ERR_INVALID_HANDLE:
      throw EComponentIDInvalid(origin);
    case ZQ_ERR_LIST_ENTRY_OCCUPIED:
      throw EListEntryOccupied(origin);
    case ZQ_ERR_CANT_ACCESS_DATA:
      throw ECantAccessData(lastErrorText(), origin, true);
    case ZQ_ERR_INVALID_METHOD:
      throw EMethodPtrInvalid(componentName(handle), origin, true);
    case ZQ_ERR_INVALID_PARAMETER_LIST:
      throw EInvalidParameterList(lastErrorText(), origin);
    case ZQ_ERR_INVALID_INPUT_PARAMETER:
      throw EInvalidInputParameter(lastErrorText(), origin);
    case ZQ_ERR_BUFFER_TOO_SMALL:
      throw EInputBufferTooSmall(origin);
    case ZQ_ERR_WRONG_PARAM_COUNT:
      throw EWrongParamCount(lastErrorText(), origin);
    case ZQ_ERR_UNSUPPORTED_OPERATION:
      throw EUnsupportedOperation(origin);
    case ZQ_ERR_CANT_SERIALIZE_DATA:
      throw ECantSerializeData(componentName(handle), origin, true);
    case ZQ_ERR_INVALID_FILE_CONTENT:
      throw EInvalidFileContent(lastErrorText(), origin, true);
    case ZQ_ERR_CANT_ALLOCATE_LIST:
      throw ECantAllocateNewList(origin);
    case ZQ_ERR_CANT_REGISTER_COMPONENT:
      throw ECantRegisterComponent(lastErrorText(), origin);
    case ZQ_ERR_VALIDATION_FAILED:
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
