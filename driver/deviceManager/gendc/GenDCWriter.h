// GenDC container writing: a layout computed once per frame format (where
// every header and every part's data go) and the descriptor of one frame
// written from it, every field little-endian whatever the host.
#ifndef ZQ_DEVICE_MANAGER_GENDC_WRITER_H
#define ZQ_DEVICE_MANAGER_GENDC_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gendc/GenDCLayout.h"

namespace zq::gendc {

// Component type ids (SFNC ComponentIDValue; 0x8000 and up are ours).
constexpr uint64_t kTypeIntensity = 1;
constexpr uint64_t kTypeRange = 4;
constexpr uint64_t kTypeSamples = 0x8001;
constexpr uint64_t kTypeMetadata = 0x8002;

struct PartShape {
  uint16_t headerType = kPart2D;
  uint32_t format = 0;  // PFNC
  // 2D: pixels per line and lines; 1D: samples (sizeY 1); metadata: bytes (sizeY 1).
  uint32_t sizeX = 0;
  uint32_t sizeY = 1;
};

struct ComponentShape {
  uint64_t typeId = kTypeIntensity;
  uint16_t groupId = 0;
  uint16_t sourceId = 0;
  uint16_t regionId = 0;
  uint32_t regionOffsetX = 0;
  uint32_t regionOffsetY = 0;
  std::vector<PartShape> parts;
};

struct PartPlacement {
  uint64_t headerOffset;
  uint32_t headerSize;
  uint64_t dataOffset;
  uint64_t dataSize;
};

struct ComponentPlacement {
  uint64_t headerOffset;
  uint32_t headerSize;
  std::vector<PartPlacement> parts;
};

// Where everything of a container goes: the container header, then each
// component header followed by its part headers, then the part data in the
// same order, each part's data 8-byte aligned.
class ContainerLayout {
 public:
  // Throws std::length_error when the descriptor would not fit its 32-bit
  // size field or a count its 16/32-bit field; std::bad_alloc. Any thread.
  explicit ContainerLayout(std::vector<ComponentShape> components);

  // Accessors throw nothing; any thread.
  const std::vector<ComponentShape>& components() const { return components_; }
  const std::vector<ComponentPlacement>& placements() const { return placements_; }
  uint32_t descriptorSize() const { return descriptorSize_; }
  uint64_t dataSize() const { return dataSize_; }
  uint64_t totalSize() const { return descriptorSize_ + dataSize_; }

 private:
  std::vector<ComponentShape> components_;
  std::vector<ComponentPlacement> placements_;
  uint32_t descriptorSize_ = 0;
  uint64_t dataSize_ = 0;
};

// What changes from frame to frame.
struct FrameFields {
  uint64_t id = 0;
  uint64_t timestampNs = 0;
  uint16_t variableFields = 0;
  uint32_t invalidComponents = 0;  // bit i marks component i invalid (i < 32)
};

// Bytes of one part's data: pixels, samples or metadata bytes. Throws nothing.
uint64_t partDataSize(const PartShape& part);

// Writes the whole descriptor of `layout` for `frame` to out[0, descriptorSize).
// Throws nothing; any thread.
void writeDescriptor(const ContainerLayout& layout, const FrameFields& frame, uint8_t* out);

}  // namespace zq::gendc

#endif
