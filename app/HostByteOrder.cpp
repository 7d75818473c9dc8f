/*
 * Each way of making the object ends in the map constructor, which settles the byte order once by
 * reading the map as an integer.
 */
#include "app/HostByteOrder.h"

#include <cstring>

namespace {

constexpr uint64_t kBigEndianMapValue = 0x0001020304050607;

// A little-endian machine reads bytes 0..7 as 0x0706050403020100, so the comparison fails.
bool mapShowsBigEndian(const std::array<uint8_t, 8>& byteOrderMap) {
  uint64_t mapValue;
  std::memcpy(&mapValue, byteOrderMap.data(), sizeof(mapValue));
  return mapValue == kBigEndianMapValue;
}

}  // namespace

HostByteOrder::HostByteOrder() : HostByteOrder(std::array<uint8_t, 8>{0, 1, 2, 3, 4, 5, 6, 7}) {}

HostByteOrder::HostByteOrder(const std::array<uint8_t, 8>& byteOrderMap)
    : byteOrderMap_(byteOrderMap), bigEndianHost_(mapShowsBigEndian(byteOrderMap)) {}

// The copy keeps the value's own bytes, so 0x0001020304050607 yields a big-endian host on any
// machine.
HostByteOrder HostByteOrder::fromMapValue(uint64_t mapReadInHostOrder) {
  std::array<uint8_t, 8> map;
  std::memcpy(map.data(), &mapReadInHostOrder, map.size());
  return HostByteOrder(map);
}
