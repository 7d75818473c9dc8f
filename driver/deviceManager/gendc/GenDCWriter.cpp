#include "gendc/GenDCWriter.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/PixelFormat.h"

namespace zq::gendc {
namespace {

constexpr uint32_t kPartCommonSize = 40;
constexpr uint32_t kPart2DHeaderSize = 56;
constexpr uint32_t kPart1DHeaderSize = 56;
// Chunk metadata carries one type-specific word, left zero.
constexpr uint32_t kPartMetadataHeaderSize = 48;

uint32_t partHeaderSize(const PartShape& part) {
  if (part.headerType == kPart2D) return kPart2DHeaderSize;
  if (part.headerType == kPart1D) return kPart1DHeaderSize;
  return kPartMetadataHeaderSize;
}

uint64_t alignUp(uint64_t value) { return (value + 7) & ~uint64_t{7}; }

void writeContainerHeader(const ContainerLayout& layout, const FrameFields& frame, uint8_t* out) {
  const auto count = static_cast<uint32_t>(layout.components().size());
  std::memset(out, 0, kContainerHeaderFixedSize);
  storeLittleEndian<uint32_t>(out + 0, kSignature);
  out[4] = 1;  // version 1.0.0
  storeLittleEndian<uint16_t>(out + 8, kContainerHeaderType);
  const bool mayHoldInvalid = frame.invalidComponents != 0;
  storeLittleEndian<uint16_t>(out + 10, mayHoldInvalid ? kContainerMayHoldInvalid : 0);
  storeLittleEndian<uint32_t>(out + 12, kContainerHeaderFixedSize + 8 * count);
  storeLittleEndian<uint64_t>(out + 16, frame.id);
  storeLittleEndian<uint16_t>(out + 24, frame.variableFields);
  storeLittleEndian<uint64_t>(out + 32, layout.dataSize());
  storeLittleEndian<uint64_t>(out + 40, layout.descriptorSize());
  storeLittleEndian<uint32_t>(out + 48, layout.descriptorSize());
  storeLittleEndian<uint32_t>(out + 52, count);
  for (uint32_t i = 0; i < count; ++i) {
    storeLittleEndian<uint64_t>(out + 56 + 8 * i, layout.placements()[i].headerOffset);
  }
}

void writeComponentHeader(const ComponentShape& component, const ComponentPlacement& placement,
                          bool invalid, uint64_t timestampNs, uint8_t* out) {
  std::memset(out, 0, kComponentHeaderFixedSize);
  storeLittleEndian<uint16_t>(out + 0, kComponentHeaderType);
  storeLittleEndian<uint16_t>(out + 2, invalid ? kComponentInvalid : 0);
  storeLittleEndian<uint32_t>(out + 4, placement.headerSize);
  storeLittleEndian<uint16_t>(out + 10, component.groupId);
  storeLittleEndian<uint16_t>(out + 12, component.sourceId);
  storeLittleEndian<uint16_t>(out + 14, component.regionId);
  storeLittleEndian<uint32_t>(out + 16, component.regionOffsetX);
  storeLittleEndian<uint32_t>(out + 20, component.regionOffsetY);
  storeLittleEndian<uint64_t>(out + 24, timestampNs);
  storeLittleEndian<uint64_t>(out + 32, component.typeId);
  const uint32_t format = component.parts.empty() ? 0 : component.parts.front().format;
  storeLittleEndian<uint32_t>(out + 40, format);
  storeLittleEndian<uint16_t>(out + 46, static_cast<uint16_t>(placement.parts.size()));
  for (size_t j = 0; j < placement.parts.size(); ++j) {
    storeLittleEndian<uint64_t>(out + 48 + 8 * j, placement.parts[j].headerOffset);
  }
}

void writePartHeader(const PartShape& part, const PartPlacement& placement, uint64_t dataStart,
                     uint8_t* out) {
  std::memset(out, 0, placement.headerSize);
  storeLittleEndian<uint16_t>(out + 0, part.headerType);
  storeLittleEndian<uint32_t>(out + 4, placement.headerSize);
  storeLittleEndian<uint32_t>(out + 8, part.format);
  // One flow carries all data, so a part's flow offset is its place in the data.
  storeLittleEndian<uint64_t>(out + 16, placement.dataOffset - dataStart);
  storeLittleEndian<uint64_t>(out + 24, placement.dataSize);
  storeLittleEndian<uint64_t>(out + 32, placement.dataOffset);
  if (part.headerType == kPart2D) {
    storeLittleEndian<uint32_t>(out + 40, part.sizeX);
    storeLittleEndian<uint32_t>(out + 44, part.sizeY);
  } else if (part.headerType == kPart1D) {
    storeLittleEndian<uint64_t>(out + 40, part.sizeX);
  }
}

}  // namespace

uint64_t partDataSize(const PartShape& part) {
  const uint64_t elements = uint64_t{part.sizeX} * part.sizeY;
  if (part.headerType != kPart2D && part.headerType != kPart1D) return elements;
  return elements * bytesPerPixel(part.format);
}

ContainerLayout::ContainerLayout(std::vector<ComponentShape> components)
    : components_(std::move(components)) {
  uint64_t offset = kContainerHeaderFixedSize + 8 * uint64_t{components_.size()};
  for (const ComponentShape& component : components_) {
    if (component.parts.size() > std::numeric_limits<uint16_t>::max()) {
      throw std::length_error("too many parts in a GenDC component");
    }
    ComponentPlacement placement{
        offset, static_cast<uint32_t>(kComponentHeaderFixedSize + 8 * component.parts.size()), {}};
    offset += placement.headerSize;
    for (const PartShape& part : component.parts) {
      placement.parts.push_back({offset, partHeaderSize(part), 0, partDataSize(part)});
      offset += placement.parts.back().headerSize;
    }
    placements_.push_back(std::move(placement));
  }
  if (offset > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("GenDC descriptor larger than 4 GiB");
  }
  descriptorSize_ = static_cast<uint32_t>(offset);
  uint64_t data = offset;
  for (ComponentPlacement& placement : placements_) {
    for (PartPlacement& part : placement.parts) {
      data = alignUp(data);
      part.dataOffset = data;
      data += part.dataSize;
    }
  }
  dataSize_ = data - descriptorSize_;
}

void writeDescriptor(const ContainerLayout& layout, const FrameFields& frame, uint8_t* out) {
  writeContainerHeader(layout, frame, out);
  for (size_t i = 0; i < layout.components().size(); ++i) {
    const ComponentShape& component = layout.components()[i];
    const ComponentPlacement& placement = layout.placements()[i];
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
