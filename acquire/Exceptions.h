// Exceptions of the object layer and the factory that turns a driver error
// code into one of them. Every class carries the driver code and an origin
// text "<function> (line: <n>)". Exceptions are thrown by value and caught by
// reference to a base class; the five category classes (EPropertyHandling,
// EComponent, EProperty, EPropertyList, EMethod) are never raised themselves.
#ifndef VARNHOLT_ACQUIRE_EXCEPTIONS_H
#define VARNHOLT_ACQUIRE_EXCEPTIONS_H

#include <zqDeviceManager.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zqPALVIX {
namespace acquire {

// Root of the family: message, driver error code and origin.
class PalvixAcquireException : public std::runtime_error {
 public:
  // Throws nothing beyond std::bad_alloc; any thread.
  PalvixAcquireException(const std::string& message, const std::string& origin, int32_t errorCode);

  // The driver error code this exception stands for. Any thread.
  int32_t errorCode() const noexcept { return errorCode_; }
  // "<function> (line: <n>)" of the operation that raised it. Any thread.
  const std::string& errorOrigin() const noexcept { return origin_; }
  // The driver library's constant text for errorCode(). Any thread.
  std::string errorCodeText() const;

 protected:
  // Message of the template kind: prefix + text + suffix when the text is a
  // component name, the text alone otherwise.
  static std::string nameMessage(const char* prefix, const std::string& text, const char* suffix,
                                 bool textIsName);

