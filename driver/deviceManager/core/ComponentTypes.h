// Component type codes and flags as compGetType and compGetFlags report them.
#ifndef ZQ_DEVICE_MANAGER_COMPONENT_TYPES_H
#define ZQ_DEVICE_MANAGER_COMPONENT_TYPES_H

#include <cstdint>

namespace zq {

enum ComponentType : int32_t {
  TypePropertyInt = 0x10001,
  TypePropertyDouble = 0x10002,
  TypePropertyString = 0x10003,
  TypePropertyPointer = 0x10004,
  TypePropertyInt64 = 0x10005,
  TypeList = 0x20000,
  TypeMethod = 0x40000,
};
constexpr int32_t TypePropertyBit = 0x10000;

constexpr int32_t FlagReadable = 0x1;
constexpr int32_t FlagWritable = 0x2;

}  // namespace zq

#endif
