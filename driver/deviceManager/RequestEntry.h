// The layout of one request entry ("Entry N" of the request list, and the
// info list's "CurrentRequestLayout"): what the driver reports per capture
// request. The acquisition engine fills the values.
#ifndef ZQ_DEVICE_MANAGER_REQUEST_ENTRY_H
#define ZQ_DEVICE_MANAGER_REQUEST_ENTRY_H

#include <cstdint>
#include <string>

#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace zq {

// "Entry " followed by the request number.
std::string requestEntryName(int32_t requestNumber);

// "Part " followed by the part number: the lists in an entry's "BufferParts".
std::string bufferPartName(int32_t partNumber);

// Appends one entry list named `name` to `parent` and returns it: "Result",
// "State", "BufferSizeFilled", "PayloadType"; "Info" with the frame values,
// its "ChunkData" on devices that send chunk metadata and its
// "ImageProcessingResults" on GenDC devices (whose containers the driver may
// take apart); "Image"; "BufferParts" with one list per part the device
// sends. Throws like ComponentStore's building calls. Any thread.
ZQHandle buildRequestEntry(ZQHandle parent, const std::string& name,
                           const zqtest::DeviceDescription& device);

}  // namespace zq

#endif
