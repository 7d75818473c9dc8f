/*
 * Builds a frame's bytes once and then stamps them cheaply. The constructor fixes the layout
 * (absent for a bare image) and fills the pixel buffer, and write() later only reads both, so
 * payloadSize() stays constant for a FrameMaker's lifetime. frame() allocates that size and calls
 * write(); a caller of write() must supply as much room itself.
 */
#include "Frames.h"

#include <cstring>

namespace u3v_standin {
namespace {

constexpr uint32_t kData8 = 0x01080116;

zq::gendc::ContainerLayout layoutOf(const ImageFormat& format, uint32_t metadataBytes) {
  zq::gendc::ComponentShape image;
  image.typeId = zq::gendc::kTypeIntensity;
  image.parts = {{zq::gendc::kPart2D, format.pixelFormat, format.width, format.height}};
  zq::gendc::ComponentShape metadata;
  metadata.typeId = zq::gendc::kTypeMetadata;
  metadata.sourceId = 1;
  metadata.parts = {{zq::gendc::kPartChunkMetadata, kData8, metadataBytes, 1}};
  return zq::gendc::ContainerLayout({image, metadata});
}

}  // namespace

FrameMaker::FrameMaker(ImageFormat format, bool genDC, uint32_t metadataBytes)
    : format_(format), metadataBytes_(metadataBytes) {
  if (genDC) layout_.emplace(layoutOf(format, metadataBytes));
  pixels_.resize(size_t{format.width} * format.height);
  for (uint32_t y = 0; y < format.height; ++y) {
    for (uint32_t x = 0; x < format.width; ++x) {
      // Keeps the low byte of x + 2y: x = 255, y = 1 gives 257, stored as 1.
      pixels_[size_t{y} * format.width + x] = static_cast<uint8_t>(x + 2 * y);
    }
  }
}

uint64_t FrameMaker::payloadSize() const { return layout_ ? layout_->totalSize() : pixels_.size(); }

std::vector<uint8_t> FrameMaker::descriptor() const {
  if (!layout_) return {};
  std::vector<uint8_t> bytes(layout_->descriptorSize());
  zq::gendc::writeDescriptor(*layout_, {}, bytes.data());
  return bytes;
}

void FrameMaker::write(uint64_t id, uint64_t timestampNs, uint8_t* out) const {
  if (!layout_) {
    std::memcpy(out, pixels_.data(), pixels_.size());
    return;
  }
  // Clears what a reused buffer held between the parts.
  std::memset(out, 0, payloadSize());
  zq::gendc::FrameFields fields;
  fields.id = id;
  fields.timestampNs = timestampNs;
  zq::gendc::writeDescriptor(*layout_, fields, out);
  // Placements follow layoutOf's order: 0 is the image, 1 the metadata.
  const auto& placements = layout_->placements();
  std::memcpy(out + placements[0].parts[0].dataOffset, pixels_.data(), pixels_.size());
  uint8_t* metadata = out + placements[1].parts[0].dataOffset;
  // Repeats the id, low byte first, every 8 bytes: id 0x0102 gives 02 01 00 00 00 00 00 00.
  for (uint32_t i = 0; i < metadataBytes_; ++i)
    metadata[i] = static_cast<uint8_t>(id >> (8 * (i % 8)));
}

std::vector<uint8_t> FrameMaker::frame(uint64_t id, uint64_t timestampNs) const {
  std::vector<uint8_t> bytes(payloadSize());
  write(id, timestampNs, bytes.data());
  return bytes;
}

}  // namespace u3v_standin
