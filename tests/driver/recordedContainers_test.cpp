// The recorded-container device (ZQ_RECORDED_CONTAINERS): which containers
// it sends, in which order, and what happens to paths it cannot read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kByName = 0;
constexpr int32_t kByPath = 12;
constexpr int32_t kSettingList = 0;
constexpr int32_t kRequestList = 1;
constexpr int32_t kSystemSettingsList = 5;

void put(Bytes& bytes, size_t offset, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A container without components: a bare header and `dataSize` bytes of `fill`.
Bytes container(uint8_t fill, uint64_t dataSize) {
  Bytes bytes(56 + dataSize, fill);
  std::fill_n(bytes.begin(), 56, 0);
  put(bytes, 0, 0x43444E47, 4);
  put(bytes, 8, 0x1000, 2);
  put(bytes, 32, dataSize, 8);
  put(bytes, 40, 56, 8);
  put(bytes, 48, 56, 4);
  return bytes;
}

Bytes join(std::initializer_list<Bytes> pieces) {
  Bytes all;
  for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

class RecordedContainers : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zq-recorded-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    setenv("ZQ_VIRTUAL_FRAME_RATE", "0", 1);
    zqtest::reset();
    zqtest::configureDevices({});
  }
  void TearDown() override {
    zqtest::reset();
    unsetenv("ZQ_RECORDED_CONTAINERS");
    unsetenv("ZQ_VIRTUAL_FRAME_RATE");
    fs::remove_all(folder_);
  }

  void write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(folder_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  // Starts the manager with the variable naming `path`; what the driver wrote
  // to standard error meanwhile.
  std::string initWith(const fs::path& path) {
    setenv("ZQ_RECORDED_CONTAINERS", path.c_str(), 1);
    testing::internal::CaptureStderr();
    const ZQResult result = managerInit(&manager_);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    return errors;
  }

  // Opens QR000001 with GenDC streaming on and the parser off, as the
  // application runs it, and collects the next `count` frames.
  std::vector<Bytes> capture(int count) {
    std::vector<Bytes> frames;
    ZQHandle device = -1, driver = -1;
    EXPECT_EQ(managerGetDevice(&device, 1, "QR*", 0, '*'), 0);
    EXPECT_EQ(deviceOpen(device, &driver), 0);
    if (driver == -1) return frames;
    EXPECT_EQ(propWriteString(find(list(driver, kSettingList), "GenDCStreamingMode"), "On", 0), 0);
    EXPECT_EQ(propWriteInt(find(list(driver, kSystemSettingsList), "GenDCParserEnable"), 0, 0), 0);
    EXPECT_EQ(requestSingle(driver, 0, 0), 0);
    for (int i = 0; i < count; ++i) {
      int32_t nr = -1;
      EXPECT_EQ(requestWaitFor(driver, 5000, 0, &nr), 0);
      if (nr < 0) break;
      const ZQHandle entry = list(driver, kRequestList, "Entry " + std::to_string(nr));
      EXPECT_EQ(readInt(at(entry, "PayloadType")), 11);
      EXPECT_EQ(readInt(at(entry, "Result")), 0);
      void* data = nullptr;
      EXPECT_EQ(propReadPointer(at(entry, "Image/Data"), &data, 0), 0);
      const auto* bytes = static_cast<const uint8_t*>(data);
      frames.emplace_back(bytes, bytes + readInt(at(entry, "BufferSizeFilled")));
      EXPECT_EQ(requestUnlock(driver, nr), 0);
      EXPECT_EQ(requestSingle(driver, 0, 0), 0);
    }
    return frames;
  }

  static ZQHandle list(ZQHandle driver, int32_t type, const std::string& name = "") {
    ZQHandle found = -1;
    EXPECT_EQ(driverFindList(driver, name.empty() ? nullptr : name.c_str(), type, 0, &found), 0);
    return found;
  }
  static ZQHandle find(ZQHandle base, const char* name) {
    ZQHandle found = -1;
    EXPECT_EQ(compFind(base, name, &found, kByName, INT_MAX), 0) << name;
    return found;
  }
  static ZQHandle at(ZQHandle base, const std::string& path) {
    ZQHandle found = -1;
    EXPECT_EQ(compFind(base, path.c_str(), &found, kByPath, 0), 0) << path;
    return found;
  }
  static int64_t readInt(ZQHandle property) {
    int64_t value = 0;
    EXPECT_EQ(propReadInt64(property, &value, 0), 0);
    return value;
  }

  fs::path folder_;
  ZQHandle manager_ = -1;
};

// Files in name order, containers back to back split apart, sub-folders
// ignored, and the whole round again from the start.
TEST_F(RecordedContainers, FolderIsSentInNameOrderAndLoops) {
  const Bytes a = container(0xA1, 8), b = container(0xB2, 3), c1 = container(0xC3, 0),
              c2 = container(0xC4, 100);
  write("b.bin", b);
  write("a.bin", a);
  write("c.bin", join({c1, c2}));
  fs::create_directory(folder_ / "d");
  EXPECT_EQ(initWith(folder_), "");
  EXPECT_EQ(capture(6), (std::vector<Bytes>{a, b, c1, c2, a, b}));
}

// Bytes that are no container, or a container cut short, reach the
// application unchanged; the pieces before them are split off as usual.
TEST_F(RecordedContainers, FileThatIsNoWholeContainerIsSentAsItIs) {
  const Bytes whole = container(0x11, 4);
  Bytes cut = container(0x22, 1000);
  cut.resize(70);
  Bytes badSize = container(0x33, 4);
  put(badSize, 48, 20, 4);  // DescriptorSize shorter than a container header
  const Bytes garbage = {'n', 'o', 't', ' ', 'G', 'e', 'n', 'D', 'C'};
  const struct {
    const char* name;
    Bytes file;
    std::vector<Bytes> frames;
  } cases[] = {
      {"garbage", garbage, {garbage, garbage}},
      {"cut short", cut, {cut, cut}},
      {"descriptor size too small", badSize, {badSize, badSize}},
      {"container, then garbage", join({whole, garbage}), {whole, garbage, whole}},
      {"container, then one cut short", join({whole, cut}), {whole, cut, whole}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zqtest::reset();
    zqtest::configureDevices({});
    write("recording.bin", c.file);
    EXPECT_EQ(initWith(folder_ / "recording.bin"), "");
    EXPECT_EQ(capture(static_cast<int>(c.frames.size())), c.frames);
  }
}

TEST_F(RecordedContainers, UnreadablePathGivesNoDeviceAndAnErrorLine) {
  fs::create_directory(folder_ / "empty");
  for (const fs::path& path : {folder_ / "missing.bin", folder_ / "empty"}) {
    SCOPED_TRACE(path);
    zqtest::reset();
    zqtest::configureDevices({});
    EXPECT_THAT(initWith(path),
                testing::MatchesRegex("zqDeviceManager: ZQ_RECORDED_CONTAINERS: .*" +
                                      path.filename().string() + ".*\n"));
    uint32_t count = 99;
    EXPECT_EQ(managerGetDeviceCount(&count), 0);
    EXPECT_EQ(count, 0u);
  }
}

// A variable set to nothing is the usual way of switching it off in a shell.
TEST_F(RecordedContainers, EmptyVariableCountsAsUnset) {
  EXPECT_EQ(initWith(""), "");
  uint32_t count = 99;
  EXPECT_EQ(managerGetDeviceCount(&count), 0);
  EXPECT_EQ(count, 0u);
}

// The device the application looks for: GenICam layout and GenDC streaming,
// its image features following the recording's first image.
TEST_F(RecordedContainers, SampleDeviceOffersGenDCWithTheRecordedImageFormat) {
  const char* shared = std::getenv("VARNHOLT_SHARED_DIR");
  const fs::path sample =
      fs::path(shared != nullptr ? shared : "") / "samples/gendc/multi-component-1920x1080.bin";
  if (shared == nullptr || !fs::exists(sample)) GTEST_SKIP() << "no GenDC sample";
  EXPECT_EQ(initWith(sample), "");
  ZQHandle device = -1, driver = -1;
  ASSERT_EQ(managerGetDevice(&device, 1, "QR000001", 0, '*'), 0);
  EXPECT_EQ(readInt(find(device, "InterfaceLayout")), zqtest::LayoutGenICam);
  ASSERT_EQ(deviceOpen(device, &driver), 0);
  const ZQHandle features = list(driver, kSettingList);
  EXPECT_EQ(readInt(find(features, "Width")), 1920);
  EXPECT_EQ(readInt(find(features, "Height")), 1080);
  EXPECT_EQ(readInt(find(features, "PayloadSize")), 2078512);
  EXPECT_NE(find(features, "GenDCStreamingMode"), -1);
}

}  // namespace
