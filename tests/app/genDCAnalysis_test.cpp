/*
 * Checks how walkGenDCContainer reports a container: the lines it prints, the image parts it
 * offers for display and whether it asks for the frame id. Tests build the bytes with
 * buildContainer, often overwrite single fields, and mostly pass them to walk(), which supplies a
 * counting frame-id reader and a sink that plays the display, captures stdout and returns all
 * three results. Expected text is put together from captureLine, headerLines and the lines of the
 * case. The sample tests at the end run the same walk on a file and are skipped when it is absent.
 */
#include "app/GenDCAnalysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_sync_filebuf.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/ConsoleCapture.h"
#include "tests/app/GenDCContainerBuilder.h"
#include "tests/app/ImagePartOffer.h"

using namespace gendc_test;
using app_test::splitLines;
using testing::ElementsAreArray;

namespace {

// Eight bytes holding 0 to 7 in memory order, read as one integer: a little-endian host sees
// 0x0706050403020100, a big-endian one 0x0001020304050607. Passing either value to fromMapValue
// lets a test play both hosts on one machine.
constexpr uint64_t kLittleEndianMap = 0x0706050403020100;
constexpr uint64_t kBigEndianMap = 0x0001020304050607;

struct WalkResult {
  std::vector<std::string> lines;
  std::vector<ImagePartOffer> offers;
  // The walk needs the frame id only for the error about a descriptor larger than the captured
  // data, so the tests expect 0 or 1 here.
  int frameIdReads = 0;
};

// Walks bytes[0, captured) with a display that accepts `accepted` and checks that every image
// it is offered lies inside the captured bytes, reading the ends of every line. Offers without
// pixels are recorded with a null address.
WalkResult walk(const std::vector<uint8_t>& bytes, int64_t captured,
                const HostByteOrder& order = HostByteOrder(),
                const std::set<uint32_t>& accepted = {kMono8, kMono16, kRgb8}) {
  WalkResult result;
  const uint8_t* begin = bytes.data();
  // A negative count is raised to 0 and a count beyond the buffer is cut to its size, so captured
  // = -1 gives an empty range with end equal to begin.
  const uint8_t* end = begin + std::min<uint64_t>(bytes.size(), std::max<int64_t>(captured, 0));
  // Plays the display: it notes each offer and answers from the accepted set, which decides
  // whether the walk goes on offering later image parts.
  const ImagePartSink sink = [&](const std::optional<ImagePixels>& pixels, uint32_t format,
                                 uint32_t width, uint32_t height) {
    if (!pixels) {
      result.offers.push_back({nullptr, format, width, height, 0});
      // A refused format is reported as unsupported even when there are no pixels, the same order
      // of verdicts that showImagePart keeps.
      return accepted.count(format) > 0 ? ImagePartOutcome::NoPixels
                                        : ImagePartOutcome::UnsupportedFormat;
    }
    const ImagePartOffer offer{pixels->first, format, width, height, pixels->linePitch};
    const auto* first = static_cast<const uint8_t*>(pixels->first);
    // These checks are EXPECT and not ASSERT because a fatal assertion returns without a value,
    // which a lambda that returns an outcome cannot do.
    EXPECT_GE(first, begin);
    // Multiplied in 64 bits, so a large height and pitch cannot wrap to a small product that would
    // pass the check.
    EXPECT_LE(uint64_t{height} * pixels->linePitch, static_cast<uint64_t>(end - first));
    EXPECT_LE(lineBytes(format, width), pixels->linePitch);
    touchLines(offer);
    result.offers.push_back(offer);
    return accepted.count(format) > 0 ? ImagePartOutcome::Shown
                                      : ImagePartOutcome::UnsupportedFormat;
  };
  // The fixed 42 reappears as "block 42" in the expected error lines.
  const FrameIdReader readFrameId = [&] {
    ++result.frameIdReads;
    return int64_t{42};
  };
  // The capture covers std::cout as well as stdout, and the walk is given both. It has to be ended
  // by GetCapturedStdout before another capture can start.
  testing::internal::CaptureStdout();
  walkGenDCContainer(begin, captured, order, readFrameId, sink, {std::cout, stdout});
  result.lines = splitLines(testing::internal::GetCapturedStdout());
  return result;
}

WalkResult walk(const std::vector<uint8_t>& bytes) {
  return walk(bytes, static_cast<int64_t>(bytes.size()));
}

// Builds the first line of every walk. The end address is computed as an integer because captured
// may be -1 or otherwise point outside the buffer, where pointer arithmetic would be undefined.
std::string captureLine(const void* data, int64_t captured) {
  char line[512];
  std::snprintf(line, sizeof(line),
                "A GenDC Container has been captured! Start parsing it at '%p', but don't read "
                "beyond '%p' because the full GenDC container size is reported as %lld bytes!",
                data, reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(data) + captured),
                static_cast<long long>(captured));
  return line;
}

