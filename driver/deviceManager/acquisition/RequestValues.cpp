/*
 * Pairs enumeration values with their dictionary texts; each call builds a new dictionary, so
 * callers share nothing.
 */
#include "acquisition/RequestValues.h"

namespace zq {

Dictionary resultDictionary() {
  return {{ResultOk, "OK"},
          {ResultTimeout, "Timeout"},
          {ResultAborted, "Aborted"},
          {ResultError, "Error"},
          {ResultFrameIncomplete, "FrameIncomplete"},
          {ResultNoMemory, "NotEnoughMemory"},
          {ResultContainerUnreadable, "GenDCContainerUnreadable"}};
}

Dictionary requestStateDictionary() {
  return {{StateIdle, "Idle"},
          {StateWaiting, "Waiting"},
          {StateCapturing, "Capturing"},
          {StateReady, "Ready"}};
}

// The keys have gaps (1, 4, 10, 11), so a text belongs to its number and not to its position in
// the list.
Dictionary payloadTypeDictionary() {
  return {{PayloadUnknown, "Unknown"},
          {PayloadImage, "Image"},
          {PayloadChunkData, "ChunkData"},
          {PayloadMultiPart, "MultiPart"},
          {PayloadGenDC, "GenDC"}};
}

Dictionary memoryModeDictionary() { return {{0, "Default"}, {1, "Pool"}}; }

Dictionary cameraOutputDictionary() { return {{0, "Unknown"}, {1, "Digital"}}; }

}  // namespace zq
