// Feeds arbitrary bytes to the driver as a recorded file: split into its containers, each then
// read and described as a captured buffer, with the parser off and on. Besides crashes it stops
// on a split whose pieces do not cover the recording exactly, and on a part or image described
// outside the captured bytes.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "acquisition/ContainerParse.h"
#include "acquisition/FrameReport.h"
#include "cameras/virtual/RecordedContainers.h"
#include "gendc/GenDCLayout.h"
#include "gendc/GenDCReader.h"

namespace {

using Bytes = std::vector<uint8_t>;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// Whether [at, at + size) lies inside [begin, begin + length).
bool inside(const uint8_t* at, uint64_t size, const uint8_t* begin, uint64_t length) {
  const auto from = reinterpret_cast<uintptr_t>(at);
  const auto start = reinterpret_cast<uintptr_t>(begin);
  return from >= start && from - start <= length && size <= length - (from - start);
}

uint64_t field(const uint8_t* header, zq::gendc::Field f) {
  return zq::gendc::loadField(header, f);
}

// DescriptorSize + DataSize of the container at `data` when it starts one that fits into
// `size`, else 0.
uint64_t claimedLength(const uint8_t* data, uint64_t size) {
  namespace container = zq::gendc::container;
  if (size < container::kFixedSize) return 0;
  if (field(data, container::Signature) != zq::gendc::kSignature) return 0;
  const uint64_t descriptor = field(data, container::DescriptorSize);
  const uint64_t payload = field(data, container::DataSize);
  if (descriptor < container::kFixedSize || descriptor > size) return 0;
  return payload <= size - descriptor ? descriptor + payload : 0;
}

// Whole containers, each as long as its header claims, then at most one piece that starts none
// that fits; together, in order, exactly the recording. Each piece in a buffer of its own, so
// that a read past its end is caught.
std::vector<Bytes> checkedPieces(const std::vector<uint64_t>& lengths, const uint8_t* data,
                                 size_t size) {
  std::vector<Bytes> pieces;
  uint64_t offset = 0;
  for (const uint64_t length : lengths) {
    require(length <= size - offset);
    require(length > 0 || size == 0);
    const Bytes& piece = pieces.emplace_back(data + offset, data + offset + length);
    const uint64_t claimed = claimedLength(piece.data(), piece.size());
    const bool last = pieces.size() == lengths.size();
    require(claimed == piece.size() || (last && claimed == 0));
    offset += length;
  }
  require(offset == size);
  return pieces;
}

void checkView(const zq::gendc::ContainerView& view, const uint8_t* data, uint64_t size) {
  require(view.ok == view.problem.empty());
  if (!view.ok) {
    require(view.parts.empty());
    return;
  }
  namespace container = zq::gendc::container;
  const bool mayHoldInvalid =
      (field(data, container::Flags) & zq::gendc::kContainerMayHoldInvalid) != 0;
  for (const zq::gendc::PartView& part : view.parts) {
    require(part.dataOffset <= size && part.dataSize <= size - part.dataOffset);
    require(part.component < field(data, container::ComponentCount));
    require(mayHoldInvalid || !part.componentInvalid);
  }
  const zq::gendc::PartView* image = view.firstImage();
  require(image == nullptr ||
          (image >= view.parts.data() && image < view.parts.data() + view.parts.size() &&
           !image->componentInvalid));
}

// What a reader of the report touches: every part, the image's lines and its whole size.
void checkReport(const zq::FrameReport& report, const uint8_t* data, uint64_t size) {
  require(report.filled == static_cast<int64_t>(size));
  for (const zq::PartReport& part : report.parts) require(inside(part.data, part.size, data, size));
  const zq::ImageReport& image = report.image;
  const uint64_t lineBytes = uint64_t{image.width} * image.bytesPerPixel;
  require(image.height <= 1 || image.linePitch >= lineBytes);
  const uint64_t lines =
      image.height == 0 ? 0 : uint64_t{image.height - 1} * image.linePitch + lineBytes;
  require(inside(image.data, lines, data, size));
  require(image.size >= 0 && inside(image.data, static_cast<uint64_t>(image.size), data, size));
}

void checkDescriptions(Bytes buffer) {
  uint8_t* data = buffer.data();
  const uint64_t size = buffer.size();
  checkView(zq::gendc::readContainer(data, size), data, size);
  for (const bool parse : {false, true}) {
    zq::FrameReport report;
    zq::describeContainer(report, data, size, parse);
    checkReport(report, data, size);
    // A recorded file's first container also gives the layout of every request.
    if (!parse) require(zq::parsedLayout(report, true).image.size >= 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (Bytes& piece : checkedPieces(zq::splitContainers(data, size), data, size)) {
    checkDescriptions(std::move(piece));
  }
  return 0;
}
