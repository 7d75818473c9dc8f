// The recorded-container device (ZQ_RECORDED_CONTAINERS): which containers
// it sends, in which order, and what happens to paths it cannot read.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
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
constexpr uint64_t kLargestFrame = uint64_t{64} << 20;

void put(Bytes& bytes, size_t offset, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The header of a container without components whose data is `dataSize` bytes.
Bytes header(uint64_t dataSize) {
  Bytes bytes(56, 0);
  put(bytes, 0, 0x43444E47, 4);
  put(bytes, 8, 0x1000, 2);
  put(bytes, 32, dataSize, 8);
  put(bytes, 40, 56, 8);
  put(bytes, 48, 56, 4);
  return bytes;
}

// A container without components: a bare header and `dataSize` bytes of `fill`.
Bytes container(uint8_t fill, uint64_t dataSize) {
  Bytes bytes = header(dataSize);
  bytes.resize(56 + dataSize, fill);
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

  // A file of `size` bytes that starts with `head`, the rest a hole that
  // takes no room on disk.
  void writeSparse(const std::string& name, const Bytes& head, off_t size) const {
    write(name, head);
    ASSERT_EQ(truncate((folder_ / name).c_str(), size), 0);
  }

  void makeFifo(const std::string& name) const {
    ASSERT_EQ(mkfifo((folder_ / name).c_str(), 0600), 0);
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

  // initWith, but a start-up that waits on a FIFO of the test's folder is a
  // failure and let go, by opening the FIFOs for writing, after a long while.
  std::string initPromptly(const fs::path& path) {
    std::future<std::string> errors =
        std::async(std::launch::async, [this, path] { return initWith(path); });
    if (errors.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ADD_FAILURE() << "start-up is still waiting";
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_)) {
        std::error_code ignored;  // the symlink loops
        if (entry.is_fifo(ignored)) close(open(entry.path().c_str(), O_WRONLY | O_NONBLOCK));
      }
    }
    return errors.get();
  }

  // Opens QR000001 with GenDC streaming on and the parser off, as the
  // application runs it, and collects the next `count` frames.
  std::vector<Bytes> capture(int count) {
    std::vector<Bytes> frames;
    captureEach(count, [&frames](const uint8_t* bytes, int64_t size) {
      frames.emplace_back(bytes, bytes + size);
    });
    return frames;
  }

  // The same, each frame handed to `take` while its request is held; each
  // request ends with `result`.
  template <typename Take>
  void captureEach(int count, Take take, int64_t result = 0) {
    ZQHandle device = -1, driver = -1;
    EXPECT_EQ(managerGetDevice(&device, 1, "QR*", 0, '*'), 0);
    EXPECT_EQ(deviceOpen(device, &driver), 0);
    if (driver == -1) return;
    EXPECT_EQ(propWriteString(find(list(driver, kSettingList), "GenDCStreamingMode"), "On", 0), 0);
    EXPECT_EQ(propWriteInt(find(list(driver, kSystemSettingsList), "GenDCParserEnable"), 0, 0), 0);
    EXPECT_EQ(requestSingle(driver, 0, 0), 0);
    for (int i = 0; i < count; ++i) {
      int32_t nr = -1;
      EXPECT_EQ(requestWaitFor(driver, 5000, 0, &nr), 0);
      if (nr < 0) break;
      const ZQHandle entry = list(driver, kRequestList, "Entry " + std::to_string(nr));
      EXPECT_EQ(readInt(at(entry, "PayloadType")), result == 0 ? 11 : 0);  // GenDC
      EXPECT_EQ(readInt(at(entry, "Result")), result);
      void* data = nullptr;
      EXPECT_EQ(propReadPointer(at(entry, "Image/Data"), &data, 0), 0);
      take(static_cast<const uint8_t*>(data), readInt(at(entry, "BufferSizeFilled")));
      EXPECT_EQ(requestUnlock(driver, nr), 0);
      EXPECT_EQ(requestSingle(driver, 0, 0), 0);
    }
  }

  // For a child process: 0 when a round and a bit of `files` frames of
  // `frame` bytes, the n-th file's frame with n at byte 56, replays in turn
  // with no more than `spare` bytes of address space beyond what it has now.
  int replayUnderLimit(int files, uint64_t frame, rlim_t spare) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Arenas of further threads reserve address space they never use.
    mallopt(M_ARENA_MAX, 1);
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    const rlim_t limit = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + spare;
    const rlimit space{limit, limit};
    if (setrlimit(RLIMIT_AS, &space) != 0) return 2;
#else
    (void)spare;
#endif
    if (managerInit(&manager_) != 0 || deviceCount() != 1) return 3;
    int next = 0;
    bool inTurn = true;
    captureEach(files + 2, [&](const uint8_t* bytes, int64_t size) {
      inTurn = inTurn && size == static_cast<int64_t>(frame) && bytes[56] == next % files;
      ++next;
    });
    return inTurn && next == files + 2 ? 0 : 4;
  }

  static uint32_t deviceCount() {
    uint32_t count = 99;
    EXPECT_EQ(managerGetDeviceCount(&count), 0);
    return count;
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }

  static long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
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

