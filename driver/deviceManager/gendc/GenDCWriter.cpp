#include "gendc/GenDCWriter.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "gendc/PixelFormat.h"

namespace zq::gendc {
namespace {

// Chunk metadata carries one type-specific word, left zero.
constexpr uint32_t kPartMetadataHeaderSize = part::kCommonSize + 8;

uint32_t partHeaderSize(const PartShape& shape) {
  if (shape.headerType == kPart2D) return part::k2DSize;
  if (shape.headerType == kPart1D) return part::k1DSize;
  // Any type other than 2D and 1D is laid out as metadata.
  return kPartMetadataHeaderSize;
}

// Rounds up to a multiple of 8: 13 becomes 20 and is masked to 16, while 16 becomes 23 and stays
// 16.
uint64_t alignUp(uint64_t value) { return (value + 7) & ~uint64_t{7}; }

void writeContainerHeader(const ContainerLayout& layout, const FrameFields& frame, uint8_t* out) {
  const auto count = static_cast<uint32_t>(layout.components().size());
  // Clears the fixed part only; the offset table behind it is filled entry by entry below.
  std::memset(out, 0, container::kFixedSize);
  storeField(out, container::Signature, kSignature);
  storeField(out, container::VersionMajor, 1);  // version 1.0.0
  storeField(out, container::HeaderType, kContainerHeaderType);
  const bool mayHoldInvalid = frame.invalidComponents != 0;
  storeField(out, container::Flags, mayHoldInvalid ? kContainerMayHoldInvalid : 0);
  // The header size includes the offset table, so it grows with the component count.
  storeField(out, container::HeaderSize, container::ComponentOffset.end(count));
  storeField(out, container::Id, frame.id);
  storeField(out, container::VariableFields, frame.variableFields);
  storeField(out, container::DataSize, layout.dataSize());
  // The data region starts where the descriptor ends, so both fields hold the same number.
  storeField(out, container::DataOffset, layout.descriptorSize());
  storeField(out, container::DescriptorSize, layout.descriptorSize());
  storeField(out, container::ComponentCount, count);
  for (uint32_t i = 0; i < count; ++i) {
    storeLittleEndian<uint64_t>(out + container::ComponentOffset.entry(i),
                                layout.placements()[i].headerOffset);
  }
}

void writeComponentHeader(const ComponentShape& shape, const ComponentPlacement& placement,
                          bool invalid, uint64_t timestampNs, uint8_t* out) {
  std::memset(out, 0, component::kFixedSize);
  storeField(out, component::HeaderType, kComponentHeaderType);
  storeField(out, component::Flags, invalid ? kComponentInvalid : 0);
  storeField(out, component::HeaderSize, placement.headerSize);
  storeField(out, component::GroupId, shape.groupId);
  storeField(out, component::SourceId, shape.sourceId);
  storeField(out, component::RegionId, shape.regionId);
  storeField(out, component::RegionOffsetX, shape.regionOffsetX);
  storeField(out, component::RegionOffsetY, shape.regionOffsetY);
  storeField(out, component::Timestamp, timestampNs);
  storeField(out, component::TypeId, shape.typeId);
  // The component takes the format of its first part, or 0 when it has no parts.
  storeField(out, component::Format, shape.parts.empty() ? 0 : shape.parts.front().format);
  storeField(out, component::PartCount, placement.parts.size());
  for (size_t j = 0; j < placement.parts.size(); ++j) {
    storeLittleEndian<uint64_t>(out + component::PartOffset.entry(j),
                                placement.parts[j].headerOffset);
  }
}

void writePartHeader(const PartShape& shape, const PartPlacement& placement, uint64_t dataStart,
                     uint8_t* out) {
  std::memset(out, 0, placement.headerSize);
  storeField(out, part::HeaderType, shape.headerType);
  storeField(out, part::HeaderSize, placement.headerSize);
  storeField(out, part::Format, shape.format);
  // One flow carries all data, so a part's flow offset is its place in the data.
  storeField(out, part::FlowOffset, placement.dataOffset - dataStart);
  storeField(out, part::DataSize, placement.dataSize);
  storeField(out, part::DataOffset, placement.dataOffset);
  // Padding stays 0 from the clearing above, matching partDataSize(), which counts lines without
  // padding.
  if (shape.headerType == kPart2D) {
    storeField(out, part::SizeX, shape.sizeX);
    storeField(out, part::SizeY, shape.sizeY);
  } else if (shape.headerType == kPart1D) {
    storeField(out, part::Size1D, shape.sizeX);
  }
}

}  // namespace

uint64_t partDataSize(const PartShape& part) {
  // Widened before multiplying, since two 32-bit sizes can exceed 32 bits.
  const uint64_t elements = uint64_t{part.sizeX} * part.sizeY;
  // Metadata sizes are already bytes, so the format is not consulted.
  if (part.headerType != kPart2D && part.headerType != kPart1D) return elements;
  return elements * bytesPerPixel(part.format);
}

ContainerLayout::ContainerLayout(std::vector<ComponentShape> components)
    : components_(std::move(components)) {
  // Works in two passes: headers first, because the data can be placed only once the size of the
  // whole descriptor is known.
  uint64_t offset = container::ComponentOffset.end(components_.size());
  for (const ComponentShape& shape : components_) {
    // The part count is stored in a 16-bit field, so 65535 parts is the limit.
    if (shape.parts.size() > std::numeric_limits<uint16_t>::max()) {
      throw std::length_error("too many parts in a GenDC component");
    }
    ComponentPlacement placement{
        offset, static_cast<uint32_t>(component::PartOffset.end(shape.parts.size())), {}};
    offset += placement.headerSize;
    for (const PartShape& part : shape.parts) {
      // The data offset of 0 is a placeholder until the second pass.
      placement.parts.push_back({offset, partHeaderSize(part), 0, partDataSize(part)});
      offset += placement.parts.back().headerSize;
    }
    placements_.push_back(std::move(placement));
  }
  // Tested on the 64-bit sum before it is narrowed. It also bounds the component count, as each
  // component takes at least its 8-byte table entry.
  if (offset > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("GenDC descriptor larger than 4 GiB");
  }
  descriptorSize_ = static_cast<uint32_t>(offset);
  uint64_t data = offset;
  for (ComponentPlacement& placement : placements_) {
    for (PartPlacement& part : placement.parts) {
      // Aligns relative to the container start; the address of the buffer plays no part.
      data = alignUp(data);
      part.dataOffset = data;
      data += part.dataSize;
    }
  }
  // Alignment gaps count as data: a descriptor of 100 and one part of 10 bytes put the data at 104
  // to 114, giving a data size of 14.
  dataSize_ = data - descriptorSize_;
}

void writeDescriptor(const ContainerLayout& layout, const FrameFields& frame, uint8_t* out) {
  writeContainerHeader(layout, frame, out);
  for (size_t i = 0; i < layout.components().size(); ++i) {
    const ComponentShape& component = layout.components()[i];
    const ComponentPlacement& placement = layout.placements()[i];
    // The mask has 32 bits and a shift by 32 or more is undefined, so later components are written
    // as valid. A mask of 5 marks components 0 and 2.
    const bool invalid = i < 32 && (frame.invalidComponents >> i & 1u) != 0;
    writeComponentHeader(component, placement, invalid, frame.timestampNs,
                         out + placement.headerOffset);
    for (size_t j = 0; j < component.parts.size(); ++j) {
      writePartHeader(component.parts[j], placement.parts[j], layout.descriptorSize(),
                      out + placement.parts[j].headerOffset);
    }
  }
}

}  // namespace zq::gendc
