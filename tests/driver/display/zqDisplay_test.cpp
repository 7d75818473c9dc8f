/*
 * Exercises the display library's C interface without a screen: which pixel formats it shows,
 * which images it refuses and what it saves to the file named in ZQ_DISPLAY_PNG. A test with a PNG
 * sets that variable before windowCreate, hands over an image with displaySetImage, makes it
 * current with displayUpdate, and looks at the file only after windowDestroy. Helpers translate
 * pixel formats into the library's own codes, so accepted images do not depend on particular code
 * numbers. The fixtures build on one another: the base clears the environment, and the one for
 * file targets adds a scratch folder whose mounts it takes down again.
 */
#include "zqDisplay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "RgbPng.h"

namespace {

constexpr uint32_t kRgb8 = 0x02180014;
constexpr uint32_t kBayerRG8 = 0x01080009;

const uint32_t kShowable[] = {0x01080001, 0x01100003, 0x01100005, 0x01100007, 0x01080008,
                              0x01080009, 0x0108000A, 0x0108000B, 0x0110002E, 0x0110002F,
                              0x01100030, 0x01100031, 0x02180014, 0x02180015, 0x02200016,
                              0x02100032, 0x0210003B};

// Runs every test without a screen, whatever the caller's environment holds.
class HeadlessTest : public ::testing::Test {
 protected:
  // A value left in the developer's shell must not change a result; a test that needs
  // ZQ_DISPLAY_PNG sets it itself afterwards.
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("ZQ_DISPLAY_NO_WINDOW");
    unsetenv("ZQ_DISPLAY_PNG");
  }
  // The environment belongs to the whole process, so the path is taken out again for whatever runs
  // next in it.
  void TearDown() override { unsetenv("ZQ_DISPLAY_PNG"); }
};

// The starting values double as markers: the refusal test checks that a failed query leaves 14 and
// 0 in place.
struct Codes {
  int32_t displayFormat = 14;
  int32_t formatDetail = 0;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. For a format that
// cannot be shown the test is marked as failed and goes on with the starting codes.
Codes codesOf(uint32_t pixelFormat) {
  Codes codes;
  EXPECT_NE(displayCanShowFormat(pixelFormat, &codes.displayFormat, &codes.formatDetail), 0);
  return codes;
}

// The interface takes an array of plane pointers. The address of the parameter serves as an array
// of one, and it is valid only during the call.
int32_t setImage(ZQDisplay* display, const void* pixels, uint32_t pixelFormat, uint32_t width,
                 uint32_t height, uint32_t pitch) {
  const Codes codes = codesOf(pixelFormat);
  return displaySetImage(display, &pixels, 1, codes.displayFormat, width, height,
                         codes.formatDetail, pitch);
}

using FormatQueryTest = HeadlessTest;

// A duplicate pair of codes makes insert report false, so two formats can never share one. All
// formats go through the same window, which therefore also has to cope with a format that changes
// between images.
TEST_F(FormatQueryTest, ShowableFormatsGetCodesOfTheirOwnThatSetImageAccepts) {
  ZQWindow* window = windowCreate("formats");
  ZQDisplay* display = windowGetDisplay(window);
  // Enough for every format in the table: two lines at a pitch of 8 take 16 bytes at most.
  const std::vector<uint8_t> pixels(64, 0x80);
  std::set<std::pair<int32_t, int32_t>> seen;
  for (uint32_t pixelFormat : kShowable) {
    const Codes codes = codesOf(pixelFormat);
    EXPECT_TRUE(seen.insert({codes.displayFormat, codes.formatDetail}).second) << pixelFormat;
    EXPECT_EQ(setImage(display, pixels.data(), pixelFormat, 2, 2, 8), ZQ_DISPLAY_OK) << pixelFormat;
    EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK) << pixelFormat;
  }
  windowDestroy(window);
}

