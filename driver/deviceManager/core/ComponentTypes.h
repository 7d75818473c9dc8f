// The driver's names for the component types and flags zqDeviceManager.h
// publishes.
#ifndef ZQ_DEVICE_MANAGER_COMPONENT_TYPES_H
#define ZQ_DEVICE_MANAGER_COMPONENT_TYPES_H

#include <cstdint>

#include "zqDeviceManager.h"

namespace zq {

// The enumerators take their numbers from the public constants, so a type crosses the C interface
// as a plain int32_t without translation.
enum ComponentType : int32_t {
  TypePropertyInt = ZQ_TYPE_PROPERTY_INT,
  TypePropertyDouble = ZQ_TYPE_PROPERTY_DOUBLE,
  TypePropertyString = ZQ_TYPE_PROPERTY_STRING,
  TypePropertyPointer = ZQ_TYPE_PROPERTY_POINTER,
  TypePropertyInt64 = ZQ_TYPE_PROPERTY_INT64,
  TypeList = ZQ_TYPE_LIST,
  TypeMethod = ZQ_TYPE_METHOD,
};
constexpr int32_t TypePropertyBit = ZQ_TYPE_PROPERTY;

// Plain integers, not an enum: or-ing them gives an int32_t that Feature::flags takes without a
// cast.
constexpr int32_t FlagReadable = ZQ_FLAG_READABLE;
constexpr int32_t FlagWritable = ZQ_FLAG_WRITABLE;

}  // namespace zq

#endif
