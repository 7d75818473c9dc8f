#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>

#include "app/HostByteOrder.h"
#include "app/ImagePart.h"

class CaptureContext;
namespace zqPALVIX::acquire {
class Request;
}

// Offers a 2D image part to the display, with no pixels when the part has no lines or they do not
// lie inside the captured data. The pixels stay valid only during the call.
using ImagePartSink = std::function<ImagePartOutcome(
    const std::optional<ImagePixels>& pixels, uint32_t format, uint32_t width, uint32_t height)>;

// Reads the FrameID of the captured block; may throw what the underlying read throws.
using FrameIdReader = std::function<int64_t()>;

// Where the walk prints: its printf-style lines to `file`, its other lines to `stream`, each line
// flushed. The lines keep their order when the two share one buffer, as std::cout and stdout do.
struct WalkOutput {
  std::ostream& stream;
  std::FILE* file;
};

// Read-only window on captured GenDC bytes: every field read is checked against the window's end
// and decoded from little-endian to host order.
class GenDCBytes {
 public:
  // Borrows begin..begin+size and the byte order. Throws nothing; any thread.
  GenDCBytes(const uint8_t* begin, uint64_t size, const HostByteOrder& byteOrder);

  // True when [offset, offset + length) lies inside the window. Throws nothing; any thread.
  bool contains(uint64_t offset, uint64_t length) const;

  // The window on [offset, offset + length), or nullopt when that does not lie inside this one.
  // Throws nothing; any thread.
  std::optional<GenDCBytes> window(uint64_t offset, uint64_t length) const;

  // The field at offset, in host order. Throws std::out_of_range when it does not lie inside.
  // Any thread.
  uint8_t u8(uint64_t offset) const;
  uint16_t u16(uint64_t offset) const;
  uint32_t u32(uint64_t offset) const;
  uint64_t u64(uint64_t offset) const;

  // First byte of the window. Throws nothing; any thread.
  const uint8_t* begin() const { return begin_; }

 private:
  template <typename T>
  T field(uint64_t offset) const;

  const uint8_t* begin_;
  uint64_t size_;
  const HostByteOrder* byteOrder_;
};

// Where the GenDC fields the walk reads lie: bytes from the start of the header holding each. The
// walk's own table, apart from the driver's reader.
namespace genDCField {
namespace container {
inline constexpr uint64_t kSignature = 0;
inline constexpr uint64_t kVersionMajor = 4;
inline constexpr uint64_t kVersionMinor = 5;
inline constexpr uint64_t kVersionSubMinor = 6;
inline constexpr uint64_t kHeaderType = 8;
inline constexpr uint64_t kFlags = 10;  // its low byte holds kMayHoldInvalidComponents
inline constexpr uint64_t kHeaderSize = 12;
inline constexpr uint64_t kVariableFields = 24;
inline constexpr uint64_t kDescriptorSize = 48;
inline constexpr uint64_t kComponentCount = 52;
inline constexpr uint64_t kComponentOffsets = 56;
inline constexpr uint8_t kMayHoldInvalidComponents = 0x02;
}  // namespace container
namespace component {
inline constexpr uint64_t kHeaderType = 0;
inline constexpr uint64_t kFlags = 2;  // its low byte holds kInvalid
inline constexpr uint64_t kHeaderSize = 4;
inline constexpr uint64_t kGroupId = 10;
inline constexpr uint64_t kSourceId = 12;
inline constexpr uint64_t kRegionId = 14;
inline constexpr uint64_t kPartCount = 46;
inline constexpr uint64_t kPartOffsets = 48;
inline constexpr uint8_t kInvalid = 0x01;
}  // namespace component
namespace part {
inline constexpr uint64_t kHeaderType = 0;
inline constexpr uint64_t kFlags = 2;
inline constexpr uint64_t kHeaderSize = 4;
inline constexpr uint64_t kFormat = 8;
inline constexpr uint64_t kDataSize = 24;
inline constexpr uint64_t kDataOffset = 32;
// A 2D image part's own fields.
inline constexpr uint64_t kSizeX = 40;
inline constexpr uint64_t kSizeY = 44;
inline constexpr uint64_t kPaddingY = 50;
}  // namespace part
// Each ...Offsets table holds one u64 per entry.
inline constexpr uint64_t kOffsetEntrySize = 8;
}  // namespace genDCField