TEST_F(FormatQueryTest, OtherFormatsAreRefusedAndTheirCodesLeftAlone) {
  // Coord3D_C16, Data8, Data16, Data32f, YUV422_8_UYVY, BayerGR10, none.
  for (uint32_t pixelFormat :
       {0x011000B8u, 0x01080116u, 0x01100118u, 0x0120011Cu, 0x0210001Fu, 0x0110000Cu, 0u}) {
    // Made anew for each format, so 14 and 0 are found below only if this very call left them
    // alone.
    Codes codes;
    EXPECT_EQ(displayCanShowFormat(pixelFormat, &codes.displayFormat, &codes.formatDetail), 0)
        << pixelFormat;
    EXPECT_EQ(codes.displayFormat, 14);
    EXPECT_EQ(codes.formatDetail, 0);
  }
}

struct RefusedImage {
  const char* name;
  uint32_t pixelFormat;
  uint32_t width;
  uint32_t height;
  uint32_t pitch;
  // Selects a null pointer; the other cases pass an address that is not null but cannot be read.
  bool nullPixels;
};

// GoogleTest finds this overload by the argument's type and prints the name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const RefusedImage& image, std::ostream* os) { *os << image.name; }

class RefusedImageTest : public HeadlessTest, public ::testing::WithParamInterface<RefusedImage> {};

TEST_P(RefusedImageTest, IsRefusedAndNeverRead) {
  const RefusedImage& image = GetParam();
  ZQWindow* window = windowCreate("refused");
  ZQDisplay* display = windowGetDisplay(window);
  // Nothing is readable, so any read of the pixels faults.
  const void* pixels = image.nullPixels ? nullptr : reinterpret_cast<const void*>(16);
  EXPECT_EQ(setImage(display, pixels, image.pixelFormat, image.width, image.height, image.pitch),
            ZQ_DISPLAY_REFUSED);
  // An update without any accepted image is no error, and a refusal leaves the display usable.
  EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
  windowDestroy(window);
}

