#include "gendc/GenDCReader.h"

#include "gendc/PixelFormat.h"
#include "gendc/GenDCLayout.h"

namespace zq::gendc {
namespace {

// Little-endian reads of the captured bytes, each checked against the
// captured size: what lies outside reads as 0. Callers check holds() for a
// header first, to tell a short capture from a field that is 0.
class Capture {
 public:
  Capture(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

  bool holds(uint64_t offset, uint64_t length) const {
    // Compares by subtraction because offset + length could wrap: offset 2^64 - 8 with length 16
    // would sum to 8 and pass.
    return offset <= size_ && length <= size_ - offset;
  }

  // Field `f` of the header at `header`.
  template <typename T>
  T field(uint64_t header, Field f) const {
    return holds(header, f.end()) ? static_cast<T>(loadField(data_ + header, f)) : T{0};
  }

  // Entry i of `table` in the header at `header`.
  uint64_t entry(uint64_t header, OffsetTable table, uint64_t i) const {
    const uint64_t at = table.entry(i);
    // The first check also proves that header + at cannot wrap, so the second may add them.
    if (!holds(header, at) || !holds(header + at, OffsetTable::kEntryWidth)) return 0;
    return loadLittleEndian<uint64_t>(data_ + header + at);
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

ContainerView refused(std::string problem) {
  ContainerView view;
  view.problem = std::move(problem);
  return view;
}

bool readPart(const Capture& capture, uint64_t offset, uint32_t component, bool invalid,
              PartView* view, std::string* problem) {
  if (!capture.holds(offset, part::kCommonSize)) {
    *problem = "a part header lies outside the captured data";
    return false;
  }
  *view = PartView{component,
                   capture.field<uint16_t>(offset, part::HeaderType),
                   capture.field<uint32_t>(offset, part::Format),
                   capture.field<uint64_t>(offset, part::DataOffset),
                   capture.field<uint64_t>(offset, part::DataSize),
                   0,
                   0,
                   0,
                   invalid};
  // The data offset counts from the container start, not from this part header.
  if (!capture.holds(view->dataOffset, view->dataSize)) {
    *problem = "the data of a part lies outside the captured data";
    return false;
  }
  // Parts of other types are complete here and keep sizes and padding of 0.
  if (view->headerType != kPart2D) return true;
  if (!capture.holds(offset, part::PaddingY.end())) {
    *problem = "a 2D part header lies outside the captured data";
    return false;
  }
  view->sizeX = capture.field<uint32_t>(offset, part::SizeX);
  view->sizeY = capture.field<uint32_t>(offset, part::SizeY);
  view->paddingX = capture.field<uint16_t>(offset, part::PaddingX);
  return true;
}

bool readComponent(const Capture& capture, uint64_t offset, uint32_t index, bool mayHoldInvalid,
                   ContainerView* view) {
  if (!capture.holds(offset, component::kFixedSize)) {
    view->problem = "a component header lies outside the captured data";
    return false;
  }
  // A component's own flag counts only when the container header announces invalid components;
  // otherwise it is ignored.
  const bool invalid = mayHoldInvalid &&
                       (capture.field<uint16_t>(offset, component::Flags) & kComponentInvalid) != 0;
  const uint16_t partCount = capture.field<uint16_t>(offset, component::PartCount);
  // Checking the whole table first means that a 0 from entry() below is a stored offset, not a
  // failed read.
  if (!capture.holds(offset, component::PartOffset.end(partCount))) {
    view->problem = "the part offsets of a component lie outside the captured data";
    return false;
  }
  for (uint16_t j = 0; j < partCount; ++j) {
    PartView part{};
    if (!readPart(capture, capture.entry(offset, component::PartOffset, j), index, invalid, &part,
                  &view->problem)) {
      return false;
    }
    view->parts.push_back(part);
  }
  return true;
}

}  // namespace

const PartView* ContainerView::firstImage() const {
  for (const PartView& part : parts) {
    // The zero test on sizeY also guards the division below.
    if (part.headerType != kPart2D || part.componentInvalid || part.sizeX == 0 || part.sizeY == 0) {
      continue;
    }
    const uint64_t lineBytes = uint64_t{part.sizeX} * bytesPerPixel(part.format) + part.paddingX;
    // Dividing avoids overflow in lineBytes * sizeY. With 640 pixels of 2 bytes, no padding and
    // 480 lines, a line takes 1280 bytes; 614400 data bytes give 1280 and fit, one byte less gives
    // 1279 and the part is passed over. The pointer refers into parts, so it ends with the view.
    if (lineBytes <= part.dataSize / part.sizeY) return &part;
  }
  return nullptr;
}

ContainerView readContainer(const uint8_t* data, uint64_t size) {
  const Capture capture(data, size);
  if (!capture.holds(0, container::kFixedSize)) {
    return refused("the capture is shorter than a GenDC container header");
  }
  if (capture.field<uint32_t>(0, container::Signature) != kSignature ||
      capture.field<uint16_t>(0, container::HeaderType) != kContainerHeaderType) {
    return refused("the capture does not start with a GenDC container header");
  }
  if (capture.field<uint32_t>(0, container::DescriptorSize) > size) {
    return refused("the GenDC descriptor is larger than the captured data");
  }
  const bool mayHoldInvalid =
      (capture.field<uint16_t>(0, container::Flags) & kContainerMayHoldInvalid) != 0;
  const uint32_t count = capture.field<uint32_t>(0, container::ComponentCount);
  // Bounds the loop below: a count whose offset table does not fit the capture is refused before
  // any component is read.
  if (!capture.holds(0, container::ComponentOffset.end(count))) {
    return refused("the component offsets lie outside the captured data");
  }
  ContainerView view;
  for (uint32_t i = 0; i < count; ++i) {
    if (!readComponent(capture, capture.entry(0, container::ComponentOffset, i), i, mayHoldInvalid,
                       &view)) {
      // Builds a fresh view from the text alone, so parts read before the failure do not reach the
      // caller.
      return refused(std::move(view.problem));
    }
  }
  // Set once all components have been read; a container with no components is also ok, with an
  // empty part list.
  view.ok = true;
  return view;
}

}  // namespace zq::gendc
