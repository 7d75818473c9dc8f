#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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
  bool isBigEndianHost() const;

  // Converts a little-endian value to host order: bytes reversed on a big-endian host only.
  // Throws nothing; any thread.
  uint16_t toHostOrder(uint16_t value) const;
  uint32_t toHostOrder(uint32_t value) const;
  uint64_t toHostOrder(uint64_t value) const;

  // Loads an unsigned integer from memory as a plain load on this host would, so that a stand-in
  // host sees the bytes as the real one would. Throws nothing; any thread.
  template <typename T>
  T loadNative(const uint8_t* bytes) const {
    const bool bigEndian = isBigEndianHost();
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      const size_t significance = bigEndian ? sizeof(T) - 1 - i : i;
      value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * significance));
    }
    return value;
  }

 private:
  explicit HostByteOrder(const std::array<uint8_t, 8>& byteOrderMap);

  std::array<uint8_t, 8> byteOrderMap_;
};