// Each row breaks a single rule, so the refusal can be put down to it. Four RGB8 pixels need 4 * 3
// = 12 bytes a line, which makes a pitch of 11 one byte short. The oversized images have a pitch
// that fits their width, so only the side of 16385 is at fault.
INSTANTIATE_TEST_SUITE_P(
    Images, RefusedImageTest,
    ::testing::Values(RefusedImage{"PitchShorterThanALine", kRgb8, 4, 2, 11, false},
                      RefusedImage{"ZeroWidth", kRgb8, 0, 2, 12, false},
                      RefusedImage{"ZeroHeight", kRgb8, 4, 0, 12, false},
                      RefusedImage{"NullPixels", kRgb8, 4, 2, 12, true},
                      RefusedImage{"TooWide", kRgb8, 16385, 1, 3 * 16385, false},
                      RefusedImage{"TooHigh", kBayerRG8, 2, 16385, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessTest, ForeignCodesAndPlaneCountsAreRefused) {
  ZQWindow* window = windowCreate("codes");
  ZQDisplay* display = windowGetDisplay(window);
  // A complete 2 x 2 RGB8 image at a pitch of 6, so no refusal below can come from its size.
  const std::vector<uint8_t> pixels(12);
  const void* first = pixels.data();
  const Codes mono8 = codesOf(0x01080001);
  const Codes rgb8 = codesOf(kRgb8);
  EXPECT_EQ(displaySetImage(display, &first, 1, 14, 2, 2, 0, 6), ZQ_DISPLAY_REFUSED);
  // The two codes count as a pair: the display format is a valid one, but a detail that does not
  // go with it is refused.
  EXPECT_EQ(
      displaySetImage(display, &first, 1, mono8.displayFormat, 2, 2, rgb8.formatDetail + 7, 6),
      ZQ_DISPLAY_REFUSED);
  // The array holds one pointer but two are announced, so the refusal has to come before a second
  // one is read.
  EXPECT_EQ(displaySetImage(display, &first, 2, rgb8.displayFormat, 2, 2, rgb8.formatDetail, 6),
            ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(displaySetImage(display, nullptr, 1, rgb8.displayFormat, 2, 2, rgb8.formatDetail, 6),
            ZQ_DISPLAY_REFUSED);
  windowDestroy(window);
}

TEST_F(HeadlessTest, NullHandlesAreRefused) {
  Codes codes;
  // Any address that is not null will do, since the null display has to end the call first.
  const void* pixels = &codes;
  EXPECT_EQ(windowShow(nullptr), ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(windowGetDisplay(nullptr), nullptr);
  EXPECT_EQ(windowDestroy(nullptr), ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(displaySetImage(nullptr, &pixels, 1, 1, 1, 1, 1, 1), ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(displayUpdate(nullptr), ZQ_DISPLAY_REFUSED);
  // A missing output pointer gives 0 even for a format that can be shown.
  EXPECT_EQ(displayCanShowFormat(kRgb8, nullptr, &codes.formatDetail), 0);
}

TEST_F(HeadlessTest, PngHoldsTheNewestImageAsItWasAtUpdate) {
  const std::string path = ::testing::TempDir() + "zqDisplay_newest.png";
  // A file left by an earlier run could otherwise be mistaken for the result of this one.
  std::remove(path.c_str());
  setenv("ZQ_DISPLAY_PNG", path.c_str(), 1);
  ZQWindow* window = windowCreate("png");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(windowShow(window), ZQ_DISPLAY_OK);
  ZQDisplay* display = windowGetDisplay(window);
  // 2 x 2 RGB8 with a pitch of 8: two bytes after each line that must not show.
  std::vector<uint8_t> older = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12};
  // The pair of nines is padding. The last line has none, so the buffer ends after 8 + 6 = 14
  // bytes, and copying pitch * height = 16 bytes would run past it.
  std::vector<uint8_t> newer = {255, 0, 0, 0, 255, 0, 9, 9, 0, 0, 255, 40, 50, 60};
  // The same two lines without padding, 2 * 3 = 6 bytes each, as the PNG reader returns them.
  const std::vector<uint8_t> newerRgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 40, 50, 60};

  EXPECT_EQ(setImage(display, older.data(), kRgb8, 2, 2, 8), ZQ_DISPLAY_OK);
  EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
  EXPECT_EQ(setImage(display, newer.data(), kRgb8, 2, 2, 8), ZQ_DISPLAY_OK);
  EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
  // The caller's buffers go back to the camera and are refilled; a refused image changes nothing.
  older.assign(older.size(), 0xEE);
  newer.assign(newer.size(), 0xEE);
  // A pitch of 5 is less than the 6 bytes of a line. The update after this refusal must keep the
  // earlier image and not pick up the 0xEE bytes.
  EXPECT_EQ(setImage(display, newer.data(), kRgb8, 2, 2, 5), ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
  EXPECT_EQ(windowDestroy(window), ZQ_DISPLAY_OK);

  uint32_t width = 0;
  uint32_t height = 0;
  // The second image is expected: not the first, and not what its buffer was overwritten with
  // after the update.
  EXPECT_EQ(display_test::readRgbPng(path, width, height), newerRgb);
  EXPECT_EQ(width, 2u);
  EXPECT_EQ(height, 2u);
  std::remove(path.c_str());
}

TEST_F(HeadlessTest, WithoutWindowOrPngTheImageIsNeverRead) {
  // Any read of the pixels faults.
  const size_t pageBytes = 4096;
  // PROT_NONE gives an address that is mapped but unreadable. The 64 lines of 64 bytes announced
  // below are exactly these 4096 bytes, so the image is acceptable by its numbers and only a read
  // would fail.
  void* page = mmap(nullptr, pageBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  ZQWindow* window = windowCreate("unread");
  ZQDisplay* display = windowGetDisplay(window);
  EXPECT_EQ(setImage(display, page, kBayerRG8, 64, 64, 64), ZQ_DISPLAY_OK);
  EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
  windowDestroy(window);
  munmap(page, pageBytes);
}

TEST_F(HeadlessTest, NoPngIsWrittenBeforeAnyImage) {
  const std::string path = ::testing::TempDir() + "zqDisplay_none.png";
  std::remove(path.c_str());
  setenv("ZQ_DISPLAY_PNG", path.c_str(), 1);
  // Destroying a window that never got an image succeeds, but it must not leave an empty or blank
  // file behind.
  EXPECT_EQ(windowDestroy(windowCreate("none")), ZQ_DISPLAY_OK);
  EXPECT_FALSE(std::ifstream(path).good());
}

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, just like an empty file.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What a folder holds, each entry's kind with its bytes, link target or device number.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // lstat describes a link itself and not its target. Contents are read for regular files only,
    // because opening a FIFO for reading would block until a writer came.
    struct stat status {};
    lstat(entry.path().c_str(), &status);
    // The mode holds the kind and the permissions together, so a changed permission shows up as a
    // difference too.
    std::string what = std::to_string(status.st_mode);
    if (S_ISREG(status.st_mode)) what += " " + readFile(entry.path());
    if (S_ISLNK(status.st_mode)) what += " -> " + fs::read_symlink(entry.path()).string();
    if (S_ISCHR(status.st_mode)) what += " device " + std::to_string(status.st_rdev);
    entries[entry.path().string()] = what;
  }
  return entries;
}

// Mounts a tmpfs of the test process's own (its mounts vanish with it); false where this process
// may not mount.
bool mountTmpfs(const fs::path& at, const char* options, unsigned long flags = 0) {
  // The static is initialised once, so the process leaves the shared mount namespace a single time
  // however many cases mount something. Making the whole tree private is needed as well, since
  // mounts could otherwise still spread to the namespace it came from.
  static const bool ownMounts =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  // Also accepts a folder that exists already, as in the read-only case. It is made even if
  // mounting then fails, and the fixture removes it.
  fs::create_directories(at);
  return ownMounts && mount("tmpfs", at.c_str(), "tmpfs", flags, options) == 0;
}

// A tmpfs of 16 KiB holding `shot.png` and a file that takes all the space left.
fs::path fullFileSystem(const fs::path& folder) {
  const fs::path full = folder / "full";
  if (!mountTmpfs(full, "size=16k")) return {};
  // Written before the filler, because nothing would fit afterwards. This content has to survive
  // the failed save.
  std::ofstream(full / "shot.png") << "the picture of an earlier run";
  const int filler = open((full / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
  const std::vector<char> block(4096, 'x');
  // With pages of 4 KiB the 16 KiB are four blocks: one holds shot.png, three go to the filler,
  // and the fourth write returns -1, which ends the loop.
  while (write(filler, block.data(), block.size()) > 0) {
  }
  close(filler);
  return full / "shot.png";
}

// Read end of a FIFO target: with it open, a writer that opened the FIFO would not block.
int fifoReader = -1;

// Each prepares `folder` and returns the path to name in ZQ_DISPLAY_PNG, empty where the
// machine does not allow the case.
struct UnwritablePng {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing. What has
  // to outlive the call goes into fifoReader.
  fs::path (*prepare)(const fs::path& folder);
  const char* cause;  // in the line on standard error
};

void PrintTo(const UnwritablePng& test, std::ostream* os) { *os << test.name; }

const UnwritablePng kUnwritable[] = {
    {"FullFileSystem", fullFileSystem, "No space left on device"},
    {"LinkIntoAFullFileSystem",
     [](const fs::path& folder) {
       // The link lies outside the full file system and its target inside, so free space next to
       // the link must not be mistaken for space at the target.
       const fs::path target = fullFileSystem(folder);
       if (target.empty()) return fs::path();
       fs::create_symlink(target, folder / "link.png");
       return folder / "link.png";
     },
     "No space left on device"},
    {"DeviceWhoseWritesFail",
     [](const fs::path& folder) {
       const fs::path node = folder / "full-device";
       // On Linux this number is the device /dev/full, whose writes fail with ENOSPC. The expected
       // cause speaks of a device and not of space, so the target is turned down for its kind.
       // Making a device node takes privileges, and without them the case is skipped.
       if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) return fs::path();
       return node;
     },
     "it is a device"},
    {"Fifo",
     [](const fs::path& folder) {
       const fs::path fifo = folder / "shot.png";
       mkfifo(fifo.c_str(), 0644);
       // O_NONBLOCK opens the read end at once although there is no writer. The descriptor stays
       // open for the test to probe, and TearDown closes it.
       fifoReader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
       return fifo;
     },
     "it is a FIFO"},
    {"Folder",
     [](const fs::path& folder) {
       fs::create_directory(folder / "shot.png");
       // Gives the folder content whose loss the snapshot would show.
       std::ofstream(folder / "shot.png" / "kept") << "kept";
       return folder / "shot.png";
     },
     "it is a folder"},
    {"ReadOnlyFolder",
     [](const fs::path& folder) {
       const fs::path readOnly = folder / "read-only";
       fs::create_directory(readOnly);
       chmod(readOnly.c_str(), 0555);
       // Permissions do not stop root; a read-only mount does.
       if (access(readOnly.c_str(), W_OK) == 0 && !mountTmpfs(readOnly, "size=16k", MS_RDONLY)) {
         // Neither barrier holds here: the process can write despite the mode and may not mount,
         // so the case is skipped.
         return fs::path();
       }
       return readOnly / "shot.png";
     },
     "no file can be made in"},
};

// A 64 x 64 RGB8 image of noise: its PNG file is larger than 16 KiB.
std::vector<uint8_t> noise() {
  std::vector<uint8_t> pixels(64 * 64 * 3);
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (uint8_t& pixel : pixels) pixel = static_cast<uint8_t>(random());
  return pixels;
}

// Hands `pixels` to a window whose PNG file is `path` and returns what it printed on standard
// error when it was destroyed.
std::string showAndSave(const std::vector<uint8_t>& pixels, const fs::path& path) {
  setenv("ZQ_DISPLAY_PNG", path.c_str(), 1);
  ZQWindow* window = windowCreate("png");
  ZQDisplay* display = windowGetDisplay(window);
  EXPECT_EQ(setImage(display, pixels.data(), kRgb8, 64, 64, 64 * 3), ZQ_DISPLAY_OK);
  EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
  ::testing::internal::CaptureStderr();
  // The capture begins after the update, so the result holds only what saving had to say. An empty
  // string means that there was no complaint.
  EXPECT_EQ(windowDestroy(window), ZQ_DISPLAY_OK);
  return ::testing::internal::GetCapturedStderr();
}

class PngFileTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    // mkdtemp replaces the six X in place and therefore needs a string that can be changed. The
    // folder is recorded only once it exists.
    std::string name = ::testing::TempDir() + "zqDisplay_png.XXXXXX";
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    folder_ = name;
  }
  void TearDown() override {
    if (fifoReader >= 0) close(fifoReader);
    fifoReader = -1;
    // Mounts have to go before remove_all, which cannot delete a mount point. On ordinary entries
    // umount2 merely fails, and that is ignored.
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      umount2(entry.path().c_str(), MNT_DETACH);
    }
    fs::remove_all(folder_);
    HeadlessTest::TearDown();
  }

  fs::path folder_;
};

class UnwritablePngTest : public PngFileTest,
                          public ::testing::WithParamInterface<UnwritablePng> {};

TEST_P(UnwritablePngTest, LeavesEverythingAsItWasAndSaysWhy) {
  const fs::path path = GetParam().prepare(folder_);
  // Skipping leaves the test at this point, but TearDown still clears away whatever the
  // preparation made.
  if (path.empty()) GTEST_SKIP() << "this machine does not allow the case";
  // Taken after the preparation, so it holds the target as saving must leave it. Comparing the
  // whole folder also catches a forgotten temporary file.
  const auto before = snapshot(folder_);

  const std::string errors = showAndSave(noise(), path);

  EXPECT_EQ(snapshot(folder_), before);
  // The message has to name the path as it was given, even where that is a link.
  EXPECT_NE(errors.find("cannot write " + path.string() + ": "), std::string::npos) << errors;
  EXPECT_NE(errors.find(GetParam().cause), std::string::npos) << errors;
  if (fifoReader >= 0) {
    // The read gives 0 if no writer is there and -1 if one holds the empty FIFO open; 1 would mean
    // that a byte had arrived.
    char byte;
    EXPECT_LE(read(fifoReader, &byte, 1), 0) << "the FIFO was written to";
  }
}

// GoogleTest builds test names from letters, digits and underscores, so the names in the table
// have to keep to these.
INSTANTIATE_TEST_SUITE_P(Targets, UnwritablePngTest, ::testing::ValuesIn(kUnwritable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PngFileTest, ALinkedFileIsReplacedWithItsPermissionsAndTheLinkStays) {
  const fs::path target = folder_ / "pictures" / "shot.png";
  fs::create_directory(target.parent_path());
  std::ofstream(target) << "the picture of an earlier run";
  // Differs from the 0644 a new file gets under the usual umask, so lost permissions would be
  // noticed.
  chmod(target.c_str(), 0640);
  const fs::path link = folder_ / "link.png";
  // The target is relative and has to be resolved from the link's folder, not from the working
  // directory.
  fs::create_symlink(fs::path("pictures") / "shot.png", link);
  const std::vector<uint8_t> pixels = noise();

  EXPECT_EQ(showAndSave(pixels, link), "");

  EXPECT_EQ(fs::read_symlink(link), fs::path("pictures") / "shot.png");
  uint32_t width = 0;
  uint32_t height = 0;
  EXPECT_EQ(display_test::readRgbPng(target, width, height), pixels);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
  // A single entry shows that no temporary file stays beside the picture.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            1);
}

struct Rgb {
  int r, g, b;
};

// Formats whose pixels repeat in a pattern of 2 x 2 or 2 x 1, each with the bytes of one pixel of
// a one-coloured image and that colour.
struct PatternedFormat {
  const char* name;
  uint32_t pixelFormat;
  // The number of bytes returned is also the pixel size from which the test works out the pitch.
  std::vector<uint8_t> (*pixelAt)(uint32_t x, uint32_t y);
  // Lines needed to see every colour: 2 for the mosaics, 1 where a pair of pixels in one line is
  // enough.
  uint32_t cellHeight;
  Rgb colour;
  // Largest difference allowed per channel. The YUV rows need some, as their whole-numbered codes
  // only come close to pure red.
  int tolerance;
};

void PrintTo(const PatternedFormat& format, std::ostream* os) { *os << format.name; }

// The cell lists the pattern line by line. With "GRBG", x = 3 and y = 2 give index 0 * 2 + 1 = 1,
// which is R and so 200. In 16 bits the value is the high byte of a little-endian sample, 200 *
// 256, and the colour shown stays the same.
std::vector<uint8_t> bayerSite(const char* cell, uint32_t x, uint32_t y, bool sixteenBit) {
  const char site = cell[(y % 2) * 2 + x % 2];
  const uint8_t value = site == 'R' ? 200 : site == 'G' ? 100 : 50;
  return sixteenBit ? std::vector<uint8_t>{0, value} : std::vector<uint8_t>{value};
}

// Must agree with the values in bayerSite. Where all sites of a colour are equal, averaging
// neighbours gives them back exactly, hence the tolerance of 0.
const Rgb kMosaicColour{200, 100, 50};
const Rgb kRed{255, 0, 0};

const PatternedFormat kPatterned[] = {
    {"BayerGR8", 0x01080008, [](uint32_t x, uint32_t y) { return bayerSite("GRBG", x, y, false); },
     2, kMosaicColour, 0},
    {"BayerRG8", kBayerRG8, [](uint32_t x, uint32_t y) { return bayerSite("RGGB", x, y, false); },
     2, kMosaicColour, 0},
    {"BayerGB8", 0x0108000A, [](uint32_t x, uint32_t y) { return bayerSite("GBRG", x, y, false); },
     2, kMosaicColour, 0},
    {"BayerBG8", 0x0108000B, [](uint32_t x, uint32_t y) { return bayerSite("BGGR", x, y, false); },
     2, kMosaicColour, 0},
    {"BayerGR16", 0x0110002E, [](uint32_t x, uint32_t y) { return bayerSite("GRBG", x, y, true); },
     2, kMosaicColour, 0},
    {"BayerRG16", 0x0110002F, [](uint32_t x, uint32_t y) { return bayerSite("RGGB", x, y, true); },
     2, kMosaicColour, 0},
    {"BayerGB16", 0x01100030, [](uint32_t x, uint32_t y) { return bayerSite("GBRG", x, y, true); },
     2, kMosaicColour, 0},
    {"BayerBG16", 0x01100031, [](uint32_t x, uint32_t y) { return bayerSite("BGGR", x, y, true); },
     2, kMosaicColour, 0},
    // Pure red: Y U of the first pixel of a pair, Y V of the second.
    {"YUV422_8", 0x02100032,
     [](uint32_t x, uint32_t) {
       // Red in the limited range of BT.601: Y = 16 + 65.5, about 81, with U 90 and V 240.
       return std::vector<uint8_t>{81, uint8_t(x % 2 == 0 ? 90 : 240)};
     },
     1, kRed, 3},
    {"YCbCr422_8", 0x0210003B,
     [](uint32_t x, uint32_t) {
       // Red in the full range: Y = 0.299 * 255, about 76, with U 85 and V 255.
       return std::vector<uint8_t>{76, uint8_t(x % 2 == 0 ? 85 : 255)};
     },
     1, kRed, 3},
};

struct Size {
  uint32_t width;
  uint32_t height;
};

void PrintTo(const Size& size, std::ostream* os) { *os << size.width << "x" << size.height; }

// Covers an odd width, an odd height, both at once, and sides of one pixel, where part of the
// pattern is missing.
const Size kOddSizes[] = {{1, 1}, {63, 48}, {64, 47}, {3, 5}, {1, 6}, {6, 1}};

class OddSizeTest : public HeadlessTest,
                    public ::testing::WithParamInterface<std::tuple<PatternedFormat, Size>> {};

TEST_P(OddSizeTest, IsShownAtItsOwnSize) {
  const auto& [format, size] = GetParam();
  // Five spare bytes end each line: a 3 x 5 image with two bytes a pixel gets a pitch of 3 * 2 + 5
  // = 11.
  const uint32_t pitch = size.width * static_cast<uint32_t>(format.pixelAt(0, 0).size()) + 5;
  std::vector<uint8_t> pixels;
  for (uint32_t y = 0; y < size.height; ++y) {
    for (uint32_t x = 0; x < size.width; ++x) {
      const std::vector<uint8_t> pixel = format.pixelAt(x, y);
      pixels.insert(pixels.end(), pixel.begin(), pixel.end());
    }
    // Fills up to the end of line y with 0xA5, so padding taken for pixels would show as a wrong
    // colour.
    pixels.resize(size_t{pitch} * (y + 1), 0xA5);
  }
  // Cases run side by side in processes of their own.
  const std::string path =
      ::testing::TempDir() + "zqDisplay_odd." + std::to_string(getpid()) + ".png";
  std::remove(path.c_str());
  setenv("ZQ_DISPLAY_PNG", path.c_str(), 1);
  ZQWindow* window = windowCreate("odd");
  ZQDisplay* display = windowGetDisplay(window);
  EXPECT_EQ(setImage(display, pixels.data(), format.pixelFormat, size.width, size.height, pitch),
            ZQ_DISPLAY_OK);
  EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
  windowDestroy(window);

  uint32_t width = 0;
  uint32_t height = 0;
  const std::vector<uint8_t> rgb = display_test::readRgbPng(path, width, height);
  std::remove(path.c_str());
  // The size is checked for every case, including those whose colour cannot be told.
  ASSERT_EQ(width, size.width);
  ASSERT_EQ(height, size.height);
  // A side of one pixel holds only some of the pattern's sites, so its colour is unknown.
  if (size.width == 1 || (format.cellHeight == 2 && size.height == 1)) return;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    // Adds the pixel's number to a failure message. ASSERT stops at the first wrong pixel, so a
    // bad image does not flood the log.
    SCOPED_TRACE("pixel " + std::to_string(i / 3));
    ASSERT_NEAR(rgb[i], format.colour.r, format.tolerance);
    ASSERT_NEAR(rgb[i + 1], format.colour.g, format.tolerance);
    ASSERT_NEAR(rgb[i + 2], format.colour.b, format.tolerance);
  }
}

// Ten formats and six sizes make 60 tests, with names such as BayerGR8_63x48.
INSTANTIATE_TEST_SUITE_P(Patterns, OddSizeTest,
                         ::testing::Combine(::testing::ValuesIn(kPatterned),
                                            ::testing::ValuesIn(kOddSizes)),
                         [](const auto& info) {
                           const Size size = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(size.width) + "x" + std::to_string(size.height);
                         });

}  // namespace