// View on the fixed fields of a GenDC container header (the first 56 bytes of the container).
class GenDCContainerHeader {
 public:
  static constexpr uint64_t kFixedSize = genDCField::container::kComponentOffsets;
  // Up to the end of DescriptorSize: with fewer bytes the container cannot even be judged.
  static constexpr uint64_t kJudgedSize = genDCField::container::kDescriptorSize + sizeof(uint32_t);

  // The header at the start of the container, or nullopt when the captured bytes end before its
  // DescriptorSize. Throws nothing; any thread.
  static std::optional<GenDCContainerHeader> at(const GenDCBytes& container);

  // Header fields in host order; all lie inside kJudgedSize. Throw nothing; any thread.
  uint32_t signature() const { return container_.u32(genDCField::container::kSignature); }
  uint8_t versionMajor() const { return container_.u8(genDCField::container::kVersionMajor); }
  uint8_t versionMinor() const { return container_.u8(genDCField::container::kVersionMinor); }
  uint8_t versionSubMinor() const { return container_.u8(genDCField::container::kVersionSubMinor); }
  uint16_t headerType() const { return container_.u16(genDCField::container::kHeaderType); }
  uint16_t flags() const { return container_.u16(genDCField::container::kFlags); }
  uint32_t headerSize() const { return container_.u32(genDCField::container::kHeaderSize); }
  uint16_t variableFields() const { return container_.u16(genDCField::container::kVariableFields); }
  uint32_t descriptorSize() const { return container_.u32(genDCField::container::kDescriptorSize); }
  // ComponentCount, or nullopt when the captured bytes end before it. Throws nothing; any thread.
  std::optional<uint32_t> componentCount() const;

  // Components may be marked invalid. Throws nothing; any thread.
  bool mayHoldInvalidComponents() const {
    return (container_.u8(genDCField::container::kFlags) &
            genDCField::container::kMayHoldInvalidComponents) != 0;
  }

  // The ComponentOffset table, or nullopt when it or ComponentCount reaches outside the captured
  // data. Throws nothing; any thread.
  std::optional<GenDCBytes> componentOffsetTable() const;

  // When VariableFields is nonzero, prints on `out` which fields may still change and returns
  // true; otherwise prints nothing and returns false. Throws what `out` throws; capture thread.
  bool reportPreliminaryData(std::ostream& out = std::cout) const;

 private:
  explicit GenDCContainerHeader(const GenDCBytes& container) : container_(container) {}

  GenDCBytes container_;
};

// Prints the structure of the GenDC container in data[0, capturedSize) on `output` and offers its
// first displayable 2D image part to showImagePart. Never reads outside the captured bytes;
// readFrameId is called only when the descriptor claims more bytes than were captured. Throws
// what readFrameId, showImagePart or the output stream throw; the capture thread.
void walkGenDCContainer(const void* data, int64_t capturedSize, const HostByteOrder& byteOrder,
                        const FrameIdReader& readFrameId, const ImagePartSink& showImagePart,
                        const WalkOutput& output);

// Prints the container in the request's capture buffer (Data, BufferSizeFilled) through
// walkGenDCContainer on standard output and shows its first displayable image part in the context's
// window; FrameID is read only for the size error. Throws PalvixAcquireException when a read fails.
// Capture thread. Defined in CaptureContext.cpp, beside the request callback.
void parseGenDCContainer(const zqPALVIX::acquire::Request& request, CaptureContext& context);
