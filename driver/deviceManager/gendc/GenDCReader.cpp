#include "gendc/GenDCReader.h"

#include "gendc/GenDCWriter.h"
#include "core/PixelFormat.h"

namespace zq::gendc {
namespace {

// Bounds-checked little-endian reads of the captured bytes.
class Capture {
 public:
  Capture(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

  uint64_t size() const { return size_; }
  bool holds(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  // Callers check holds() first.
  template <typename T>
  T field(uint64_t offset) const {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T{data_[offset + i]} << (8 * i));
    return value;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

constexpr uint64_t kPartCommonSize = 40;
constexpr uint64_t kPart2DFieldsEnd = 52;

ContainerView refused(std::string problem) {
  ContainerView view;
  view.problem = std::move(problem);
  return view;
}

bool readPart(const Capture& capture, uint64_t offset, uint32_t component, bool invalid,
              PartView* part, std::string* problem) {
  if (!capture.holds(offset, kPartCommonSize)) {
    *problem = "a part header lies outside the captured data";
    return false;
  }
  *part = PartView{component,
                   capture.field<uint16_t>(offset),
                   capture.field<uint32_t>(offset + 8),
                   capture.field<uint64_t>(offset + 32),
                   capture.field<uint64_t>(offset + 24),
                   0,
                   0,
                   0,
                   invalid};
  if (!capture.holds(part->dataOffset, part->dataSize)) {
    *problem = "the data of a part lies outside the captured data";
    return false;
  }
  if (part->headerType != kPart2D) return true;
  if (!capture.holds(offset, kPart2DFieldsEnd)) {
    *problem = "a 2D part header lies outside the captured data";
    return false;
  }
  part->sizeX = capture.field<uint32_t>(offset + 40);
  part->sizeY = capture.field<uint32_t>(offset + 44);
  part->paddingX = capture.field<uint16_t>(offset + 48);
  return true;
}

bool readComponent(const Capture& capture, uint64_t offset, uint32_t index, bool mayHoldInvalid,
                   ContainerView* view) {
  if (!capture.holds(offset, kComponentHeaderFixedSize)) {
    view->problem = "a component header lies outside the captured data";
    return false;
  }
  const bool invalid =
      mayHoldInvalid && (capture.field<uint16_t>(offset + 2) & kComponentInvalid) != 0;
  const uint16_t partCount = capture.field<uint16_t>(offset + 46);
  if (!capture.holds(offset + kComponentHeaderFixedSize, 8 * uint64_t{partCount})) {
    view->problem = "the part offsets of a component lie outside the captured data";
    return false;
  }
  for (uint16_t j = 0; j < partCount; ++j) {
    const uint64_t partOffset = capture.field<uint64_t>(offset + kComponentHeaderFixedSize + 8 * j);
    PartView part{};
    if (!readPart(capture, partOffset, index, invalid, &part, &view->problem)) return false;
    view->parts.push_back(part);
  }
  return true;
}

}  // namespace

const PartView* ContainerView::firstImage() const {
  for (const PartView& part : parts) {
    if (part.headerType != kPart2D || part.componentInvalid || part.sizeX == 0 || part.sizeY == 0) {
      continue;
    }
    const uint64_t lineBytes = uint64_t{part.sizeX} * bytesPerPixel(part.format) + part.paddingX;
    if (lineBytes <= part.dataSize / part.sizeY) return &part;
  }
  return nullptr;
}

ContainerView readContainer(const uint8_t* data, uint64_t size) {
  const Capture capture(data, size);
  if (!capture.holds(0, kContainerHeaderFixedSize)) {
    return refused("the capture is shorter than a GenDC container header");
  }
  if (capture.field<uint32_t>(0) != kSignature ||
      capture.field<uint16_t>(8) != kContainerHeaderType) {
    return refused("the capture does not start with a GenDC container header");
  }
  if (capture.field<uint32_t>(48) > size) {
    return refused("the GenDC descriptor is larger than the captured data");
  }
  const bool mayHoldInvalid = (capture.field<uint16_t>(10) & kContainerMayHoldInvalid) != 0;
  const uint32_t count = capture.field<uint32_t>(52);
  if (!capture.holds(kContainerHeaderFixedSize, 8 * uint64_t{count})) {
    return refused("the component offsets lie outside the captured data");
  }
  ContainerView view;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t offset = capture.field<uint64_t>(kContainerHeaderFixedSize + 8 * uint64_t{i});
    if (!readComponent(capture, offset, i, mayHoldInvalid, &view)) {
      return refused(std::move(view.problem));
    }
  }
  view.ok = true;
  return view;
}

}  // namespace zq::gendc
