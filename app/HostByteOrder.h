#pragma once

#include <array>
#include <cstdint>
#include <cstring>

// The byte order of the host, told by byteOrderMap: the bytes 0..7 in memory order, which read
// as one 64-bit integer give 0x0001020304050607 on a big-endian host only.
class HostByteOrder {
 public:
  // The map of the running host. Throws nothing; any thread.
  HostByteOrder();

  // The map a host finds when it reads byteOrderMap as one 64-bit integer; lets a test stand in
  // for a host of the other byte order. Throws nothing; any thread.
  static HostByteOrder fromMapValue(uint64_t mapReadInHostOrder);

  // The map bytes in memory order. Throws nothing; any thread.
  const std::array<uint8_t, 8>& byteOrderMap() const { return byteOrderMap_; }

  // True when the map shows a big-endian host. Throws nothing; any thread.
  bool isBigEndianHost() const { return bigEndianHost_; }

  // Converts a little-endian value to host order: bytes reversed on a big-endian host only.
  // Throws nothing; any thread.
  uint16_t toHostOrder(uint16_t value) const { return fromLittleEndian(value); }
  uint32_t toHostOrder(uint32_t value) const { return fromLittleEndian(value); }
  uint64_t toHostOrder(uint64_t value) const { return fromLittleEndian(value); }

  // Loads an unsigned integer from memory as a plain load on this host would, so that a stand-in
  // host sees the bytes as the real one would. Throws nothing; any thread.
  template <typename T>
  T loadNative(const uint8_t* bytes) const {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return bigEndianHost_ == kMachineIsBigEndian ? value : reversedBytes(value);
  }

 private:
  static constexpr bool kMachineIsBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

  explicit HostByteOrder(const std::array<uint8_t, 8>& byteOrderMap);

  template <typename T>
  static T reversedBytes(T value) {
    if constexpr (sizeof(T) == 2) {
      return __builtin_bswap16(value);
    } else if constexpr (sizeof(T) == 4) {
      return __builtin_bswap32(value);
    } else {
      static_assert(sizeof(T) == 8, "a 16-, 32- or 64-bit field");
      return __builtin_bswap64(value);
    }
  }
  template <typename T>
  T fromLittleEndian(T value) const {
    return bigEndianHost_ ? reversedBytes(value) : value;
  }

  std::array<uint8_t, 8> byteOrderMap_;
  // Told once by the map, which never changes: every field of every container asks.
  bool bigEndianHost_;
};