// The two header lines of a container built by buildContainer.
std::vector<std::string> headerLines(uint16_t flags, size_t componentCount) {
  // The header takes 56 bytes plus one 8-byte offset for each component, so one component gives
  // size 64 and two give 72.
  char type[80];
  std::snprintf(type, sizeof(type), "   type: 0x1000, flags: 0x%04x, size: %zu", flags,
                56 + 8 * componentCount);
  return {"   signature: 0x43444e47, Version: 1.0.0", type};
}

// The first list is taken by value, so the caller's list stays as it is and calls can be nested to
// join three lists.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(HostByteOrderTest, SwapsOnlyForABigEndianMap) {
  const HostByteOrder little = HostByteOrder::fromMapValue(kLittleEndianMap);
  const HostByteOrder big = HostByteOrder::fromMapValue(kBigEndianMap);
  EXPECT_FALSE(little.isBigEndianHost());
  EXPECT_TRUE(big.isBigEndianHost());

  EXPECT_EQ(little.toHostOrder(uint16_t{0x1234}), 0x1234);
  EXPECT_EQ(little.toHostOrder(uint32_t{0x12345678}), 0x12345678u);
  EXPECT_EQ(little.toHostOrder(uint64_t{0x0102030405060708}), 0x0102030405060708u);
  // Under the big-endian map each width is reversed as a whole: 0x1234 becomes 0x3412, and the
  // 32-bit and 64-bit values turn around in the same way.
  EXPECT_EQ(big.toHostOrder(uint16_t{0x1234}), 0x3412);
  EXPECT_EQ(big.toHostOrder(uint32_t{0x12345678}), 0x78563412u);
  EXPECT_EQ(big.toHostOrder(uint64_t{0x0102030405060708}), 0x0807060504030201u);

  // loadNative reads bytes as a host with the given map would. Followed by toHostOrder, both maps
  // arrive at 0x04030201 for these four bytes, which is how little-endian container fields keep
  // their value on either host.
  const uint8_t bytes[] = {1, 2, 3, 4};
  EXPECT_EQ(little.loadNative<uint32_t>(bytes), 0x04030201u);
  EXPECT_EQ(big.loadNative<uint32_t>(bytes), 0x01020304u);
}

