/*
 * Turns camera settings into frames: a GenDC container with one part per component, or a single
 * packed image. Sizing, describing and writing go through format(), which keeps the layout and
 * patterns of the last settings and rebuilds them when a setting differs. A write then reserves
 * the buffer, puts the descriptor at its start for a container and fills the part data at the
 * offsets the layout gives. The cache is changed without a lock, so one object serves one thread
 * at a time.
 */
#include "cameras/virtual/VirtualFrames.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "acquisition/RequestValues.h"
#include "gendc/PixelFormat.h"

namespace zq {
namespace {

using gendc::ComponentShape;
using gendc::PartShape;

// A GenICam chunk as a metadata part carries it: the block id, then the
// chunk's id and length, big-endian as chunk trailers are on the wire.
constexpr uint32_t kFrameIdChunk = 0x0A000001;
// 8 bytes of block id, 4 of chunk id and 4 of length: fillParts writes them at offsets 0, 8 and
// 12.
constexpr uint64_t kChunkBytes = 16;

// Shifts by 24, 16, 8 and 0, so the result does not depend on the host's byte order: 0x0A000001
// becomes 0A 00 00 01.
void putBigEndian32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

bool isImagePart(uint16_t type) { return type == gendc::kPart2D; }
bool hasPattern(uint16_t type) { return type == gendc::kPart2D || type == gendc::kPart1D; }

struct BayerFormat {
  uint32_t pfnc;
  FramePattern::Bayer mosaic;
};
constexpr BayerFormat kBayerFormats[] = {
    {pfnc::BayerGR8, FramePattern::Bayer::GRBG},  {pfnc::BayerRG8, FramePattern::Bayer::RGGB},
    {pfnc::BayerGB8, FramePattern::Bayer::GBRG},  {pfnc::BayerBG8, FramePattern::Bayer::BGGR},
    {pfnc::BayerGR16, FramePattern::Bayer::GRBG}, {pfnc::BayerRG16, FramePattern::Bayer::RGGB},
    {pfnc::BayerGB16, FramePattern::Bayer::GBRG}, {pfnc::BayerBG16, FramePattern::Bayer::BGGR},
};

// Colour bars for a Bayer image, so that a window shows whether red and blue land where they
// belong; the grey ramp for anything else.
FramePattern patternFor(uint16_t partType, uint32_t pixelFormat, uint32_t width) {
  const uint32_t bytes = bytesPerPixel(pixelFormat);
  if (isImagePart(partType)) {
    for (const BayerFormat& bayer : kBayerFormats) {
      if (bayer.pfnc == pixelFormat) return FramePattern(width, bytes, bayer.mosaic);
    }
  }
  return FramePattern(width, bytes);
}

// Gives each component one part and keeps their order, so index i means the same component in the
// layout and in components_.
std::vector<ComponentShape> componentShapes(const std::vector<VirtualComponent>& components,
                                            const CameraSettings& settings) {
  std::vector<ComponentShape> shapes;
  for (size_t i = 0; i < components.size(); ++i) {
    const VirtualComponent& description = components[i];
    PartShape part{description.partType, description.pixelFormat, description.width,
                   description.height};
    // The first image follows the camera's image format features.
    if (i == 0 && isImagePart(part.headerType)) {
      part = {gendc::kPart2D, settings.pixelFormat, settings.width, settings.height};
    }
    ComponentShape shape;
    shape.typeId = description.typeId;
    shape.sourceId = static_cast<uint16_t>(i);
    shape.parts = {part};
    shapes.push_back(std::move(shape));
  }
  return shapes;
}

}  // namespace

// What one set of settings leads to. The patterns lie in one flat list, component by component and
// part by part, and fillParts counts through it in that order.
struct VirtualFrames::Format {
  CameraSettings settings;
  std::optional<gendc::ContainerLayout> layout;       // GenDC frames only
  std::vector<std::optional<FramePattern>> patterns;  // per part, or the one image
  uint64_t size = 0;

