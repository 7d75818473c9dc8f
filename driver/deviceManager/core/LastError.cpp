/*
 * Keeps the last failure of each thread as a code and a text, and copies it out into a buffer
 * supplied by the caller. fail writes the calling thread's record and readLastError reads it
 * without clearing it. A shared epoch counter lets one thread make the records of all threads
 * count as absent without touching them. codeText is independent of this state and maps a code to
 * a fixed description.
 */
#include "core/LastError.h"

#include <atomic>
#include <cstring>

namespace zq {
namespace {

// Bumped by forgetAllErrors: records of older epochs count as absent, which
// reaches the records of threads other than the caller.
std::atomic<uint64_t> errorEpoch{1};

struct LastErrorRecord {
  // The counter starts at 1, so a record that was never written does not count as current.
  uint64_t epoch = 0;
  ZQResult code = ZQ_OK;
  std::string text;
};

// Because each thread has its own record, it needs no lock, but a failure must be read on the
// thread where it happened.
thread_local LastErrorRecord lastError;

}  // namespace

// Hands the code back so that callers can record and return a failure in one statement. Only
// another failure on the same thread replaces the record; a later success leaves it in place.
ZQResult fail(ZQResult code, std::string text) {
  // Relaxed order is enough, since the epoch is only compared for equality and no other shared
  // data depends on it.
  lastError.epoch = errorEpoch.load(std::memory_order_relaxed);
  lastError.code = code;
  lastError.text = std::move(text);
  return code;
}

ZQResult readLastError(int32_t* code, char* buffer, uint64_t* size) {
  // Failures in here are returned directly and not passed to fail, which would overwrite the very
  // record the caller wants to read.
  if (code == nullptr || size == nullptr) return ZQ_ERR_INVALID_INPUT_PARAMETER;
  const bool current = lastError.epoch == errorEpoch.load(std::memory_order_relaxed);
  // The conditional yields a temporary string, a copy of the record's text or an empty one, and
  // binding it to the reference keeps it alive until the function returns.
  const std::string& text = current ? lastError.text : std::string();
  // Includes the terminating null: a text of 3 characters needs 4 bytes, and an absent record
  // needs 1.
  const uint64_t needed = text.size() + 1;
  *code = current ? lastError.code : ZQ_OK;
  // A null buffer asks for the size only, and whatever *size held before is ignored.
  if (buffer == nullptr) {
    *size = needed;
    return ZQ_OK;
  }
  // With 4 bytes needed, a *size of 3 ends here with the buffer untouched and *size set to 4,
  // while exactly 4 is enough. The code has already been delivered by then, and as the record is
  // kept, the caller can retry with a larger buffer.
  if (*size < needed) {
    *size = needed;
    return ZQ_ERR_BUFFER_TOO_SMALL;
  }
  // c_str() ends in a null character, so copying the needed bytes brings the terminator along.
  std::memcpy(buffer, text.c_str(), needed);
  *size = needed;
  return ZQ_OK;
}

// A record written in epoch 1 no longer matches once the counter is 2, so readLastError reports
// ZQ_OK and an empty text for it. The next fail on that thread stores epoch 2 and is visible
// again.
void forgetAllErrors() { errorEpoch.fetch_add(1, std::memory_order_relaxed); }

// Returns string literals, so the pointer stays valid for the whole run, must not be freed and can
// be used from any thread. Each known code's text begins with the name of its constant, so a new
// code needs its own case here.
const char* codeText(int32_t code) {
  switch (code) {
    case ZQ_OK:
      return "ZQ_OK: success";
    case ZQ_ERR_NOT_A_LIST:
      return "ZQ_ERR_NOT_A_LIST: the component is not a list";
    case ZQ_ERR_NOT_A_PROPERTY:
      return "ZQ_ERR_NOT_A_PROPERTY: the component is not a property";
    case ZQ_ERR_NOT_A_METHOD:
      return "ZQ_ERR_NOT_A_METHOD: the component is not a method";
    case ZQ_ERR_NO_READ_RIGHTS:
      return "ZQ_ERR_NO_READ_RIGHTS: the component cannot be read";
    case ZQ_ERR_NO_WRITE_RIGHTS:
      return "ZQ_ERR_NO_WRITE_RIGHTS: the component cannot be written";
    case ZQ_ERR_NO_MODIFY_SIZE_RIGHTS:
      return "ZQ_ERR_NO_MODIFY_SIZE_RIGHTS: the component's size is fixed";
    case ZQ_ERR_INCOMPATIBLE_COMPONENTS:
      return "ZQ_ERR_INCOMPATIBLE_COMPONENTS: the components are incompatible";
    case ZQ_ERR_UNSUPPORTED_PARAMETER:
      return "ZQ_ERR_UNSUPPORTED_PARAMETER: unsupported parameter";
    case ZQ_ERR_SIZE_MISMATCH:
      return "ZQ_ERR_SIZE_MISMATCH: the sizes do not match";
    case ZQ_ERR_IMPLEMENTATION_MISSING:
      return "ZQ_ERR_IMPLEMENTATION_MISSING: the operation is not implemented";
    case ZQ_ERR_INVALID_VALUE:
      return "ZQ_ERR_INVALID_VALUE: invalid value";
    case ZQ_ERR_DICTIONARY_CORRUPTED:
      return "ZQ_ERR_DICTIONARY_CORRUPTED: the translation dictionary is corrupted";
    case ZQ_ERR_VALUE_INDEX_OUT_OF_BOUNDS:
      return "ZQ_ERR_VALUE_INDEX_OUT_OF_BOUNDS: value index out of bounds";
    case ZQ_ERR_NO_DICTIONARY:
      return "ZQ_ERR_NO_DICTIONARY: no translation dictionary defined";
    case ZQ_ERR_INVALID_VALUE_TYPE:
      return "ZQ_ERR_INVALID_VALUE_TYPE: the property does not support this value type";
    case ZQ_ERR_VALUE_TOO_LARGE:
      return "ZQ_ERR_VALUE_TOO_LARGE: value above the maximum";
    case ZQ_ERR_VALUE_TOO_SMALL:
      return "ZQ_ERR_VALUE_TOO_SMALL: value below the minimum";
    case ZQ_ERR_COMPONENT_NOT_FOUND:
      return "ZQ_ERR_COMPONENT_NOT_FOUND: component not found";
    case ZQ_ERR_INVALID_LIST_ID:
      return "ZQ_ERR_INVALID_LIST_ID: invalid list";
    case ZQ_ERR_INVALID_HANDLE:
      return "ZQ_ERR_INVALID_HANDLE: invalid or stale component handle";
    case ZQ_ERR_LIST_ENTRY_OCCUPIED:
      return "ZQ_ERR_LIST_ENTRY_OCCUPIED: list entry occupied";
    case ZQ_ERR_CANT_ACCESS_DATA:
      return "ZQ_ERR_CANT_ACCESS_DATA: cannot access the data";
    case ZQ_ERR_INVALID_METHOD:
      return "ZQ_ERR_INVALID_METHOD: the method cannot be called";
    case ZQ_ERR_INVALID_PARAMETER_LIST:
      return "ZQ_ERR_INVALID_PARAMETER_LIST: invalid method parameter list";
    case ZQ_ERR_INVALID_INPUT_PARAMETER:
      return "ZQ_ERR_INVALID_INPUT_PARAMETER: invalid input parameter";
    case ZQ_ERR_BUFFER_TOO_SMALL:
      return "ZQ_ERR_BUFFER_TOO_SMALL: the buffer is too small";
    case ZQ_ERR_WRONG_PARAM_COUNT:
      return "ZQ_ERR_WRONG_PARAM_COUNT: wrong number of parameters";
    case ZQ_ERR_UNSUPPORTED_OPERATION:
      return "ZQ_ERR_UNSUPPORTED_OPERATION: the component does not support this operation";
    case ZQ_ERR_CANT_SERIALIZE_DATA:
      return "ZQ_ERR_CANT_SERIALIZE_DATA: cannot serialise the list";
    case ZQ_ERR_INVALID_FILE_CONTENT:
      return "ZQ_ERR_INVALID_FILE_CONTENT: invalid file content";
    case ZQ_ERR_CANT_ALLOCATE_LIST:
      return "ZQ_ERR_CANT_ALLOCATE_LIST: cannot allocate a new list";
    case ZQ_ERR_CANT_REGISTER_COMPONENT:
      return "ZQ_ERR_CANT_REGISTER_COMPONENT: cannot register the component";
    case ZQ_ERR_VALIDATION_FAILED:
      return "ZQ_ERR_VALIDATION_FAILED: the value failed validation";
    case ZQ_ERR_DEVICE_NOT_FOUND:
      return "ZQ_ERR_DEVICE_NOT_FOUND: no matching device";
    case ZQ_ERR_INVALID_DEVICE_HANDLE:
      return "ZQ_ERR_INVALID_DEVICE_HANDLE: not a device handle";
    case ZQ_ERR_INVALID_DRIVER_HANDLE:
      return "ZQ_ERR_INVALID_DRIVER_HANDLE: not a driver handle";
    case ZQ_ERR_NOT_INITIALIZED:
      return "ZQ_ERR_NOT_INITIALIZED: the library is not initialised";
    case ZQ_ERR_DEVICE_BUSY:
      return "ZQ_ERR_DEVICE_BUSY: the device is in use";
    case ZQ_ERR_DEVICE_OPEN_FAILED:
      return "ZQ_ERR_DEVICE_OPEN_FAILED: the device cannot be opened";
    case ZQ_ERR_LIST_NOT_FOUND:
      return "ZQ_ERR_LIST_NOT_FOUND: no such driver list";
    case ZQ_ERR_INTERFACE_LAYOUT:
      return "ZQ_ERR_INTERFACE_LAYOUT: not supported in the current interface layout";
    case ZQ_ERR_REQUEST_QUEUE_FULL:
      return "ZQ_ERR_REQUEST_QUEUE_FULL: no free request to queue";
    case ZQ_ERR_WAIT_TIMEOUT:
      return "ZQ_ERR_WAIT_TIMEOUT: no request became ready in time";
    case ZQ_ERR_INVALID_REQUEST_NUMBER:
      return "ZQ_ERR_INVALID_REQUEST_NUMBER: invalid request number";
    case ZQ_ERR_ACQUISITION_FAILED:
      return "ZQ_ERR_ACQUISITION_FAILED: acquisition failed";
    case ZQ_ERR_OUT_OF_MEMORY:
      return "ZQ_ERR_OUT_OF_MEMORY: out of memory";
    case ZQ_ERR_INTERNAL:
      return "ZQ_ERR_INTERNAL: internal driver failure";
    case ZQ_ERR_THREAD_RUNNING:
      return "ZQ_ERR_THREAD_RUNNING: the thread is already running";
    // Any value without a case above ends here, so callers get a printable text and never null.
    default:
      return "unknown error code";
  }
}

}  // namespace zq