 private:
  int32_t errorCode_;
  std::string origin_;
};

// Device-manager errors (codes -2100 to -2147 from the factory).
class EDeviceManager : public PalvixAcquireException {
 public:
  using PalvixAcquireException::PalvixAcquireException;
};

// Category: every property-handling error (codes -2000 to -2038).
class EPropertyHandling : public PalvixAcquireException {
 public:
  using PalvixAcquireException::PalvixAcquireException;
};

// Category: errors about one component.
class EComponent : public EPropertyHandling {
 public:
  using EPropertyHandling::EPropertyHandling;
};

class ENotAList : public EComponent {
 public:
  ENotAList(const std::string& text, const std::string& origin, bool textIsName)
      : EComponent(nameMessage("Component '", text,
                               "' is not a list. Unable to perform list operation", textIsName),
                   origin, ZQ_ERR_NOT_A_LIST) {}
};

class ENotAProperty : public EComponent {
 public:
  ENotAProperty(const std::string& text, const std::string& origin, bool textIsName)
      : EComponent(
            nameMessage("Component '", text,
                        "' is not a property. Unable to perform property operation", textIsName),
            origin, ZQ_ERR_NOT_A_PROPERTY) {}
};

class ENotAMethod : public EComponent {
 public:
  ENotAMethod(const std::string& text, const std::string& origin, bool textIsName)
      : EComponent(
            nameMessage("Component '", text,
                        "' is not a method. Unable to perform function call operation", textIsName),
            origin, ZQ_ERR_NOT_A_METHOD) {}
};

class ENoReadRights : public EComponent {
 public:
  ENoReadRights(const std::string& text, const std::string& origin, bool textIsName)
      : EComponent(nameMessage("No read rights for component '", text, "'", textIsName), origin,
                   ZQ_ERR_NO_READ_RIGHTS) {}
};

class ENoWriteRights : public EComponent {
 public:
  ENoWriteRights(const std::string& text, const std::string& origin, bool textIsName)
      : EComponent(nameMessage("No write rights for component '", text, "'", textIsName), origin,
                   ZQ_ERR_NO_WRITE_RIGHTS) {}
};

class ENoModifySizeRights : public EComponent {
 public:
  ENoModifySizeRights(const std::string& text, const std::string& origin, bool textIsName)
      : EComponent(nameMessage("Component '", text,
                               "'s size is fixed and therefore cannot be modified", textIsName),
                   origin, ZQ_ERR_NO_MODIFY_SIZE_RIGHTS) {}
};

class EIncompatibleComponents : public EComponent {
 public:
  EIncompatibleComponents(const std::string& text, const std::string& origin, bool textIsName)
      : EComponent(nameMessage("Component '", text,
                               "' has been compared with an incompatible type (might differ in "
                               "components, size, etc.)",
                               textIsName),
                   origin, ZQ_ERR_INCOMPATIBLE_COMPONENTS) {}
};

// Category: errors about a property's value.
class EProperty : public EComponent {
 public:
  using EComponent::EComponent;
};

class EInvalidValue : public EProperty {
 public:
  EInvalidValue(const std::string& text, const std::string& origin, bool textIsName)
      : EProperty(nameMessage("Invalid value for property '", text, "'", textIsName), origin,
                  ZQ_ERR_INVALID_VALUE) {}
};

class EValIDOutOfBounds : public EProperty {
 public:
  EValIDOutOfBounds(const std::string& text, const std::string& origin, bool textIsName)
      : EProperty(nameMessage("Value ID out of bounds for property '", text, "'", textIsName),
                  origin, ZQ_ERR_VALUE_INDEX_OUT_OF_BOUNDS) {}
};

class ETranslationTableCorrupted : public EProperty {
 public:
  ETranslationTableCorrupted(const std::string& text, const std::string& origin, bool textIsName)
      : EProperty(nameMessage("The translation dictionary of property '", text, "' is corrupted",
                              textIsName),
                  origin, ZQ_ERR_DICTIONARY_CORRUPTED) {}
};

class ETranslationTableNotDefined : public EProperty {
 public:
  ETranslationTableNotDefined(const std::string& text, const std::string& origin, bool textIsName)
      : EProperty(nameMessage("Translation dictionary has not been defined for property '", text,
                              "'", textIsName),
                  origin, ZQ_ERR_NO_DICTIONARY) {}
};

class EInvalidValueType : public EProperty {
 public:
  EInvalidValueType(const std::string& text, const std::string& origin, bool textIsName)
      : EProperty(nameMessage("Property '", text, "' does not support this value type", textIsName),
                  origin, ZQ_ERR_INVALID_VALUE_TYPE) {}
};

class EValTooLarge : public EProperty {
 public:
  EValTooLarge(const std::string& text, const std::string& origin)
      : EProperty(text, origin, ZQ_ERR_VALUE_TOO_LARGE) {}
};

class EValTooSmall : public EProperty {
 public:
  EValTooSmall(const std::string& text, const std::string& origin)
      : EProperty(text, origin, ZQ_ERR_VALUE_TOO_SMALL) {}
};

class EValidationFailed : public EProperty {
 public:
  EValidationFailed(const std::string& text, const std::string& origin, bool textIsName)
      : EProperty(nameMessage("The assigned value doesn't pass the validation test for property '",
                              text, "'", textIsName),
                  origin, ZQ_ERR_VALIDATION_FAILED) {}
};

// Category: errors about lists and their entries.
class EPropertyList : public EComponent {
 public:
  using EComponent::EComponent;
};

class EComponentNotFound : public EPropertyList {
 public:
  EComponentNotFound(const std::string& text, const std::string& origin)
      : EPropertyList(text, origin, ZQ_ERR_COMPONENT_NOT_FOUND) {}
};

class EListEntryOccupied : public EPropertyList {
 public:
  explicit EListEntryOccupied(const std::string& origin)
      : EPropertyList("List entry occupied already", origin, ZQ_ERR_LIST_ENTRY_OCCUPIED) {}
};

class EComponentIDInvalid : public EPropertyList {
 public:
  explicit EComponentIDInvalid(const std::string& origin)
      : EPropertyList("Invalid component ID", origin, ZQ_ERR_INVALID_HANDLE) {}
};

class EInvalidListID : public EPropertyList {
 public:
  EInvalidListID(const std::string& text, const std::string& origin)
      : EPropertyList(text, origin, ZQ_ERR_INVALID_LIST_ID) {}
};

class ECantAccessData : public EPropertyList {
 public:
  ECantAccessData(const std::string& text, const std::string& origin, bool textIsName)
      : EPropertyList(nameMessage("Cannot access data from '", text, "'", textIsName), origin,
                      ZQ_ERR_CANT_ACCESS_DATA) {}
};

class ECantRegisterComponent : public EPropertyList {
 public:
  ECantRegisterComponent(const std::string& text, const std::string& origin)
      : EPropertyList(text, origin, ZQ_ERR_CANT_REGISTER_COMPONENT) {}
};

// Category: errors about methods.
class EMethod : public EComponent {
 public:
  using EComponent::EComponent;
};

class EMethodPtrInvalid : public EMethod {
 public:
  EMethodPtrInvalid(const std::string& text, const std::string& origin, bool textIsName)
      : EMethod(nameMessage("The function pointer for Method '", text, "' is invalid", textIsName),
                origin, ZQ_ERR_INVALID_METHOD) {}
};

class EInvalidParameterList : public EMethod {
 public:
  EInvalidParameterList(const std::string& text, const std::string& origin)
      : EMethod(text, origin, ZQ_ERR_INVALID_PARAMETER_LIST) {}
};

class EUnsupportedParameter : public EPropertyHandling {
 public:
  explicit EUnsupportedParameter(const std::string& origin)
      : EPropertyHandling("Unsupported parameter", origin, ZQ_ERR_UNSUPPORTED_PARAMETER) {}
};

class ESizeMismatch : public EPropertyHandling {
 public:
  ESizeMismatch(const std::string& text, const std::string& origin)
      : EPropertyHandling(text, origin, ZQ_ERR_SIZE_MISMATCH) {}
};

class EImplementationMissing : public EPropertyHandling {
 public:
  EImplementationMissing(const std::string& text, const std::string& origin)
      : EPropertyHandling(text, origin, ZQ_ERR_IMPLEMENTATION_MISSING) {}
};

class EInvalidInputParameter : public EPropertyHandling {
 public:
  EInvalidInputParameter(const std::string& text, const std::string& origin)
      : EPropertyHandling(text, origin, ZQ_ERR_INVALID_INPUT_PARAMETER) {}
};

class EInputBufferTooSmall : public EPropertyHandling {
 public:
  explicit EInputBufferTooSmall(const std::string& origin)
      : EPropertyHandling("The user supplied input buffer was too small for the result", origin,
                          ZQ_ERR_BUFFER_TOO_SMALL) {}
};

class EWrongParamCount : public EPropertyHandling {
 public:
  EWrongParamCount(const std::string& text, const std::string& origin)
      : EPropertyHandling(text, origin, ZQ_ERR_WRONG_PARAM_COUNT) {}
};

class EUnsupportedOperation : public EPropertyHandling {
 public:
  explicit EUnsupportedOperation(const std::string& origin)
      : EPropertyHandling("This component does not support this operation", origin,
                          ZQ_ERR_UNSUPPORTED_OPERATION) {}
};

class ECantSerializeData : public EPropertyHandling {
 public:
  ECantSerializeData(const std::string& text, const std::string& origin, bool textIsName)
      : EPropertyHandling(nameMessage("No serialize rights for list '", text, "'", textIsName),
                          origin, ZQ_ERR_CANT_SERIALIZE_DATA) {}
};

class EInvalidFileContent : public EPropertyHandling {
 public:
  EInvalidFileContent(const std::string& text, const std::string& origin, bool textIsName)
      : EPropertyHandling(
            nameMessage("The file '", text, "' does not contain valid data for this operation",
                        textIsName),
            origin, ZQ_ERR_INVALID_FILE_CONTENT) {}
};

class ECantAllocateNewList : public EPropertyHandling {
 public:
  explicit ECantAllocateNewList(const std::string& origin)
      : EPropertyHandling("Cannot allocate a new list until an old one has been deleted", origin,
                          ZQ_ERR_CANT_ALLOCATE_LIST) {}
};

// Throws the exception that errorCode selects, with the origin
// "<functionName> (line: <line>)". Classes whose message names a component
// read the name of componentHandle from the driver; if that fails, the
// exception of that failure propagates instead. Never returns; any thread.
[[noreturn]] void raiseError(const char* functionName, int32_t line, int32_t errorCode,
                             int32_t componentHandle);

// Throws EDeviceManager with message, errorCode and the origin as above.
// Never returns; any thread.
[[noreturn]] void raiseDeviceManagerError(const char* functionName, int32_t line, int32_t errorCode,
                                          const std::string& message);

// The driver library's text of the calling thread's last error; empty when
// the library has none. Throws only std::bad_alloc; any thread.
std::string lastErrorText();

}  // namespace acquire
}  // namespace zqPALVIX

#endif  // VARNHOLT_ACQUIRE_EXCEPTIONS_H