  // Compares each field of CameraSettings; a field added there that shapes frames must be added
  // here too, or format() would return a stale layout.
  bool sameShape(const CameraSettings& other) const {
    return settings.width == other.width && settings.height == other.height &&
           settings.pixelFormat == other.pixelFormat &&
           settings.genDCStreaming == other.genDCStreaming;
  }
};

VirtualFrames::VirtualFrames(std::vector<VirtualComponent> components)
    : components_(std::move(components)) {}

// Defined where Format is complete, since the unique_ptr to it needs the full type to delete it.
VirtualFrames::~VirtualFrames() = default;

uint64_t VirtualFrames::payloadSize(const CameraSettings& settings) {
  return format(settings).size;
}

// The returned reference holds until a call with other settings replaces format_.
const VirtualFrames::Format& VirtualFrames::format(const CameraSettings& settings) {
  if (format_ && format_->sameShape(settings)) return *format_;
  auto format = std::make_unique<Format>();
  format->settings = settings;
  // A camera without components sends plain images even with streaming on.
  if (settings.genDCStreaming && !components_.empty()) {
    format->layout.emplace(componentShapes(components_, settings));
    for (const ComponentShape& component : format->layout->components()) {
      for (const PartShape& part : component.parts) {
        // A part without a pattern keeps an empty entry, so that the entries after it stay in step
        // with their parts.
        format->patterns.emplace_back();
        if (hasPattern(part.headerType)) {
          format->patterns.back().emplace(patternFor(part.headerType, part.format, part.sizeX));
        }
      }
    }
    format->size = format->layout->totalSize();
  } else {
    format->patterns.emplace_back(patternFor(gendc::kPart2D, settings.pixelFormat, settings.width));
    // Widened before multiplying: 65536 x 65536 pixels of one byte would wrap to 0 in 32 bits.
    format->size = uint64_t{settings.width} * settings.height * bytesPerPixel(settings.pixelFormat);
  }
  // Stored last: if building throws, the earlier format stays whole and in use.
  format_ = std::move(format);
  return *format_;
}

FrameReport VirtualFrames::describe(const CameraSettings& settings) {
  const Format& current = format(settings);
  if (!current.layout) {
    const uint32_t bytes = bytesPerPixel(settings.pixelFormat);
    FrameReport report;
    report.payloadType = PayloadImage;
    report.filled = static_cast<int64_t>(current.size);
    report.image = describeImage(nullptr, settings.pixelFormat, settings.width, settings.height,
                                 settings.width * bytes);
    return report;
  }
  FrameReport report;
  report.payloadType = PayloadGenDC;
  report.filled = static_cast<int64_t>(current.size);
  report.image = rawImage(nullptr, current.size);
  for (const ComponentShape& component : current.layout->components()) {
    for (const PartShape& part : component.parts) {
      report.parts.push_back({nullptr, gendc::partDataSize(part), part.headerType, part.format,
                              part.sizeX, part.sizeY});
    }
  }
  return report;
}

void VirtualFrames::write(CaptureBuffer& buffer, const CameraSettings& settings,
                          const gendc::FrameFields& stamp, FrameReport& report) {
  const Format& current = format(settings);
  // Reserved before data() is asked for, so that the pointer belongs to storage of the full frame
  // size.
  buffer.reserve(current.size);
  if (!current.layout) {
    plainImage(buffer.data(), current, stamp.id, report);
    return;
  }
  const gendc::ContainerLayout& layout = *current.layout;
  gendc::writeDescriptor(layout, stamp, buffer.data());
  fillParts(buffer.data(), current, stamp.id);
  report.payloadType = PayloadGenDC;
  report.filled = static_cast<int64_t>(layout.totalSize());
  // Stays 0 when the first part has no pattern; otherwise it is the average of that part alone,
  // not of the whole container.
  report.imageAverage = 0.0;
  if (current.patterns.front()) {
    const PartShape& first = layout.components().front().parts.front();
    report.imageAverage = current.patterns.front()->average(first.sizeY, stamp.id);
  }
}

void VirtualFrames::plainImage(uint8_t* data, const Format& format, uint64_t frame,
                               FrameReport& report) const {
  const CameraSettings& settings = format.settings;
  const FramePattern& pattern = *format.patterns.front();
  // Lines are packed without padding: 640 pixels of 2 bytes give a pitch of 1280.
  const uint32_t linePitch = settings.width * pattern.bytesPerPixel();
  pattern.fill(data, settings.height, linePitch, frame);
  report.payloadType = PayloadImage;
  report.filled = static_cast<int64_t>(format.size);
  report.image =
      describeImage(data, settings.pixelFormat, settings.width, settings.height, linePitch);
  report.parts.assign(1, {data, format.size, gendc::kPart2D, settings.pixelFormat, settings.width,
                          settings.height});
  report.imageAverage = pattern.average(settings.height, frame);
}
void VirtualFrames::fillParts(uint8_t* data, const Format& format, uint64_t frame) const {
  size_t index = 0;
  for (size_t i = 0; i < format.layout->components().size(); ++i) {
    const ComponentShape& component = format.layout->components()[i];
    for (size_t j = 0; j < component.parts.size(); ++j, ++index) {
      const PartShape& part = component.parts[j];
      const gendc::PartPlacement& placement = format.layout->placements()[i].parts[j];
      uint8_t* out = data + placement.dataOffset;
      if (const std::optional<FramePattern>& pattern = format.patterns[index]) {
        pattern->fill(out, part.sizeY, uint64_t{part.sizeX} * pattern->bytesPerPixel(), frame);
        continue;
      }
      // Clears the whole part first, as a lent buffer may still hold an earlier frame.
      std::memset(out, 0, placement.dataSize);
      // A part too small for the record stays zero rather than being written past its end.
      if (placement.dataSize < kChunkBytes) continue;
      // Frame 5 gives 05 and seven zero bytes, then 0A 00 00 01 and 00 00 00 08; the id is
      // little-endian, the two fields after it big-endian.
      gendc::storeLittleEndian<uint64_t>(out, frame);
      putBigEndian32(out + 8, kFrameIdChunk);
      putBigEndian32(out + 12, 8);
    }
  }
}

}  // namespace zq
