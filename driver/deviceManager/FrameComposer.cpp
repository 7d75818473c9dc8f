/*
 * Produces the bytes of one frame and the FrameReport that describes them, from recorded
 * containers, a generated GenDC container, a plain pattern image or bytes ordered by a test.
 * payloadSize and describe answer in advance how large a frame is and what it looks like; compose
 * then fills the buffer. For generated frames all three go through format, which caches the layout
 * and patterns until the shape of the settings changes. Containers are read back by container
 * after writing, so the report follows the bytes in the buffer and not the plan behind them.
 */
#include "FrameComposer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "GenDCReader.h"
#include "PixelFormat.h"
#include "RequestValues.h"

namespace zq {
namespace {

using gendc::ComponentShape;
using gendc::PartShape;

// A GenICam chunk as a metadata part carries it: the block id, then the
// chunk's id and length, big-endian as chunk trailers are on the wire.
constexpr uint32_t kFrameIdChunk = 0x0A000001;
// Eight bytes of block id, four of chunk id and four of length.
constexpr uint64_t kChunkBytes = 16;

void putBigEndian32(uint8_t* out, uint32_t value) {
  // The highest byte goes first: 0x0A000001 is stored as 0A 00 00 01.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

bool isImagePart(uint16_t type) { return type == gendc::kPart2D; }
// One-dimensional parts get pattern data too, but isImagePart leaves them out when an image is
// chosen.
bool hasPattern(uint16_t type) { return type == gendc::kPart2D || type == gendc::kPart1D; }

uint32_t clampedInt32(uint64_t value) {
  // The limit is the signed maximum although the result is unsigned, so it also fits a signed
  // 32-bit value: 3000000000 becomes 2147483647.
  return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

ImageReport imageOf(uint8_t* data, uint32_t pfnc, uint32_t width, uint32_t height,
                    uint32_t linePitch) {
  const PixelFormatInfo* info = pixelFormatByPfnc(pfnc);
  ImageReport image;
  image.pixelFormat = info != nullptr ? info->driverValue : kRawPixelFormat;
  image.data = data;
  // Widened before multiplying, since pitch times height can exceed 32 bits.
  image.size = int64_t{linePitch} * height;
  image.width = width;
  image.height = height;
  image.linePitch = linePitch;
  image.bytesPerPixel = bytesPerPixel(pfnc);
  image.channelCount = info != nullptr ? static_cast<uint32_t>(info->channelCount) : 1;
  // This is the storage width per channel, not the number of significant bits: three bytes in
  // three channels give 8, two bytes in one channel give 16. A format missing from the table
  // counts as one raw channel.
  image.channelBitDepth = image.bytesPerPixel * 8 / image.channelCount;
  image.bayerParity = info != nullptr ? info->bayerParity : 0;
  return image;
}

// A buffer the driver cannot describe as an image: one line of bytes.
ImageReport rawImage(uint8_t* data, uint64_t size) {
  ImageReport image;
  image.data = data;
  image.size = static_cast<int64_t>(size);
  // Only the width is clamped; size keeps the full byte count, so for very large buffers the two
  // differ.
  image.width = clampedInt32(size);
  image.height = 1;
  image.linePitch = image.width;
  return image;
}

std::vector<ComponentShape> componentShapes(
    const std::vector<zqtest::GenDCComponentDescription>& components,
    const CameraSettings& settings) {
  std::vector<ComponentShape> shapes;
  for (size_t i = 0; i < components.size(); ++i) {
    const zqtest::GenDCComponentDescription& description = components[i];
    PartShape part{description.partType, description.pixelFormat, description.width,
                   description.height};
    // The first image follows the camera's image format features.
    if (i == 0 && isImagePart(part.headerType)) {
      // Only component 0 is replaced, and only if it is a 2D part; later components keep their
      // described format and size whatever the settings say.
      part = {gendc::kPart2D, settings.pixelFormat, settings.width, settings.height};
    }
    ComponentShape shape;
    shape.typeId = description.typeId;
    shape.sourceId = static_cast<uint16_t>(i);
    // Each component gets exactly one part, so a generated layout with components has at least one
    // part in its first one. compose relies on that when it takes the average.
    shape.parts = {part};
    shapes.push_back(std::move(shape));
  }
  return shapes;
}

}  // namespace

// Everything derived from one set of settings, kept so that frames of the same shape need no new
// layout or patterns.
struct FrameComposer::Format {
  CameraSettings settings;
  std::optional<gendc::ContainerLayout> layout;       // GenDC frames only
  std::vector<std::optional<FramePattern>> patterns;  // per part, or the one image
  uint64_t size = 0;

  // genDCParser is left out on purpose: it changes how a frame is reported, not its bytes, so the
  // cached settings may hold an outdated parser flag. Callers take that flag from their own
  // settings.
  bool sameShape(const CameraSettings& other) const {
    return settings.width == other.width && settings.height == other.height &&
           settings.pixelFormat == other.pixelFormat &&
           settings.genDCStreaming == other.genDCStreaming;
  }
};

FrameComposer::FrameComposer(const zqtest::DeviceDescription& device)
    : components_(device.genDCComponents), recorded_(device.recordedContainers) {}

// Defined here because destroying format_ needs the complete Format type, which the header only
// declares.
FrameComposer::~FrameComposer() = default;

uint64_t FrameComposer::payloadSize(const CameraSettings& settings) {
  // Recordings may differ in size, so the largest is reported and a buffer of this size holds any
  // of them. The settings play no part.
  if (recorded_) return largestRecorded();
  return format(settings).size;
}

const FrameComposer::Format& FrameComposer::format(const CameraSettings& settings) {
  // The returned reference lives until a call with another shape replaces format_.
  if (format_ && format_->sameShape(settings)) return *format_;
  auto format = std::make_unique<Format>();
  format->settings = settings;
  // With streaming on but no components described, the camera still sends the plain image.
  if (settings.genDCStreaming && !components_.empty()) {
    format->layout.emplace(componentShapes(components_, settings));
    for (const ComponentShape& component : format->layout->components()) {
      for (const PartShape& part : component.parts) {
        // An entry is added for each part, left empty when the part has no pattern, so that the
        // index counted in fillParts matches the part order.
        format->patterns.emplace_back();
        if (hasPattern(part.headerType)) {
          format->patterns.back().emplace(part.sizeX, bytesPerPixel(part.format));
        }
      }
    }
    format->size = format->layout->totalSize();
  } else {
    format->patterns.emplace_back(std::in_place, settings.width,
                                  bytesPerPixel(settings.pixelFormat));
    // Lines are packed without padding: 640 x 480 at two bytes per pixel gives 614400 bytes.
    format->size = uint64_t{settings.width} * settings.height * bytesPerPixel(settings.pixelFormat);
  }
  // Stored only once complete, so an exception while building leaves the previous format usable.
  format_ = std::move(format);
  return *format_;
}

FrameReport FrameComposer::describe(const CameraSettings& settings) {
  if (recorded_) return describeRecorded(settings.genDCParser);
  const Format& current = format(settings);
  if (!current.layout) {
    const uint32_t bytes = bytesPerPixel(settings.pixelFormat);
    FrameReport report;
    report.payloadType = PayloadImage;
    report.filled = static_cast<int64_t>(current.size);
    report.image = imageOf(nullptr, settings.pixelFormat, settings.width, settings.height,
                           settings.width * bytes);
    return report;
  }
  FrameReport report;
  report.payloadType = PayloadGenDC;
  report.filled = static_cast<int64_t>(current.size);
  // The whole container as one raw line is the answer without the parser. With it, the first 2D
  // part takes over below; if there is none, this raw description stays.
  report.image = rawImage(nullptr, current.size);
  for (const ComponentShape& component : current.layout->components()) {
    for (const PartShape& part : component.parts) {
      report.parts.push_back({nullptr, gendc::partDataSize(part), part.headerType, part.format,
                              part.sizeX, part.sizeY});
    }
  }
  if (!settings.genDCParser) return report;
  for (const PartReport& part : report.parts) {
    if (!isImagePart(part.type)) continue;
    report.payloadType = PayloadImage;
    report.image = imageOf(nullptr, part.format, part.width, part.height,
                           part.width * bytesPerPixel(part.format));
    break;
  }
  return report;
}

FrameReport FrameComposer::compose(CaptureBuffer& buffer, uint64_t payloadSize, uint32_t alignment,
                                   const CameraSettings& settings, const gendc::FrameFields& stamp,
                                   const std::optional<zqtest::FrameShape>& shape) {
  // A failed frame is settled before anything is written: the buffer keeps its old content, filled
  // stays 0 and a recorded device does not move on to its next container.
  if (shape && shape->result != ResultOk) {
    FrameReport failed;
    failed.result = shape->result;
    failed.image = rawImage(buffer.data(), 0);
    return failed;
  }
  // Bytes given by the shape replace the frame entirely, even on a recorded device, and are
  // reported as a container whatever the streaming setting is.
  if (shape && !shape->bytes.empty()) {
    buffer.reserve(std::max<uint64_t>(payloadSize, shape->bytes.size()), alignment);
    std::copy(shape->bytes.begin(), shape->bytes.end(), buffer.data());
    return container(buffer.data(), shape->bytes.size(), settings.genDCParser);
  }
  if (recorded_) return nextRecorded(buffer, payloadSize, alignment, settings.genDCParser);
  const Format& current = format(settings);
  if (!current.layout) {
    buffer.reserve(std::max(payloadSize, current.size), alignment);
    return plainImage(buffer.data(), current, stamp.id);
  }
  // Only generated containers get this far, so noComponents and the field changes below have no
  // effect on plain images or recordings.
  const bool empty = shape && shape->noComponents;
  const gendc::ContainerLayout emptyLayout({});
  const gendc::ContainerLayout& layout = empty ? emptyLayout : *current.layout;
  // An empty container can be smaller than the payload size and a frame can be larger, so the
  // greater of the two is reserved.
  buffer.reserve(std::max(payloadSize, layout.totalSize()), alignment);
  gendc::FrameFields fields = stamp;
  if (shape) {
    fields.variableFields = shape->variableFields;
    fields.invalidComponents = shape->invalidComponents;
  }
  gendc::writeDescriptor(layout, fields, buffer.data());
  if (!empty) fillParts(buffer.data(), current, stamp.id);
  const bool truncated = shape && shape->descriptorLargerThanData;
  // The descriptor is written in full, but one byte less is reported as filled: a 400-byte
  // descriptor gives 399. The read-back then sees a container cut off inside its descriptor.
  const uint64_t filled = truncated ? layout.descriptorSize() - 1 : layout.totalSize();
  FrameReport report = container(buffer.data(), filled, settings.genDCParser);
  // The average comes from the pattern by calculation, not from the buffer, and covers only the
  // first part.
  if (!empty && current.patterns.front()) {
    const PartShape& first = layout.components().front().parts.front();
    report.imageAverage = current.patterns.front()->average(first.sizeY, stamp.id);
  }
  return report;
}

FrameReport FrameComposer::plainImage(uint8_t* data, const Format& format, uint64_t frame) const {
  const CameraSettings& settings = format.settings;
  const FramePattern& pattern = *format.patterns.front();
  const uint32_t linePitch = settings.width * pattern.bytesPerPixel();
  pattern.fill(data, settings.height, linePitch, frame);
  FrameReport report;
  report.payloadType = PayloadImage;
  report.filled = static_cast<int64_t>(format.size);
  report.image = imageOf(data, settings.pixelFormat, settings.width, settings.height, linePitch);
  report.parts.push_back(
      {data, format.size, gendc::kPart2D, settings.pixelFormat, settings.width, settings.height});
  report.imageAverage = pattern.average(settings.height, frame);
  return report;
}

void FrameComposer::fillParts(uint8_t* data, const Format& format, uint64_t frame) const {
  // Runs on across components, unlike j, because patterns is one flat list over all parts.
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
      // A part without a pattern is zeroed first, so no bytes of an earlier frame remain. One
      // shorter than 16 bytes stays all zero, as the chunk would not fit.
      std::memset(out, 0, placement.dataSize);
      if (placement.dataSize < kChunkBytes) continue;
      // The block id is little-endian, while the chunk id and the length after it are big-endian.
      // The length 8 counts the block id's bytes.
      gendc::storeLittleEndian<uint64_t>(out, frame);
      putBigEndian32(out + 8, kFrameIdChunk);
      putBigEndian32(out + 12, 8);
    }
  }
}

FrameReport FrameComposer::container(uint8_t* data, uint64_t filled, bool parse) const {
  FrameReport report;
  report.payloadType = PayloadGenDC;
  report.filled = static_cast<int64_t>(filled);
  report.image = rawImage(data, filled);
  const auto started = std::chrono::steady_clock::now();
  const gendc::ContainerView view = gendc::readContainer(data, filled);
  for (const gendc::PartView& part : view.parts) {
    report.parts.push_back({data + part.dataOffset, part.dataSize, part.headerType, part.format,
                            part.sizeX, part.sizeY});
  }
  // Without parsing, the parts are still listed, but the payload stays a GenDC container and the
  // image stays the raw line of bytes.
  if (!parse) return report;
  report.parsed = true;
  report.parseTime = std::chrono::steady_clock::now() - started;
  const gendc::PartView* image = view.firstImage();
  if (image == nullptr) {
    // The raw image and the GenDC payload type set above are kept, so the received bytes can still
    // be reached despite the failed result.
    report.result = ResultContainerUnreadable;
    return report;
  }
  // The part's padding belongs to the pitch: 101 one-byte pixels with 3 bytes of padding give 104.
  // The sum is made in 64 bits and then clamped.
  const uint32_t linePitch =
      clampedInt32(uint64_t{image->sizeX} * bytesPerPixel(image->format) + image->paddingX);
  report.payloadType = PayloadImage;
  report.image =
      imageOf(data + image->dataOffset, image->format, image->sizeX, image->sizeY, linePitch);
  return report;
}

uint64_t FrameComposer::largestRecorded() const {
  uint64_t largest = 0;
  for (const std::vector<uint8_t>& recorded : *recorded_) {
    largest = std::max<uint64_t>(largest, recorded.size());
  }
  return largest;
}

// The first recording stands for all in the request layout; its values point nowhere.
FrameReport FrameComposer::describeRecorded(bool parse) const {
  // A copy, because container takes a writable pointer. It is gone on return, which is why the
  // data pointers are cleared below.
  std::vector<uint8_t> first = recorded_->empty() ? std::vector<uint8_t>() : recorded_->front();
  FrameReport report = container(first.data(), first.size(), parse);
  // A first recording that cannot be parsed must not make the layout itself look failed, so the
  // result is reset along with the parse data.
  report.result = ResultOk;
  report.parsed = false;
  report.parseTime = {};
  report.image.data = nullptr;
  for (PartReport& part : report.parts) part.data = nullptr;
  return report;
}

FrameReport FrameComposer::nextRecorded(CaptureBuffer& buffer, uint64_t payloadSize,
                                        uint32_t alignment, bool parse) {
  // Returning here also keeps the modulo below from dividing by zero.
  if (recorded_->empty()) return container(buffer.data(), 0, parse);
  const std::vector<uint8_t>& recorded = (*recorded_)[nextRecorded_];
  // The recordings repeat endlessly: three of them are sent as 0, 1, 2, 0.
  nextRecorded_ = (nextRecorded_ + 1) % recorded_->size();
  buffer.reserve(std::max<uint64_t>(payloadSize, recorded.size()), alignment);
  std::copy(recorded.begin(), recorded.end(), buffer.data());
  return container(buffer.data(), recorded.size(), parse);
}

}  // namespace zq
