// The enumerations a request entry reports ("Result", "State",
// "PayloadType", ...): the driver's values and their dictionary texts.
#ifndef ZQ_DEVICE_MANAGER_REQUEST_VALUES_H
#define ZQ_DEVICE_MANAGER_REQUEST_VALUES_H

#include <cstdint>

#include "core/PropertyValue.h"

namespace zq {

enum RequestResult : int32_t {
  ResultOk = 0,
  ResultTimeout = 1,
  ResultAborted = 2,
  ResultError = 3,
  ResultFrameIncomplete = 4,
  ResultNoMemory = 5,
  ResultContainerUnreadable = 6,
};

enum RequestEntryState : int32_t {
  StateIdle = 0,
  StateWaiting = 1,
  StateCapturing = 2,
  StateReady = 3,
};

// GenICam payload type numbers.
enum PayloadType : int32_t {
  PayloadUnknown = 0,
  PayloadImage = 1,
  PayloadChunkData = 4,
  PayloadMultiPart = 10,
  PayloadGenDC = 11,
};

// Dictionaries of the properties above and of the other enumerated request
// values. Throw std::bad_alloc only; any thread.
Dictionary resultDictionary();
Dictionary requestStateDictionary();
Dictionary payloadTypeDictionary();
Dictionary memoryModeDictionary();
Dictionary cameraOutputDictionary();

}  // namespace zq

#endif
