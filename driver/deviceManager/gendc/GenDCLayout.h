// Where the fields of a GenDC container's headers lie: one description of
// the byte layout, little-endian, shared by the container writer, the
// driver's parser, the splitting of recorded files and whatever patches a
// container in place. Offsets count from the start of their header.
#ifndef ZQ_DEVICE_MANAGER_GENDC_LAYOUT_H
#define ZQ_DEVICE_MANAGER_GENDC_LAYOUT_H

#include <cstddef>
#include <cstdint>

namespace zq::gendc {

constexpr uint32_t kSignature = 0x43444E47;  // "GNDC"
constexpr uint16_t kContainerHeaderType = 0x1000;
constexpr uint16_t kComponentHeaderType = 0x2000;
constexpr uint16_t kPartChunkMetadata = 0x4000;
constexpr uint16_t kPart1D = 0x4100;
constexpr uint16_t kPart2D = 0x4200;
constexpr uint16_t kContainerMayHoldInvalid = 0x0002;
constexpr uint16_t kComponentInvalid = 0x0001;

// A field: its offset in its header and its width in bytes.
struct Field {
  uint32_t offset;
  uint32_t width;
  constexpr uint32_t end() const { return offset + width; }
};

// The u64 offsets that follow a header's fixed fields, one per component
// (container header) or part (component header).
struct OffsetTable {
  static constexpr uint32_t kEntryWidth = 8;
  uint32_t offset;  // of the first entry
  // Where entry i lies; 64-bit, as a count read from a capture can be large.
  constexpr uint64_t entry(uint64_t i) const { return offset + uint64_t{kEntryWidth} * i; }
  // Where a header with `count` entries ends, which is its HeaderSize.
  constexpr uint64_t end(uint64_t count) const { return entry(count); }
};

namespace container {
constexpr Field Signature{0, 4};
constexpr Field VersionMajor{4, 1};
constexpr Field HeaderType{8, 2};
constexpr Field Flags{10, 2};
constexpr Field HeaderSize{12, 4};
constexpr Field Id{16, 8};
constexpr Field VariableFields{24, 2};
constexpr Field DataSize{32, 8};
constexpr Field DataOffset{40, 8};
constexpr Field DescriptorSize{48, 4};
constexpr Field ComponentCount{52, 4};
constexpr uint32_t kFixedSize = 56;
constexpr OffsetTable ComponentOffset{kFixedSize};
}  // namespace container

namespace component {
constexpr Field HeaderType{0, 2};
constexpr Field Flags{2, 2};
constexpr Field HeaderSize{4, 4};
constexpr Field GroupId{10, 2};
constexpr Field SourceId{12, 2};
constexpr Field RegionId{14, 2};
constexpr Field RegionOffsetX{16, 4};
constexpr Field RegionOffsetY{20, 4};
constexpr Field Timestamp{24, 8};
constexpr Field TypeId{32, 8};
constexpr Field Format{40, 4};
constexpr Field PartCount{46, 2};
constexpr uint32_t kFixedSize = 48;
constexpr OffsetTable PartOffset{kFixedSize};
}  // namespace component

namespace part {
constexpr Field HeaderType{0, 2};
constexpr Field Flags{2, 2};
constexpr Field HeaderSize{4, 4};
constexpr Field Format{8, 4};
constexpr Field FlowId{14, 2};
constexpr Field FlowOffset{16, 8};
constexpr Field DataSize{24, 8};
constexpr Field DataOffset{32, 8};
constexpr uint32_t kCommonSize = 40;
// 2D image parts.
constexpr Field SizeX{40, 4};
constexpr Field SizeY{44, 4};
constexpr Field PaddingX{48, 2};
constexpr Field PaddingY{50, 2};
constexpr uint32_t k2DSize = 56;  // a reserved u32 follows the paddings
// 1D parts.
constexpr Field Size1D{40, 8};
constexpr Field Padding1D{48, 2};
constexpr uint32_t k1DSize = 56;  // six reserved bytes follow the padding
}  // namespace part

// Little-endian store and load of the low `width` bytes (at most 8) of an
// unsigned integer, whatever the host. Throw nothing.
inline void storeLittleEndian(uint8_t* out, uint64_t value, uint32_t width) {
  for (uint32_t i = 0; i < width && i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t loadLittleEndian(const uint8_t* in, uint32_t width) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < width && i < 8; ++i) value |= uint64_t{in[i]} << (8 * i);
  return value;
}

template <typename T>
void storeLittleEndian(uint8_t* out, T value) {
  storeLittleEndian(out, static_cast<uint64_t>(value), sizeof(T));
}

template <typename T>
T loadLittleEndian(const uint8_t* in) {
  return static_cast<T>(loadLittleEndian(in, sizeof(T)));
}

// A field of the header at `header`. The caller makes sure the header's bytes
// reach field.end().
inline void storeField(uint8_t* header, Field field, uint64_t value) {
  storeLittleEndian(header + field.offset, value, field.width);
}

inline uint64_t loadField(const uint8_t* header, Field field) {
  return loadLittleEndian(header + field.offset, field.width);
}

}  // namespace zq::gendc

#endif
