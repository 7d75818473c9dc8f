// The driver's GenDC container writer, its own parser and the frame pattern.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "deviceManager/acquisition/ContainerParse.h"
#include "deviceManager/acquisition/RequestValues.h"
#include "deviceManager/cameras/virtual/FramePattern.h"
#include "deviceManager/gendc/PixelFormat.h"
#include "deviceManager/gendc/GenDCReader.h"
#include "deviceManager/gendc/GenDCWriter.h"

namespace {

using namespace zq::gendc;

// Little-endian field read, independent of the code under test.
uint64_t field(const std::vector<uint8_t>& bytes, uint64_t offset, int width) {
  // Shifting byte by byte makes the result independent of host byte order and alignment: the bytes
  // 0x34 0x12 with width 2 give 0x1234. at() throws past the end, so a wrong offset fails the test
  // instead of reading stray memory.
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= uint64_t{bytes.at(offset + i)} << (8 * i);
  return value;
}

ComponentShape component(uint64_t typeId, uint16_t sourceId, PartShape part) {
  ComponentShape shape;
  shape.typeId = typeId;
  shape.sourceId = sourceId;
  shape.parts = {part};
  return shape;
}

// One byte per pixel, so 64 x 4 pixels give the 256 data bytes the tests count on.
std::vector<ComponentShape> monoCamera() {
  return {component(kTypeIntensity, 0, {kPart2D, zq::pfnc::Mono8, 64, 4})};
}

// The parts hold 8*6*1 = 48, 4*3*2 = 24, 5*2 = 10 and 12 bytes. The 10-byte part ends off an
// 8-byte boundary, so the part after it can only be aligned if the layout leaves a gap. Each
// source id equals the component's index, which the chain test relies on.
std::vector<ComponentShape> fusionCamera() {
  return {component(kTypeIntensity, 0, {kPart2D, zq::pfnc::BayerRG8, 8, 6}),
          component(kTypeRange, 1, {kPart2D, zq::pfnc::Coord3D_C16, 4, 3}),
          component(kTypeSamples, 2, {kPart1D, zq::pfnc::Data16, 5, 1}),
          component(kTypeMetadata, 3, {kPartChunkMetadata, zq::pfnc::Data8, 12, 1})};
}

// The buffer starts as 0xEE, not zero, so a field that reads 0 was really written, and a byte past
// the descriptor that is still 0xEE was left alone. Only the descriptor is written; the part data
// stays filler.
std::vector<uint8_t> written(const ContainerLayout& layout, const FrameFields& frame) {
  std::vector<uint8_t> bytes(layout.totalSize(), 0xEE);
  writeDescriptor(layout, frame, bytes.data());
  return bytes;
}

TEST(GenDCWriter, MonoContainerHasEveryHeaderFieldWhereTheLayoutPutsIt) {
  const ContainerLayout layout(monoCamera());
  // Container header 56 + 8, component header 48 + 8, 2D part header 56.
  ASSERT_EQ(layout.descriptorSize(), 176u);
  ASSERT_EQ(layout.dataSize(), 256u);
  // The 42 must turn up at offset 16 of the container header and 1'000'000'123 at offset 24 of the
  // component header, which is 64 + 24 = 88 here.
  const std::vector<uint8_t> c = written(layout, {42, 1'000'000'123, 0, 0});

  EXPECT_EQ(field(c, 0, 4), 0x43444E47u);
  EXPECT_EQ(field(c, 4, 4), 0x00000001u);  // version 1.0.0, reserved byte 0
  EXPECT_EQ(field(c, 8, 2), 0x1000u);
  EXPECT_EQ(field(c, 10, 2), 0u);
  // The header size counts the offset table: 56 fixed bytes plus 8 for the one component.
  EXPECT_EQ(field(c, 12, 4), 64u);
  EXPECT_EQ(field(c, 16, 8), 42u);
  EXPECT_EQ(field(c, 24, 8), 0u);  // variable fields and reserved bytes
  EXPECT_EQ(field(c, 32, 8), 256u);
  // Data starts right where the descriptor ends, so this offset and the descriptor size below are
  // both 176.
  EXPECT_EQ(field(c, 40, 8), 176u);
  EXPECT_EQ(field(c, 48, 4), 176u);
  EXPECT_EQ(field(c, 52, 4), 1u);
  // The table of component offsets begins at 56. Its entries count from the start of the
  // container.
  EXPECT_EQ(field(c, 56, 8), 64u);

  // The component header starts at 64, so each offset from here to 112 is 64 plus the field's
  // place in that header.
  EXPECT_EQ(field(c, 64, 2), 0x2000u);
  EXPECT_EQ(field(c, 66, 2), 0u);
  EXPECT_EQ(field(c, 68, 4), 56u);
  EXPECT_EQ(field(c, 72, 8), 0u);  // reserved, group, source, region ids
  EXPECT_EQ(field(c, 80, 8), 0u);  // region offsets
  EXPECT_EQ(field(c, 88, 8), 1'000'000'123u);
  EXPECT_EQ(field(c, 96, 8), kTypeIntensity);
  EXPECT_EQ(field(c, 104, 4), zq::pfnc::Mono8);
  EXPECT_EQ(field(c, 108, 2), 0u);
  EXPECT_EQ(field(c, 110, 2), 1u);
  // The first part header follows the component's one-entry offset table: 64 + 48 + 8 = 120.
  EXPECT_EQ(field(c, 112, 8), 120u);

  // The part header starts at 120, and the offsets below are 120 plus the field's place in it.
  EXPECT_EQ(field(c, 120, 2), 0x4200u);
  EXPECT_EQ(field(c, 122, 2), 0u);
  EXPECT_EQ(field(c, 124, 4), 56u);
  EXPECT_EQ(field(c, 128, 4), zq::pfnc::Mono8);
  EXPECT_EQ(field(c, 132, 4), 0u);  // reserved, flow id
  EXPECT_EQ(field(c, 136, 8), 0u);  // flow offset: first in the only flow
  EXPECT_EQ(field(c, 144, 8), 256u);
  // This offset counts from the start of the container, unlike the flow offset at 136, which
  // counts from the start of the data.
  EXPECT_EQ(field(c, 152, 8), 176u);
  EXPECT_EQ(field(c, 160, 4), 64u);
  EXPECT_EQ(field(c, 164, 4), 4u);
  EXPECT_EQ(field(c, 168, 8), 0u);  // paddings and reserved
  EXPECT_EQ(c[176], 0xEE) << "the writer must stop at the end of the descriptor";
}

TEST(GenDCWriter, FusionContainerChainsComponentsPartsAndAlignedData) {
  const ContainerLayout layout(fusionCamera());
  // Bit 2 of the last value marks component 2 invalid. The 0x0005 must come back from offset 24 of
  // the container header.
  const std::vector<uint8_t> c = written(layout, {7, 99, 0x0005, 0b0100});
  const uint64_t count = field(c, 52, 4);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(field(c, 12, 4), 56 + 8 * count);
  EXPECT_EQ(field(c, 10, 2), 0x0002u) << "an invalid component needs the container flag";
  EXPECT_EQ(field(c, 24, 2), 0x0005u);

  const uint64_t descriptorSize = field(c, 48, 4);
  const uint64_t expectedData[] = {48, 24, 10, 12};     // bytes of each part
  const uint64_t expectedHeaders[] = {56, 56, 56, 48};  // 2D, 2D, 1D, metadata
  // Two running bounds: nextHeader is where the next component header must start, 56 + 32 = 88 at
  // first, and dataEnd is the first byte that no earlier part uses.
  uint64_t nextHeader = 56 + 8 * count;
  uint64_t dataEnd = descriptorSize;
  for (uint64_t i = 0; i < count; ++i) {
    SCOPED_TRACE("component " + std::to_string(i));
    const uint64_t comp = field(c, 56 + 8 * i, 8);
    EXPECT_EQ(comp, nextHeader) << "headers are packed in order";
    EXPECT_EQ(field(c, comp, 2), 0x2000u);
    // Only the component whose bit is set carries the flag; its neighbours must stay valid.
    EXPECT_EQ(field(c, comp + 2, 2), i == 2 ? 1u : 0u);
    EXPECT_EQ(field(c, comp + 12, 2), i);
    EXPECT_EQ(field(c, comp + 24, 8), 99u);
    ASSERT_EQ(field(c, comp + 46, 2), 1u);
    const uint64_t part = field(c, comp + 48, 8);
    // With one part, the component header is 48 + 8 bytes long and its part header comes straight
    // after.
    EXPECT_EQ(part, comp + 56);
    EXPECT_EQ(field(c, part + 4, 4), expectedHeaders[i]);
    EXPECT_EQ(field(c, part + 24, 8), expectedData[i]);
    const uint64_t dataOffset = field(c, part + 32, 8);
    EXPECT_EQ(dataOffset % 8, 0u);
    EXPECT_GE(dataOffset, dataEnd) << "part data must not overlap";
    // All parts share one flow that begins at the end of the descriptor, so the flow offset is the
    // absolute offset less the descriptor size.
    EXPECT_EQ(field(c, part + 16, 8), dataOffset - descriptorSize);
    dataEnd = dataOffset + expectedData[i];
    // For component 0 this gives 144 + 56 = 200, the start of component 1.
    nextHeader = part + expectedHeaders[i];
  }
  // Once the last part header is passed, nothing may be left over: 88 + 4*56 + (3*56 + 48) = 480
  // bytes of headers.
  EXPECT_EQ(nextHeader, descriptorSize);
  // The data size includes the alignment gaps between parts but no padding after the last one.
  EXPECT_EQ(field(c, 32, 8), dataEnd - descriptorSize);
  EXPECT_EQ(layout.totalSize(), dataEnd);
  // Entry 2 of the offset table is at 56 + 16. It leads to the samples component, whose first part
  // offset is 48 bytes in.
  const uint64_t samplesPart = field(c, field(c, 56 + 16, 8) + 48, 8);
  EXPECT_EQ(field(c, samplesPart + 40, 8), 5u) << "1D parts give their sample count";
}

TEST(GenDCWriter, ContainerWithoutComponentsIsJustItsHeader) {
  // No components means no offset table, so 56 + 8 * 0 = 56 is the header, the descriptor and the
  // whole container at once.
  const ContainerLayout layout({});
  const std::vector<uint8_t> c = written(layout, {1, 0, 0, 0});
  EXPECT_EQ(layout.totalSize(), 56u);
  EXPECT_EQ(field(c, 48, 4), 56u);
  EXPECT_EQ(field(c, 52, 4), 0u);
}

TEST(GenDCReader, TakesWrittenContainersApartAndFindsTheFirstValidImage) {
  const ContainerLayout layout(fusionCamera());
  // Bit 0 marks the first image invalid, so firstImage() has to pass over it and settle on
  // component 1.
  std::vector<uint8_t> c = written(layout, {1, 0, 0, 0b0001});
  const ContainerView view = readContainer(c.data(), c.size());
  ASSERT_TRUE(view.ok) << view.problem;
  ASSERT_EQ(view.parts.size(), 4u);
  EXPECT_TRUE(view.parts[0].componentInvalid);
  const PartView* image = view.firstImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format, zq::pfnc::Coord3D_C16) << "the invalid Bayer image is skipped";
  EXPECT_EQ(image->sizeX, 4u);
  // The offset is checked against the writer's own placement, so reader and writer must agree on
  // where the data lies.
  EXPECT_EQ(image->dataOffset, layout.placements()[1].parts[0].dataOffset);
}

TEST(GenDCReader, RefusesContainersThatPointOutsideTheCapture) {
  const ContainerLayout layout(monoCamera());
  const std::vector<uint8_t> good = written(layout, {1, 0, 0, 0});
  // Each case overwrites one field of a sound 432-byte container. The component offset is 2^64 -
  // 5, so adding a 48-byte header in 64 bits wraps to 43 and would look in range. Part offset 430
  // leaves no room for a 56-byte header, and data offset 200 plus 256 bytes ends at 456.
  struct Case {
    const char* what;
    uint64_t offset;
    int width;
    uint64_t value;
  } cases[] = {
      {"signature", 0, 4, 0x12345678},        {"descriptor size", 48, 4, 10'000},
      {"component count", 52, 4, 0x10000000}, {"component offset", 56, 8, ~uint64_t{0} - 4},
      {"part count", 64 + 46, 2, 0xFFFF},     {"part offset", 64 + 48, 8, 430},
      {"part data offset", 120 + 32, 8, 200}, {"part data size", 120 + 24, 8, ~uint64_t{0}},
  };
  for (const Case& broken : cases) {
    // A fresh copy for each case, so that just one field is wrong and the refusal can be put down
    // to it.
    std::vector<uint8_t> c = good;
    for (int i = 0; i < broken.width; ++i) c[broken.offset + i] = uint8_t(broken.value >> (8 * i));
    const ContainerView view = readContainer(c.data(), c.size());
    EXPECT_FALSE(view.ok) << broken.what;
    EXPECT_FALSE(view.problem.empty()) << broken.what;
  }
  EXPECT_FALSE(readContainer(good.data(), 40).ok) << "shorter than a header";
}

TEST(GenDCReader, ReadsTheRealSample) {
  const char* shared = std::getenv("VARNHOLT_SHARED_DIR");
  const std::string path =
      std::string(shared ? shared : "") + "/samples/gendc/multi-component-1920x1080.bin";
  std::ifstream file(path, std::ios::binary);
  // The null check matters as well as the file check: without the variable the path would start at
  // the root folder. A machine without the sample skips the test instead of failing it.
  if (shared == nullptr || !file) GTEST_SKIP() << "sample not available: " << path;
  // The empty braces make a default stream iterator, which is the end of the file.
  const std::vector<uint8_t> c{std::istreambuf_iterator<char>(file), {}};
  const ContainerView view = readContainer(c.data(), c.size());
  ASSERT_TRUE(view.ok) << view.problem;
  EXPECT_EQ(view.parts.size(), 12u);
  EXPECT_EQ(view.parts.back().componentInvalid, true);
  const PartView* image = view.firstImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->sizeX, 1920u);
  EXPECT_EQ(image->sizeY, 1080u);
  EXPECT_EQ(image->dataOffset, 1520u);
}

// Memory that ends at an unreadable page: bytes placed against it make any
// read past them fault, whatever the build.
class GuardedMemory {
 public:
  // Rounds the capacity up to whole pages and maps one more as the guard. With 4096-byte pages,
  // 432 bytes give 4096 readable bytes and a guard at offset 4096.
  explicit GuardedMemory(size_t capacity) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    readable_ = (capacity + page_ - 1) / page_ * page_;
    void* memory = mmap(nullptr, readable_ + page_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t*>(memory);
    if (mprotect(base_ + readable_, page_, PROT_NONE) != 0) {
      // The destructor does not run when the constructor throws, so the mapping has to be released
      // here.
      munmap(base_, readable_ + page_);
      throw std::runtime_error("mprotect failed");
    }
  }
  // A copy would unmap the same pages a second time.
  GuardedMemory(const GuardedMemory&) = delete;
  GuardedMemory& operator=(const GuardedMemory&) = delete;
  ~GuardedMemory() { munmap(base_, readable_ + page_); }

  // `length` bytes ending at the guard, the first `copied` of them from `from`.
  const uint8_t* against(const std::vector<uint8_t>& from, size_t length, size_t copied) {
    // `length` must not exceed readable_, or the start falls before the mapping. Length 0 gives
    // the address of the guard page itself, so reading even one byte faults.
    uint8_t* start = base_ + readable_ - length;
    // min() keeps a short prefix from being overrun by the copy. Bytes beyond `copied` keep
    // whatever earlier calls left there.
    std::memcpy(start, from.data(), std::min(length, copied));
    return start;
  }

 private:
  size_t page_;
  size_t readable_ = 0;
  uint8_t* base_ = nullptr;
};

// Reads every prefix of container `c`, each ending at a guard page; only the
// prefixes that hold all its headers and part data may be accepted.
void expectEveryPrefixReadWithin(const std::vector<uint8_t>& c) {
  const ContainerView whole = readContainer(c.data(), c.size());
  ASSERT_TRUE(whole.ok) << whole.problem;
  const uint64_t descriptorSize = field(c, 48, 4);
  // The shortest length that must be accepted: the end of the furthest part data, 176 + 256 = 432
  // for the mono container. Starting from the descriptor size covers containers without parts.
  uint64_t needed = descriptorSize;
  for (const PartView& part : whole.parts) {
    needed = std::max(needed, part.dataOffset + part.dataSize);
  }
  // One mapping serves all prefixes; against() just moves the start down as they grow.
  GuardedMemory memory(c.size());
  for (size_t length = 0; length <= c.size(); ++length) {
    // The reader reads headers only, so the part data need not be copied.
    const ContainerView view = readContainer(memory.against(c, length, descriptorSize), length);
    // Catches both errors, a prefix accepted too early and one refused although it is complete. It
    // stops at the first, since neighbouring lengths would likely repeat it thousands of times.
    if (view.ok != (length >= needed)) {
      ADD_FAILURE() << "prefix of " << length
                    << " bytes: " << (view.ok ? "accepted" : "refused, " + view.problem);
      return;
    }
  }
}

TEST(GenDCReader, ReadsEveryPrefixOfAWrittenContainerWithinIt) {
  for (const auto& shapes : {monoCamera(), fusionCamera()}) {
    SCOPED_TRACE(shapes.size());
    // Bit 1 marks the range component of the fusion camera invalid. The mono camera has no
    // component 1, so there the bit refers to nothing.
    expectEveryPrefixReadWithin(written(ContainerLayout(shapes), {5, 0, 0, 0b0010}));
  }
}

TEST(GenDCReader, ReadsEveryPrefixOfTheSamplesWithinIt) {
  namespace fs = std::filesystem;
  const char* shared = std::getenv("VARNHOLT_SHARED_DIR");
  const fs::path folder = fs::path(shared ? shared : "") / "samples/gendc";
  std::error_code error;
  // The error_code overload answers false for a missing folder, where the other one could throw.
  if (shared == nullptr || !fs::is_directory(folder, error)) {
    GTEST_SKIP() << "samples not available: " << folder;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".bin") continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream file(entry.path(), std::ios::binary);
    expectEveryPrefixReadWithin({std::istreambuf_iterator<char>(file), {}});
  }
}

// A camera (or a recorded file) may claim any part size; the request layout built from it must
// stay a valid description: pitch within int32, size not negative.
TEST(ContainerParse, HugePartSizesGiveAClampedLayoutNotAnOverflow) {
  struct Case {
    uint32_t width, height, format;
  };
  // At two bytes per pixel, a width of 0x80000000 is 2^32 bytes, which wraps to 0 in 32 bits, and
  // 0xFFFFFFFF gives 8589934590. The first case fits uint32 but not int32. The large heights push
  // the image size out of range too.
  for (const Case& c : {Case{0xFFFF0004u, 0xFFFFFFFFu, zq::pfnc::Mono8},
                        Case{0x80000000u, 0xFFFFFFFFu, zq::pfnc::Mono16},
                        Case{0xFFFFFFFFu, 1u, zq::pfnc::Mono16}}) {
    SCOPED_TRACE(c.width);
    zq::FrameReport layout;
    layout.payloadType = zq::PayloadGenDC;
    // The part has a null data pointer and size 0, so the layout has to come from the claimed
    // format and dimensions alone.
    layout.parts.push_back({nullptr, 0, kPart2D, c.format, c.width, c.height});
    const zq::FrameReport parsed = zq::parsedLayout(layout, true);
    EXPECT_EQ(parsed.payloadType, zq::PayloadImage);
    EXPECT_LE(parsed.image.linePitch, uint32_t{std::numeric_limits<int32_t>::max()});
    EXPECT_GE(parsed.image.linePitch, std::min<uint64_t>(c.width, INT32_MAX))
        << "the pitch holds a line, as far as int32 reaches";
    EXPECT_GE(parsed.image.size, 0);
  }
}

TEST(FramePattern, MovesFromFrameToFrameAndKeepsToItsLines) {
  for (uint32_t bytesPerPixel : {1u, 2u}) {
    SCOPED_TRACE(bytesPerPixel);
    const zq::FramePattern pattern(300, bytesPerPixel);
    // Five padding bytes follow each line, giving pitches of 305 and 605. The 0xAB filler shows
    // whether fill() wrote into them.
    const uint64_t pitch = 300 * bytesPerPixel + 5;
    std::vector<uint8_t> first(pitch * 3, 0xAB), second(pitch * 3, 0xAB);
    pattern.fill(first.data(), 3, pitch, 10);
    pattern.fill(second.data(), 3, pitch, 11);
    EXPECT_NE(first, second);
    for (int line = 0; line < 3; ++line) {
      EXPECT_EQ(first[line * pitch + pitch - 1], 0xAB) << "line padding is left alone";
    }
    // The same frame number has to give the same bytes again, even after another frame was filled
    // in between.
    std::vector<uint8_t> again(pitch * 3, 0xAB);
    pattern.fill(again.data(), 3, pitch, 10);
    EXPECT_EQ(first, again);
  }
}

}  // namespace