TEST(HostByteOrderTest, DefaultMapTellsThisHost) {
  const uint16_t probe = 1;
  uint8_t firstByte;
  // The first byte in memory of a 16-bit 1 is 1 on a little-endian host and 0 on a big-endian one,
  // which gives an answer independent of HostByteOrder.
  std::memcpy(&firstByte, &probe, 1);
  const HostByteOrder host;
  EXPECT_EQ(host.isBigEndianHost(), firstByte == 0);
  EXPECT_EQ(host.byteOrderMap(), (std::array<uint8_t, 8>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(GenDCWalkTest, PrintsEveryHeaderAndShowsTheImagePart) {
  ComponentShape component;
  component.groupId = 0x0002;
  component.sourceId = 0x1001;
  component.regionId = 0x0003;
  component.parts = {otherPart(0x4100), imagePart(kMono8, 4, 3), otherPart(0x41F0)};
  component.parts[1].paddingY = 2;
  // Three lines of 4 bytes plus 2 bytes of padding make 14. The expected pitch of 4 below is (14 -
  // 2) / 3, so a walk that ignored the padding would not reach it through the same division.
  component.parts[1].dataSize = 14;
  const BuiltContainer built = buildContainer({0, 0, {component}});

  const WalkResult result = walk(built.bytes);

  const std::vector<std::string> expected =
      concat(concat({captureLine(built.bytes.data(), built.bytes.size())}, headerLines(0, 1)),
             {"   [component 0] type: 0x2000, flags: 0x0000, size: 72",
              "   [component 0] source id: 0x1001, group id: 0x0002, region id: 0x0003",
              "   [component 0][part 0] type: 0x4100, flags: 0x0000, size: 56",
              "   [component 0][part 1] type: 0x4200, flags: 0x0000, size: 56",
              "   [component 0][part 1] format: 0x01080001, 4x3",
              "   [component 0][part 2] type: 0x41f0, flags: 0x0000, size: 56"});
  EXPECT_THAT(result.lines, ElementsAreArray(expected));
  // Only the 0x4200 part is offered; the parts of type 0x4100 and 0x41F0 get their header line and
  // nothing more.
  const ImagePartOffer shown{built.bytes.data() + built.dataOffsets[0][1], kMono8, 4, 3, 4};
  EXPECT_THAT(result.offers, ElementsAreArray({shown}));
  EXPECT_EQ(result.frameIdReads, 0);
}

TEST(GenDCWalkTest, DescriptorMayFillButNotExceedTheCapturedData) {
  ComponentShape component;
  component.parts = {otherPart(0x4100)};
  const BuiltContainer built = buildContainer({0, 0, {component}});
  const int64_t descriptorSize = built.descriptorSize;

  // A descriptor exactly as large as the data is accepted. The six lines are the capture line, two
  // for the container, two for the component and one for the part.
  const WalkResult equal = walk(built.bytes, descriptorSize);
  EXPECT_EQ(equal.lines.size(), 6u);
  EXPECT_EQ(equal.lines[1], headerLines(0, 1)[0]);
  EXPECT_EQ(equal.frameIdReads, 0);

  // With one byte less the walk stops at the error, before any header line, and reads the frame id
  // once to name the block.
  const WalkResult over = walk(built.bytes, descriptorSize - 1);
  EXPECT_THAT(over.lines,
              ElementsAreArray({captureLine(built.bytes.data(), descriptorSize - 1),
                                "ERROR: Received a GenDC container descriptor for block 42, that "
                                "claims to be larger (" +
                                    std::to_string(descriptorSize) +
                                    " bytes) than the total amount of data captured (" +
                                    std::to_string(descriptorSize - 1) + ")."}));
  EXPECT_EQ(over.frameIdReads, 1);
}

TEST(GenDCWalkTest, FailingFrameIdReadLeavesNoHalfLine) {
  const BuiltContainer built = buildContainer({0, 0, {ComponentShape{}}});
  // The exception has to leave the walk unchanged, and it must be thrown before any of the error
  // text is printed, or the output would end in a fragment.
  const FrameIdReader failing = []() -> int64_t { throw std::runtime_error("read failed"); };
  testing::internal::CaptureStdout();
  // One byte short of the descriptor forces the frame-id read. The sink can be empty because the
  // walk ends before it reaches an image part.
  EXPECT_THROW(walkGenDCContainer(built.bytes.data(), built.descriptorSize - 1, HostByteOrder(),
                                  failing, nullptr, {std::cout, stdout}),
               std::runtime_error);
  EXPECT_THAT(splitLines(testing::internal::GetCapturedStdout()),
              ElementsAreArray({captureLine(built.bytes.data(), built.descriptorSize - 1)}));
}

// Into memory, through one stdio buffer so that the lines keep their order: the lines of the
// console, and nothing on the console.
TEST(GenDCWalkTest, PrintsOnlyIntoTheOutputItIsGiven) {
  // The RGB part is refused and the Mono8 part shown, so the compared output holds both a format
  // line with a suffix and one without.
  const ComponentShape component{0, 0, 0, 0, {imagePart(kRgb8, 2, 2), imagePart(kMono8, 4, 3)}};
  const BuiltContainer built = buildContainer({0x0002, 0, {component}});
  const int64_t size = static_cast<int64_t>(built.bytes.size());
  const WalkResult console = walk(built.bytes, size, HostByteOrder(), {kMono8});
  char* text = nullptr;
  size_t textSize = 0;
  // The memory stream sets text and textSize when it is flushed or closed, and the buffer it
  // allocates belongs to the caller.
  std::FILE* memory = open_memstream(&text, &textSize);
  ASSERT_NE(memory, nullptr);
  {
    // This filebuf passes characters straight to the FILE and keeps none itself, so writes through
    // the stream and through memory mix in call order. The scope ends its use before the FILE is
    // closed.
    __gnu_cxx::stdio_sync_filebuf<char> buffer(memory);
    std::ostream stream(&buffer);
    testing::internal::CaptureStdout();
    walkGenDCContainer(
        built.bytes.data(), size, HostByteOrder(), [] { return int64_t{0}; },
        [](const std::optional<ImagePixels>&, uint32_t format, uint32_t, uint32_t) {
          return format == kMono8 ? ImagePartOutcome::Shown : ImagePartOutcome::UnsupportedFormat;
        },
        {stream, memory});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  // Closing comes first, since it flushes the last characters and makes text and textSize final
  // for the comparison.
  std::fclose(memory);
  // Both walks ran on the same buffer, so even the addresses in the capture line agree.
  EXPECT_THAT(splitLines(std::string(text, textSize)), ElementsAreArray(console.lines));
  std::free(text);
}

TEST(GenDCWalkTest, ContainerWithoutComponentsStopsAfterItsHeader) {
  // Flags and variable fields are both set, yet neither of their remarks is expected: the empty
  // component list ends the walk before them.
  const BuiltContainer built = buildContainer({0x0002, 0x0001, {}});
  const WalkResult result = walk(built.bytes);
  EXPECT_THAT(
      result.lines,
      ElementsAreArray(concat(
          concat({captureLine(built.bytes.data(), built.bytes.size())}, headerLines(0x0002, 0)),
          {"   The container apparently includes no components whatsoever, so trying to "
           "parse it would be futile!"})));
}

TEST(GenDCWalkTest, InvalidComponentIsSkippedOnlyWhenTheContainerAllowsIt) {
  struct Case {
    // Bit 0x0002 in the container lets component flag 0x0001 count as INVALID. Without it that
    // flag is printed as a plain number and the component's parts are parsed like any others.
    uint16_t containerFlags;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {0x0002,
       {"   The container might contain at least one invalid component.",
        "   [component 0] type: 0x2000, flags: 0x0001 INVALID, size: 56",
        "   [component 0] source id: 0x0000, group id: 0x0000, region id: 0x0000",
        "   Component 0 is marked as INVALID - skipping parse of all parts.",
        "   [component 1] type: 0x2000, flags: 0x0000, size: 56",
        "   [component 1] source id: 0x0000, group id: 0x0000, region id: 0x0000",
        "   [component 1][part 0] type: 0x4200, flags: 0x0000, size: 56",
        "   [component 1][part 0] format: 0x01080001, 4x3"}},
      {0x0000,
       {"   [component 0] type: 0x2000, flags: 0x0001, size: 56",
        "   [component 0] source id: 0x0000, group id: 0x0000, region id: 0x0000",
        "   [component 0][part 0] type: 0x4200, flags: 0x0000, size: 56",
        "   [component 0][part 0] format: 0x01080001, 4x3",
        "   [component 1] type: 0x2000, flags: 0x0000, size: 56",
        "   [component 1] source id: 0x0000, group id: 0x0000, region id: 0x0000",
        "   [component 1][part 0] type: 0x4200, flags: 0x0000, size: 56",
        "   [component 1][part 0] format: 0x01080001, 4x3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.containerFlags);
    ComponentShape invalid{0x0001, 0, 0, 0, {imagePart(kMono8, 4, 3)}};
    ComponentShape valid{0x0000, 0, 0, 0, {imagePart(kMono8, 4, 3)}};
    const BuiltContainer built = buildContainer({c.containerFlags, 0, {invalid, valid}});
    const WalkResult result = walk(built.bytes);
    EXPECT_THAT(result.lines, ElementsAreArray(concat(
                                  concat({captureLine(built.bytes.data(), built.bytes.size())},
                                         headerLines(c.containerFlags, 2)),
                                  c.expected)));
    // One offer in both cases, for different reasons: the first skips the invalid component and
    // offers the image of component 1, the second shows the image of component 0 and offers no
    // further one.
    ASSERT_EQ(result.offers.size(), 1u);
  }
}

TEST(GenDCWalkTest, PreliminaryContainerNamesTheFieldsAndShowsNothing) {
  // Each set bit adds a word, lowest bit first: 0x0005 has bits 0 and 2, giving DataSize and
  // SizeY. Bits from 8 up share one "Reserved", so 0xFFFF prints it once. The trailing space
  // belongs to the line.
  const std::vector<std::pair<uint16_t, std::string>> cases = {
      {0x0005, "       DataSize SizeY "},
      {0x0100, "       Reserved "},
      {0xFFFF,
       "       DataSize SizeX SizeY RegionOffset Format Timestamp ComponentCount "
       "ComponentInvalid Reserved "}};
  for (const auto& [variableFields, wordLine] : cases) {
    SCOPED_TRACE(variableFields);
    ComponentShape component;
    // Part headers are still printed for preliminary data, each followed by the skip line. The
    // image part therefore gets no format line.
    component.parts = {imagePart(kMono8, 4, 3), otherPart(0x4100)};
    const BuiltContainer built = buildContainer({0, variableFields, {component}});
    const WalkResult result = walk(built.bytes);
    const std::string skipped =
        "   The container is marked as PRELIMINARY - skipping parse of all parts.";
    EXPECT_THAT(
        result.lines,
        ElementsAreArray(concat(
            concat({captureLine(built.bytes.data(), built.bytes.size())}, headerLines(0, 1)),
            {"   The container includes preliminary data - the following information may change:",
             wordLine, "   [component 0] type: 0x2000, flags: 0x0000, size: 64",
             "   [component 0] source id: 0x0000, group id: 0x0000, region id: 0x0000",
             "   [component 0][part 0] type: 0x4200, flags: 0x0000, size: 56", skipped,
             "   [component 0][part 1] type: 0x4100, flags: 0x0000, size: 56", skipped})));
    // Not even a query without pixels may reach the display, although the part's format is one it
    // accepts.
    EXPECT_TRUE(result.offers.empty());
  }
}

TEST(GenDCWalkTest, ShowsTheFirstImagePartTheDisplayAccepts) {
  struct Case {
    const char* name;
    std::set<uint32_t> accepted;
    std::string firstLine;
    std::string secondLine;
    size_t shownPart;
    // Counts refused offers too. Once an image is shown, later image parts still get their format
    // line but are not offered, so no suffix can appear on them.
    size_t offers;
  };
  const std::vector<Case> cases = {
      {"both accepted",
       {kMono8, kRgb8},
       "   [component 1][part 0] format: 0x01080001, 4x3",
       "   [component 1][part 1] format: 0x02180014, 2x2",
       0,
       1},
      {"first rejected",
       {kRgb8},
       "   [component 1][part 0] format: 0x01080001, 4x3 (unsupported by display)",
       "   [component 1][part 1] format: 0x02180014, 2x2",
       1,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentShape first{0, 0, 0, 0, {otherPart(0x4100)}};
    ComponentShape second{0, 0, 0, 0, {imagePart(kMono8, 4, 3), imagePart(kRgb8, 2, 2)}};
    const BuiltContainer built = buildContainer({0, 0, {first, second}});
    const WalkResult result = walk(built.bytes, built.bytes.size(), HostByteOrder(), c.accepted);
    ASSERT_EQ(result.lines.size(), 12u);
    EXPECT_EQ(result.lines[9], c.firstLine);
    EXPECT_EQ(result.lines[11], c.secondLine);
    ASSERT_EQ(result.offers.size(), c.offers);
    EXPECT_EQ(result.offers.back().pixels, built.bytes.data() + built.dataOffsets[1][c.shownPart]);
  }
}

TEST(GenDCWalkTest, BigEndianHostPrintsTheSameValues) {
  // The two bytes of each id differ, so a missing swap shows: 0x0102 would be printed as 0x0201.
  ComponentShape invalid{0x0001, 0x0102, 0x0304, 0x0506, {imagePart(kMono8, 4, 3)}};
  ComponentShape valid{0,
                       0x1112,
                       0x1314,
                       0x1516,
                       {otherPart(0x41F1), imagePart(kMono16, 0x0203, 2), imagePart(kRgb8, 3, 2)}};
  // Two lines of 515 Mono16 pixels take 1030 bytes each, and 258 bytes of padding follow: 2060 +
  // 258 = 2318. Taking off the padding and dividing by 2 gives the pitch of 1030 checked below.
  valid.parts[1].dataSize = 0x0203 * 2 * 2 + 0x0102;
  valid.parts[1].paddingY = 0x0102;
  const BuiltContainer built = buildContainer({0x0002, 0, {invalid, valid}});

  const WalkResult little =
      walk(built.bytes, built.bytes.size(), HostByteOrder::fromMapValue(kLittleEndianMap));
  // The same bytes are walked under the big-endian map, so loading and swapping have to cancel out
  // for every field, offsets and sizes included.
  const WalkResult big =
      walk(built.bytes, built.bytes.size(), HostByteOrder::fromMapValue(kBigEndianMap));

  EXPECT_THAT(big.lines, ElementsAreArray(little.lines));
  EXPECT_THAT(big.offers, ElementsAreArray(little.offers));
  // The Mono16 image is shown first, so the RGB part after it is never offered.
  ASSERT_EQ(little.offers.size(), 1u);
  EXPECT_EQ(little.offers[0].width, 0x0203u);
  EXPECT_EQ(little.offers[0].linePitch, 0x0203u * 2);
}

// Container of the out-of-bounds cases: component 0 holds two Mono8 image parts, component 1 a
// non-image part; each case corrupts it and names the line that must appear.
TEST(GenDCWalkTest, NeverReadsOutsideTheCapturedData) {
  const std::string outside = " (pixel data lies outside the captured data)";
  struct Case {
    const char* name;
    std::function<void(BuiltContainer&)> corrupt;
    std::string expectedLine;
    // The second image sits in component 0 too, so it is lost when the damage hits that
    // component's header or part table, but must still be shown when only the first part is bad.
    bool secondImageShown;
    // Whether component 1 is still reached; only a broken component table ends the whole walk.
    bool walksOn = true;
  };
  // The writes follow the layout: the container has its component count at 52 and the first offset
  // at 56. A component has its part count at +46 and the first offset at +48. A part has its
  // format at +8, data size at +24, data offset at +32, height at +44 and vertical padding at +50.
  // Offsets such as size - 47 leave a header one byte short of the 48 it needs. The wrapping data
  // offset is 2^64 - 4, where adding 12 bytes of pixels would come out as 8.
  const std::vector<Case> cases = {
      {"component table", [](BuiltContainer& c) { put32(c.bytes, 52, 0xFFFFFFFF); },
       "   The component offset table reaches outside the captured data - skipping parse of all "
       "components.",
       false, false},
      {"component header", [](BuiltContainer& c) { put64(c.bytes, 56, c.bytes.size() - 47); },
       "   Component 0 header reaches outside the captured data - skipping this component.", false},
      {"part table", [](BuiltContainer& c) { put16(c.bytes, c.componentOffsets[0] + 46, 0xFFFF); },
       "   Component 0 part offset table reaches outside the captured data - skipping parse of "
       "all parts.",
       false},
      {"part header",
       [](BuiltContainer& c) { put64(c.bytes, c.componentOffsets[0] + 48, c.bytes.size() - 7); },
       "   [component 0][part 0] header reaches outside the captured data - skipping this part.",
       true},
      {"image header",
       [](BuiltContainer& c) {
         // Leaves 51 bytes, while the padding field at +50 ends at byte 52. The image type has to
         // be written there first, or the walk would not treat the part as an image and ask for
         // those last fields.
         const uint64_t at = c.bytes.size() - 51;
         put16(c.bytes, at, 0x4200);
         put64(c.bytes, c.componentOffsets[0] + 48, at);
       },
       "   [component 0][part 0] image header reaches outside the captured data - skipping this "
       "part.",
       true},
      {"data offset at the end",
       [](BuiltContainer& c) { put64(c.bytes, c.partOffsets[0][0] + 32, c.bytes.size()); },
       "   [component 0][part 0] format: 0x01080001, 4x3" + outside, true},
      {"data offset wraps",
       [](BuiltContainer& c) { put64(c.bytes, c.partOffsets[0][0] + 32, ~uint64_t{0} - 3); },
       "   [component 0][part 0] format: 0x01080001, 4x3" + outside, true},
      {"data size too large",
       [](BuiltContainer& c) { put64(c.bytes, c.partOffsets[0][0] + 24, c.bytes.size() * 3); },
       "   [component 0][part 0] format: 0x01080001, 4x3" + outside, true},
      {"line pitch short of the pixel size",
       [](BuiltContainer& c) { put32(c.bytes, c.partOffsets[0][0] + 8, kMono16); },
       "   [component 0][part 0] format: 0x01100007, 4x3" + outside, true},
      {"line pitch over 32 bits",
       [](BuiltContainer& c) {
         // With a single line the pitch equals the data size, 2^33, which would be cut to 0 if it
         // were stored in 32 bits.
         put64(c.bytes, c.partOffsets[0][0] + 24, uint64_t{1} << 33);
         put32(c.bytes, c.partOffsets[0][0] + 44, 1);
       },
       "   [component 0][part 0] format: 0x01080001, 4x1" + outside, true},
      {"no lines", [](BuiltContainer& c) { put32(c.bytes, c.partOffsets[0][0] + 44, 0); },
       "   [component 0][part 0] format: 0x01080001, 4x0 (no image lines)", true},
      {"padding over the data size",
       [](BuiltContainer& c) { put16(c.bytes, c.partOffsets[0][0] + 50, 13); },
       "   [component 0][part 0] format: 0x01080001, 4x3 (no image lines)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentShape images{0, 0, 0, 0, {imagePart(kMono8, 4, 3), imagePart(kMono8, 2, 2)}};
    ComponentShape other{0, 0, 0, 0, {otherPart(0x4100)}};
    // Rebuilt for every case, so damage from one case cannot reach the next.
    BuiltContainer built = buildContainer({0, 0, {images, other}});
    c.corrupt(built);
    const WalkResult result = walk(built.bytes);
    EXPECT_THAT(result.lines, testing::Contains(c.expectedLine));
    const std::string laterPart = "   [component 1][part 0] type: 0x4100, flags: 0x0000, size: 56";
    // Compares two truth values: the type line of the part in component 1 must appear exactly once
    // when the walk goes on, and must not when it stops.
    EXPECT_EQ(c.walksOn, std::count(result.lines.begin(), result.lines.end(), laterPart) == 1);
    // The last offer is compared by address because a damaged first image may leave an offer
    // without pixels ahead of it. The check for an empty list must come first, since back() needs
    // an element.
    const bool secondShown =
        !result.offers.empty() &&
        result.offers.back().pixels == built.bytes.data() + built.dataOffsets[0][1];
    EXPECT_EQ(secondShown, c.secondImageShown);
  }
}

// Below 52 bytes not even DescriptorSize can be read. From 52 on the descriptor is judged as in
// any container; one that claims to fit leaves ComponentCount (bytes 52 to 55) outside the data.
TEST(GenDCWalkTest, CapturedDataShorterThanTheContainerHeader) {
  // Expected when DescriptorSize, bytes 48 to 51, is itself cut off; this includes a negative
  // count, which is printed as it was passed.
  const auto headerOutside = [](int64_t captured) {
    return "ERROR: The GenDC container header (56 bytes) reaches outside the captured data (" +
           std::to_string(captured) + " bytes).";
  };
  const auto descriptorTooLarge = [](int64_t captured) {
    return "ERROR: Received a GenDC container descriptor for block 42, that claims to be larger "
           "(56 bytes) than the total amount of data captured (" +
           std::to_string(captured) + ").";
  };
  // The header lines still show size 56 when DescriptorSize is 52 or 0, as they print the header's
  // own size field and not the descriptor's.
  const std::vector<std::string> countOutside =
      concat(headerLines(0, 0), {"   The component count lies outside the captured data - "
                                 "skipping parse of all components."});
  struct Case {
    int64_t captured;
    uint32_t descriptorSize;
    std::vector<std::string> expected;
  };
  // The pairs sit on both sides of each limit: 51 and 52 for reading DescriptorSize, 55 and 56 for
  // reading the count. DescriptorSize decides between the two outcomes in the range from 52 to 55.
  const std::vector<Case> cases = {
      {-1, 56, {headerOutside(-1)}},
      {0, 56, {headerOutside(0)}},
      {51, 56, {headerOutside(51)}},
      {52, 56, {descriptorTooLarge(52)}},
      {55, 56, {descriptorTooLarge(55)}},
      {52, 52, countOutside},
      {55, 0, countOutside},
      {56, 56,
       concat(headerLines(0, 0), {"   The container apparently includes no components "
                                  "whatsoever, so trying to parse it would be futile!"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.captured << " bytes, DescriptorSize " << c.descriptorSize);
    BuiltContainer built = buildContainer({0, 0, {}});
    put32(built.bytes, 48, c.descriptorSize);
    // A copy of exactly the captured length, so a read beyond it leaves the allocation. For -1 the
    // copy is empty while the walk is still told -1.
    const std::vector<uint8_t> prefix(built.bytes.begin(),
                                      built.bytes.begin() + std::max<int64_t>(c.captured, 0));
    const WalkResult result = walk(prefix, c.captured);
    EXPECT_THAT(result.lines,
                ElementsAreArray(concat({captureLine(prefix.data(), c.captured)}, c.expected)));
    // The frame id is read only if DescriptorSize is readable and too large. The comparison is
    // made in 64-bit signed numbers, so -1 stays below 56 and the second condition is what yields
    // 0.
    EXPECT_EQ(result.frameIdReads, c.descriptorSize > c.captured && c.captured >= 52 ? 1 : 0);
  }
}

// What ends the format line of the first image part: the display's verdict on the format comes
// first, then whether the part has lines at all, then whether its pixels lie inside the data.
TEST(GenDCWalkTest, FormatLineSuffixesComeInTheirOrder) {
  // Three times the container's size over 3 lines makes the pitch as long as the whole container,
  // so the pixels cannot fit behind their offset.
  const auto outside = [](BuiltContainer& c) {
    put64(c.bytes, c.partOffsets[0][0] + 24, c.bytes.size() * 3);
  };
  const auto noLines = [](BuiltContainer& c) { put32(c.bytes, c.partOffsets[0][0] + 44, 0); };
  struct Case {
    const char* name;
    bool displayAccepts;
    // Damage to the first image part. Its format stays readable in every case, so the display can
    // be asked about it even when there are no pixels to offer.
    std::function<void(BuiltContainer&)> corrupt;
    std::string expectedLine;
  };
  const std::vector<Case> cases = {
      {"refused, outside", false, outside,
       "   [component 0][part 0] format: 0x01080001, 4x3 (unsupported by display)"},
      {"refused, no lines", false, noLines,
       "   [component 0][part 0] format: 0x01080001, 4x0 (unsupported by display)"},
      {"accepted, no lines and outside", true,
       [&](BuiltContainer& c) {
         // The two changes write different fields, height and data size, so both hold at once and
         // the suffix shows which is judged first.
         noLines(c);
         outside(c);
       },
       "   [component 0][part 0] format: 0x01080001, 4x0 (no image lines)"},
      {"accepted, outside", true, outside,
       "   [component 0][part 0] format: 0x01080001, 4x3 (pixel data lies outside the captured "
       "data)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltContainer built = buildContainer({0, 0, {{0, 0, 0, 0, {imagePart(kMono8, 4, 3)}}}});
    c.corrupt(built);
    const std::set<uint32_t> accepted =
        c.displayAccepts ? std::set<uint32_t>{kMono8} : std::set<uint32_t>{};
    const WalkResult result = walk(built.bytes, built.bytes.size(), HostByteOrder(), accepted);
    // Capture line, two container lines, two component lines and the part's type line come before
    // the format line at index 6.
    ASSERT_EQ(result.lines.size(), 7u);
    EXPECT_EQ(result.lines[6], c.expectedLine);
  }
}

// Walks every prefix in [first, last] of bytes, each in an allocation of its own size so that
// the address sanitizer sees any read past it.
void walkPrefixes(const std::vector<uint8_t>& bytes, size_t first, size_t last) {
  // The second condition lets a caller name a last size beyond the buffer; the loop then ends with
  // the full buffer.
  for (size_t size = first; size <= last && size <= bytes.size(); ++size) {
    const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + size);
    const WalkResult result = walk(prefix);
    // The capture line comes before any check, so even an empty prefix prints something. The size
    // is added to the message to tell which prefix failed.
    ASSERT_FALSE(result.lines.empty()) << size;
  }
}

TEST(GenDCWalkTest, EveryTruncatedPrefixWalksInsideItsBytes) {
  ComponentShape invalid{0x0001, 0, 0, 0, {otherPart(0x4100)}};
  ComponentShape valid{0, 0, 0, 0, {imagePart(kMono8, 4, 3), otherPart(0x41F0)}};
  ComponentShape last{0, 0, 0, 0, {imagePart(kRgb8, 2, 2)}};
  // A skipped component, one with mixed parts and one with a second image format make the cut fall
  // into every kind of header and into pixel data.
  BuiltContainer built = buildContainer({0x0002, 0, {invalid, valid, last}});
  // Here prefixes shorter than the descriptor end at the size check, so this pass mainly covers
  // cuts in the data behind it.
  walkPrefixes(built.bytes, 0, built.bytes.size());
  // A descriptor size of 0 lets every prefix past the container header reach the bounds checks.
  put32(built.bytes, 48, 0);
  walkPrefixes(built.bytes, 0, built.bytes.size());
}

// Holds the bytes of a sample container for tests on real input. When the variable is unset or the
// file cannot be opened, SetUp skips the test and its body does not run.
class GenDCSampleTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* shared = std::getenv("VARNHOLT_SHARED_DIR");
    if (shared == nullptr) GTEST_SKIP() << "VARNHOLT_SHARED_DIR is not set";
    std::ifstream file(std::string(shared) + "/samples/gendc/multi-component-1920x1080.bin",
                       std::ios::binary);
    if (!file) GTEST_SKIP() << "sample container not found";
    // Reads through the stream buffer, which takes bytes as they are; formatted extraction would
    // drop those that look like white space.
    sample_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  std::vector<uint8_t> sample_;
};

TEST_F(GenDCSampleTest, ShowsTheIntensityImageAndSkipsInvalidComponents) {
  const WalkResult result = walk(sample_);
  // Checks for chosen lines anywhere in the output and not for their order. Size 128 is 56 + 8 *
  // 9, so the container has nine components and number 8 is the last.
  for (const char* line :
       {"   signature: 0x43444e47, Version: 1.0.0", "   type: 0x1000, flags: 0x0002, size: 128",
        "   The container might contain at least one invalid component.",
        "   [component 0][part 0] format: 0x01080001, 1920x1080",
        "   [component 1][part 1] type: 0x41f1, flags: 0x0000, size: 72",
        "   [component 8] type: 0x2000, flags: 0x0001 INVALID, size: 56",
        "   Component 8 is marked as INVALID - skipping parse of all parts."}) {
    EXPECT_THAT(result.lines, testing::Contains(std::string(line)));
  }
  // The pixels start at byte 1520, right behind the descriptor, with lines of 1920 bytes and no
  // gap between them. This must be the only offer, so no other image part may be tried after it.
  const ImagePartOffer intensity{sample_.data() + 1520, 0x01080001, 1920, 1080, 1920};
  EXPECT_THAT(result.offers, ElementsAreArray({intensity}));
}

TEST_F(GenDCSampleTest, TruncatedPrefixesWalkInsideTheirBytes) {
  const size_t descriptorSize = 1520;
  // The end of the first image is 1520 + 2073600 = 2075120, the shortest prefix that holds all its
  // pixels.
  const size_t imageEnd = descriptorSize + 1920 * 1080;
  // Trying every prefix of a sample this large would take too long, so only sizes next to a limit
  // are walked: 1518 to 1522 here, then around the image end and the file end.
  walkPrefixes(sample_, descriptorSize - 2, descriptorSize + 2);
  walkPrefixes(sample_, imageEnd - 2, imageEnd + 2);
  walkPrefixes(sample_, sample_.size() - 2, sample_.size());
  // A copy with descriptor size 0 gets past the size check at any length, so cuts inside the
  // descriptor reach the checks on single headers. The range runs 64 bytes into the pixel data.
  std::vector<uint8_t> lying = sample_;
  put32(lying, 48, 0);
  walkPrefixes(lying, 0, descriptorSize + 64);
}

}  // namespace
