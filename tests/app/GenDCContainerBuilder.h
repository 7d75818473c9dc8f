/*
 * Turns a ContainerShape, a tree of components and their parts, into bytes plus the offset at
 * which each piece landed. buildContainer first only adds up sizes, which fixes all offsets, and
 * then writes the headers through put16, put32 and put64 into a buffer that already has its final
 * length. imagePart and otherPart prepare a PartShape for the common cases. The fields of a shape
 * are not compared with one another, so a test can describe a part whose sizes contradict its
 * data.
 */
#pragma once

// Writes small GenDC containers, little-endian whatever the host, for tests and fuzz seeds.

#include <cstdint>
#include <vector>

namespace gendc_test {

// imagePart takes the bits per pixel from bits 16 to 23: 0x08, 0x10 and 0x18 here give 1, 2 and 3
// bytes.
constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kMono16 = 0x01100007;
constexpr uint32_t kRgb8 = 0x02180014;
constexpr uint32_t kData16 = 0x01100118;

// The defaults agree with one another: 4 x 3 pixels of one byte make the 12 bytes of dataSize.
struct PartShape {
  uint16_t headerType = 0x4200;
  uint16_t flags = 0;
  uint32_t format = kMono8;
  uint32_t sizeX = 4;
  uint32_t sizeY = 3;
  uint16_t paddingY = 0;
  uint64_t dataSize = 12;  // written as given; the data block gets this many bytes
};

struct ComponentShape {
  uint16_t flags = 0;
  uint16_t groupId = 0;
  uint16_t sourceId = 0;
  uint16_t regionId = 0;
  std::vector<PartShape> parts;
};

struct ContainerShape {
  uint16_t flags = 0;
  uint16_t variableFields = 0;
  std::vector<ComponentShape> components;
};

// Where the builder put things, so that tests can corrupt them.
struct BuiltContainer {
  std::vector<uint8_t> bytes;
  uint32_t descriptorSize = 0;
  std::vector<uint64_t> componentOffsets;
  std::vector<std::vector<uint64_t>> partOffsets;  // per component
  std::vector<std::vector<uint64_t>> dataOffsets;  // per component
};

// Fixed portions only. A table of 8-byte offsets, one per child, follows the container header and
// each component header, and buildContainer adds it to these sizes.
constexpr uint64_t kContainerHeaderSize = 56;
constexpr uint64_t kComponentHeaderSize = 48;
constexpr uint64_t kPartHeaderSize = 56;

inline void putLittleEndian(std::vector<uint8_t>& bytes, uint64_t offset, uint64_t value,
                            int width) {
  // Bits of value above width bytes are dropped. at() throws std::out_of_range when a field would
  // fall outside the buffer.
  for (int i = 0; i < width; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}
inline void put16(std::vector<uint8_t>& b, uint64_t offset, uint64_t v) {
  putLittleEndian(b, offset, v, 2);
}
inline void put32(std::vector<uint8_t>& b, uint64_t offset, uint64_t v) {
  putLittleEndian(b, offset, v, 4);
}
inline void put64(std::vector<uint8_t>& b, uint64_t offset, uint64_t v) {
  putLittleEndian(b, offset, v, 8);
}

// A 2D image part whose data holds exactly sizeY lines of sizeX pixels.
inline PartShape imagePart(uint32_t format, uint32_t sizeX, uint32_t sizeY) {
  PartShape part;
  part.format = format;
  part.sizeX = sizeX;
  part.sizeY = sizeY;
  // Widening sizeX first keeps the product from wrapping at 32 bits. For kRgb8 at 4x3 this gives 4
  // * 3 * (24 / 8) = 36.
  part.dataSize = uint64_t{sizeX} * sizeY * (((format >> 16) & 0xFF) / 8);
  return part;
}

// A part of another header type with 8 bytes of Data16.
inline PartShape otherPart(uint16_t headerType) {
  PartShape part;
  part.headerType = headerType;
  part.format = kData16;
  part.dataSize = 8;
  return part;
}

// Places the container header, then every component header followed by its part headers, then
// the data of every part in order (filled with a counting pattern).
inline BuiltContainer buildContainer(const ContainerShape& shape) {
  BuiltContainer built;
  // With one component of one part, the component lands at 56 + 8 = 64, its part at 64 + 48 + 8 =
  // 120, and the descriptor ends at 120 + 56 = 176.
  uint64_t end = kContainerHeaderSize + 8 * shape.components.size();
  for (const ComponentShape& component : shape.components) {
    built.componentOffsets.push_back(end);
    end += kComponentHeaderSize + 8 * component.parts.size();
    built.partOffsets.emplace_back();
    for (size_t j = 0; j < component.parts.size(); ++j) {
      built.partOffsets.back().push_back(end);
      end += kPartHeaderSize;
    }
  }
  built.descriptorSize = static_cast<uint32_t>(end);
  // A loop of its own, because the first data byte can only be placed once the last header has
  // been counted.
  for (const ComponentShape& component : shape.components) {
    built.dataOffsets.emplace_back();
    for (const PartShape& part : component.parts) {
      built.dataOffsets.back().push_back(end);
      end += part.dataSize;
    }
  }

  std::vector<uint8_t>& b = built.bytes;
  // resize fills with zeros, so header fields that are not written below read as 0.
  b.resize(end);
  for (uint64_t i = built.descriptorSize; i < end; ++i) b[i] = static_cast<uint8_t>(i);
  put32(b, 0, 0x43444E47);
  b[4] = 1;
  put16(b, 8, 0x1000);
  put16(b, 10, shape.flags);
  put32(b, 12, kContainerHeaderSize + 8 * shape.components.size());
  put16(b, 24, shape.variableFields);
  put64(b, 32, end - built.descriptorSize);
  put64(b, 40, built.descriptorSize);
  put32(b, 48, built.descriptorSize);
  put32(b, 52, shape.components.size());
  for (size_t i = 0; i < shape.components.size(); ++i) {
    const ComponentShape& component = shape.components[i];
    const uint64_t at = built.componentOffsets[i];
    put64(b, kContainerHeaderSize + 8 * i, at);
    put16(b, at, 0x2000);
    put16(b, at + 2, component.flags);
    put32(b, at + 4, kComponentHeaderSize + 8 * component.parts.size());
    put16(b, at + 10, component.groupId);
    put16(b, at + 12, component.sourceId);
    put16(b, at + 14, component.regionId);
    put16(b, at + 46, component.parts.size());
    for (size_t j = 0; j < component.parts.size(); ++j) {
      const PartShape& part = component.parts[j];
      const uint64_t partAt = built.partOffsets[i][j];
      put64(b, at + kComponentHeaderSize + 8 * j, partAt);
      put16(b, partAt, part.headerType);
      put16(b, partAt + 2, part.flags);
      put32(b, partAt + 4, kPartHeaderSize);
      put32(b, partAt + 8, part.format);
      put64(b, partAt + 24, part.dataSize);
      put64(b, partAt + 32, built.dataOffsets[i][j]);
      put32(b, partAt + 40, part.sizeX);
      put32(b, partAt + 44, part.sizeY);
      put16(b, partAt + 50, part.paddingY);
    }
  }
  return built;
}

}  // namespace gendc_test
