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
constexpr uint32_t kFixedSize = 56;  // then one u64 ComponentOffset per component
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
constexpr uint32_t kFixedSize = 48;  // then one u64 PartOffset per part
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
// 1D parts.
constexpr Field Size1D{40, 8};
constexpr Field Padding1D{48, 2};
}  // namespace part

// Little-endian store and load of an unsigned integer. Throw nothing.
template <typename T>
void storeLittleEndian(uint8_t* out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

template <typename T>
T loadLittleEndian(const uint8_t* in) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T{in[i]} << (8 * i));
  return value;
}

}  // namespace zq::gendc

#endif
