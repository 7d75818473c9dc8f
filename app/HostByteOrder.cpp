#include "app/HostByteOrder.h"

#include <cstring>

namespace {
constexpr uint64_t kBigEndianMapValue = 0x0001020304050607;
}  // namespace

HostByteOrder::HostByteOrder() : byteOrderMap_{0, 1, 2, 3, 4, 5, 6, 7} {}

HostByteOrder::HostByteOrder(const std::array<uint8_t, 8>& byteOrderMap)
    : byteOrderMap_(byteOrderMap) {}

HostByteOrder HostByteOrder::fromMapValue(uint64_t mapReadInHostOrder) {
  std::array<uint8_t, 8> map;
  std::memcpy(map.data(), &mapReadInHostOrder, map.size());
  return HostByteOrder(map);
}

bool HostByteOrder::isBigEndianHost() const {
  uint64_t mapValue;
  std::memcpy(&mapValue, byteOrderMap_.data(), sizeof(mapValue));
  return mapValue == kBigEndianMapValue;
}

uint16_t HostByteOrder::toHostOrder(uint16_t value) const {
  return isBigEndianHost() ? __builtin_bswap16(value) : value;
}

uint32_t HostByteOrder::toHostOrder(uint32_t value) const {
  return isBigEndianHost() ? __builtin_bswap32(value) : value;
}

uint64_t HostByteOrder::toHostOrder(uint64_t value) const {
  return isBigEndianHost() ? __builtin_bswap64(value) : value;
}
