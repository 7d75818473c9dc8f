// The layout of one request entry ("Entry N" of the request list, and the
// info list's "CurrentRequestLayout"): what the driver reports per capture
// request. The acquisition engine fills the values.
#ifndef ZQ_DEVICE_MANAGER_REQUEST_ENTRY_H
#define ZQ_DEVICE_MANAGER_REQUEST_ENTRY_H

#include <cstdint>
#include <string>

#include "zqDeviceManager.h"

namespace zq {

// "Entry " followed by the request number.
std::string requestEntryName(int32_t requestNumber);

// Appends one entry list named `name` to `parent`, with its "Result",
// "State", "BufferSizeFilled" and "PayloadType" properties and its "Info"
// and "Image" sub-lists; returns the entry. Throws like ComponentStore's
// building calls. Any thread.
ZQHandle buildRequestEntry(ZQHandle parent, const std::string& name);

}  // namespace zq

#endif