// Every path that gives nothing to send is named with its cause, at once:
// start-up neither waits for a FIFO's writer nor reads a huge file.
TEST_F(RecordedContainers, UnusablePathGivesNoDeviceAndOneLineWithItsCause) {
  fs::create_directory(folder_ / "empty");
  makeFifo("fifo");
  fs::create_symlink("loop", folder_ / "loop");
  writeSparse("zeros.bin", {}, 200 << 20);
  writeSparse("huge.bin", header(kLargestFrame), 56 + kLargestFrame);
  const std::string tooLarge = "more than the 64 MiB";
  const struct {
    fs::path path;
    std::string cause;
  } cases[] = {
      {folder_ / "missing.bin", "does not exist"},
      {folder_ / "empty", "holds no files"},
      {folder_ / "fifo", "is a FIFO, not a regular file"},
      {"/dev/null", "is a character device, not a regular file"},
      {folder_ / "loop", std::strerror(ELOOP)},
      {folder_ / "zeros.bin", tooLarge},
      {folder_ / "huge.bin", tooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    zqtest::reset();
    zqtest::configureDevices({});
    EXPECT_THAT(initPromptly(c.path),
                testing::MatchesRegex("zqDeviceManager: ZQ_RECORDED_CONTAINERS: "
                                      "no recorded-container device: \"" +
                                      c.path.string() + "\"[^\n]*" + c.cause + "[^\n]*\n"));
    EXPECT_EQ(deviceCount(), 0u);
  }
}

// The 64 MiB limit still lets a frame of exactly that size through.
TEST_F(RecordedContainers, FrameOfTheLargestSizeIsTaken) {
  writeSparse("largest.bin", header(kLargestFrame - 56), kLargestFrame);
  EXPECT_EQ(initWith(folder_ / "largest.bin"), "");
  EXPECT_EQ(deviceCount(), 1u);
}

// A file refused for its size costs no memory: its frames are not read
// before they are measured. Measured in a process of its own, whose peak
// nothing else has raised.
TEST_F(RecordedContainers, RefusedLargeFileIsNotReadIntoMemory) {
  writeSparse("zeros.bin", {}, 200 << 20);
  writeSparse("huge.bin", header(150 << 20), 56 + (150 << 20));
  for (const char* name : {"zeros.bin", "huge.bin"}) {
    SCOPED_TRACE(name);
    setenv("ZQ_RECORDED_CONTAINERS", (folder_ / name).c_str(), 1);
    EXPECT_EXIT(
        {
          const long before = peakKiB();
          managerInit(&manager_);
          const long grownMiB = (peakKiB() - before) / 1024;
          std::fprintf(stderr, "the peak grew by %ld MiB\n", grownMiB);
          std::_Exit(grownMiB < 32 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

// Entries of a folder that cannot be sent are left out, each named once
// with its cause; the others are sent as if they were alone. Sub-folders
// are ignored without a word.
TEST_F(RecordedContainers, FolderSendsWhatCanBeReadAndNamesEachFileLeftOut) {
  const Bytes a = container(0xA1, 8), h = container(0xB2, 3);
  write("a.bin", a);
  makeFifo("b.fifo");
  fs::create_symlink("nowhere", folder_ / "c.link");
  fs::create_symlink("d.loop", folder_ / "d.loop");
  writeSparse("e.bin", {}, 200 << 20);
  fs::create_symlink("/dev/null", folder_ / "f.dev");
  fs::create_directory(folder_ / "g");
  write("h.bin", h);
  const std::string errors = initPromptly(folder_);
  const auto leftOut = [&](const char* name, const std::string& cause) {
    return testing::MatchesRegex("zqDeviceManager: ZQ_RECORDED_CONTAINERS: left out: \"" +
                                 (folder_ / name).string() + "\".*" + cause + ".*");
  };
  EXPECT_THAT(lines(errors), testing::ElementsAre(leftOut("b.fifo", "is a FIFO"),
                                                  leftOut("c.link", "is a broken symbolic link"),
                                                  leftOut("d.loop", std::strerror(ELOOP)),
                                                  leftOut("e.bin", "more than the 64 MiB"),
                                                  leftOut("f.dev", "is a character device")));
  EXPECT_EQ(capture(3), (std::vector<Bytes>{a, h, a}));
}

TEST_F(RecordedContainers, FolderWithNothingReadableGivesNoDevice) {
  makeFifo("only.fifo");
  EXPECT_THAT(
      lines(initPromptly(folder_)),
      testing::ElementsAre(
          testing::HasSubstr("left out: \"" + (folder_ / "only.fifo").string() + "\" is a FIFO"),
          testing::HasSubstr("no recorded-container device: \"" + folder_.string() +
                             "\" holds no file that can be read")));
  EXPECT_EQ(deviceCount(), 0u);
}

// A file its user may not read leaves the rest of its folder to be sent.
// Root reads any file, so as root the check runs as nobody.
TEST_F(RecordedContainers, FileThatMayNotBeReadIsLeftOutOfItsFolder) {
  const bool root = geteuid() == 0;
  const passwd* nobody = getpwnam("nobody");
  if (root && nobody == nullptr) GTEST_SKIP() << "running as root and there is no user nobody";
  write("a.bin", container(0xA1, 8));
  write("b.bin", container(0xB2, 8));
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(folder_ / "b.bin", fs::perms::none);
  setenv("ZQ_RECORDED_CONTAINERS", folder_.c_str(), 1);
  EXPECT_EXIT(
      {
        if (root && (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                     setuid(nobody->pw_uid) != 0)) {
          std::_Exit(2);
        }
        managerInit(&manager_);
        std::_Exit(deviceCount() == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "zqDeviceManager: ZQ_RECORDED_CONTAINERS: left out: \"" + (folder_ / "b.bin").string() +
          "\": " + std::strerror(EACCES));
}

// A variable set to nothing is the usual way of switching it off in a shell.
TEST_F(RecordedContainers, EmptyVariableCountsAsUnset) {
  EXPECT_EQ(initWith(""), "");
  EXPECT_EQ(deviceCount(), 0u);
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

// Frames are read when their turn comes: a folder far larger than the memory
// the process may have replays whole. The limit is on the address space, so
// it is left out where a sanitizer reserves shadow memory.
TEST_F(RecordedContainers, FolderFarLargerThanTheMemoryLimitReplays) {
  constexpr int kFiles = 64;
  constexpr uint64_t kFrame = uint64_t{16} << 20;  // 1 GiB in all, holes on disk
  for (int i = 0; i < kFiles; ++i) {
    Bytes head = header(kFrame - 56);
    head.push_back(static_cast<uint8_t>(i));
    char name[16];
    std::snprintf(name, sizeof name, "%02d.bin", i);
    writeSparse(name, head, static_cast<off_t>(kFrame));
  }
  setenv("ZQ_RECORDED_CONTAINERS", folder_.c_str(), 1);
  EXPECT_EXIT(std::_Exit(replayUnderLimit(kFiles, kFrame, 256 << 20)), testing::ExitedWithCode(0),
              "");
}

// A file that has changed since managerInit is skipped with one line the
// first time, and the others go on; with nothing left to read requests fail.
TEST_F(RecordedContainers, FilesChangedAfterStartAreSkippedAndTheOthersGoOn) {
  const Bytes a = container(0xA1, 8), e = container(0xE5, 8);
  write("a.bin", a);
  write("b.bin", container(0xB2, 8));
  write("c.bin", container(0xC3, 8));
  write("d.bin", container(0xD4, 8));
  write("e.bin", e);
  EXPECT_EQ(initWith(folder_), "");
  fs::remove(folder_ / "b.bin");
  write("c.bin", container(0xC3, 200));  // past the payload size
  fs::remove(folder_ / "d.bin");
  makeFifo("d.bin");
  testing::internal::CaptureStderr();
  EXPECT_EQ(capture(4), (std::vector<Bytes>{a, e, a, e}));
  const std::string skipped = "zqDeviceManager: ZQ_RECORDED_CONTAINERS: skipped: \"";
  EXPECT_THAT(lines(testing::internal::GetCapturedStderr()),
              testing::ElementsAre(
                  skipped + (folder_ / "b.bin").string() + "\" does not exist",
                  skipped + (folder_ / "c.bin").string() +
                      "\" holds a frame of 256 bytes, more than the payload size (64 bytes)",
                  skipped + (folder_ / "d.bin").string() + "\" is a FIFO, not a regular file"));

  zqtest::reset();
  zqtest::configureDevices({});
  for (const char* name : {"b.bin", "c.bin", "d.bin"}) fs::remove(folder_ / name);
  EXPECT_EQ(initWith(folder_), "");
  fs::remove(folder_ / "a.bin");
  fs::remove(folder_ / "e.bin");
  testing::internal::CaptureStderr();
  captureEach(
      2, [](const uint8_t*, int64_t size) { EXPECT_EQ(size, 0); }, 3);
  EXPECT_EQ(lines(testing::internal::GetCapturedStderr()).size(), 2u);
}

}  // namespace
