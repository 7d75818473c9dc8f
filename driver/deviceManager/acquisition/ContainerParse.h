// The driver's own use of GenDC: the parts of a received container, and,
// with GenDCParserEnable on, its first image described as the request's
// image, for whatever camera sent it.
#ifndef ZQ_DEVICE_MANAGER_CONTAINER_PARSE_H
#define ZQ_DEVICE_MANAGER_CONTAINER_PARSE_H

#include <cstdint>

#include "acquisition/FrameReport.h"

namespace zq {

// Describes the container in data[0, filled) into `report` (payload, parts,
// image); reads nothing outside it. A container the parser cannot read gets
// the GenDCContainerUnreadable result. Throws std::bad_alloc only.
void describeContainer(FrameReport& report, uint8_t* data, uint64_t filled, bool parse);

// The request layout of frames described by `layout` (a GenDC layout with
// its parts) once the parser is on or off. Throws std::bad_alloc only.
FrameReport parsedLayout(FrameReport layout, bool parse);

}  // namespace zq

#endif
