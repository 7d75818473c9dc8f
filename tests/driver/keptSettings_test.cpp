// The settings built-in cameras keep from one process to the next: what is
// kept, where, which files are trusted, and that concurrent writers keep each
// other's updates.
#include "device/KeptSettings.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "LastErrorText.h"
#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using zq::KeptSettings;

// Tests write settings through the property calls or through KeptSettings itself, then check the
// values after a close and a new init, the files on disk, or standard error. The fixture resets
// the test control before and after each test, which also empties the settings folder. Order
// matters: a file or folder must be in place before start(), and a manager must be closed before
// another init can show what was kept. A kept file is a header line with a format version and the
// serial number, then one Name=integer line per setting.
constexpr const char* kLayout = "InterfaceLayout";
constexpr const char* kBehaviour = "AcquisitionStartStopBehaviour";

// A missing file reads as an empty string, so a comparison with expected text fails plainly.
std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& file, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // caller starts a manager that reads it.
  std::ofstream(file, std::ios::binary) << text;
}

class KeptSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zqtest::reset();
    // Has to come after reset(), which sets up the folder. A test that later calls setDirectory()
    // leaves this value at the first folder.
    folder_ = KeptSettings::directory();
  }
  void TearDown() override { zqtest::reset(); }

  // A failed ASSERT here leaves only this helper, not the test that called it.
  void start() { ASSERT_EQ(managerInit(&manager_), 0); }
  // A new process would see what the next managerInit reads.
  void restart() {
    managerClose();
    start();
  }

  ZQHandle property(const char* serial, const char* name) {
    // EXPECT is used because ASSERT returns without a value, which a function returning a handle
    // cannot do. After a failed lookup the handle may still be -1.
    ZQHandle device = -1, found = -1;
    EXPECT_EQ(managerGetDevice(&device, 1, serial, 0, '\0'), 0) << serial;
    EXPECT_EQ(compFind(device, name, &found, 0, 1), 0) << serial << " " << name;
    return found;
  }
  std::string text(const char* serial, const char* name) {
    char buffer[64] = {};
    // The size goes in as the room in the buffer. The zeroed buffer still reads as an empty string
    // if the call fails.
    uint64_t size = sizeof buffer;
    EXPECT_EQ(propReadString(property(serial, name), buffer, &size, nullptr, 0), 0);
    return buffer;
  }
  void write(const char* serial, const char* name, int32_t value) {
    ASSERT_EQ(propWriteInt(property(serial, name), value, 0), 0) << lastErrorText();
  }
  fs::path fileOf(const std::string& serial) const { return KeptSettings(serial).path(); }

  std::string folder_;
  ZQHandle manager_ = -1;
};

TEST_F(KeptSettingsTest, WrittenSettingsOutliveTheProcessInOneFilePerSerial) {
  // None of these folders exist yet, so the first write has to create the whole chain.
  const std::string nested = folder_ + "/not/yet/there";
  KeptSettings::setDirectory(nested);
  start();
  write("QS000003", kLayout, zqtest::LayoutGenICam);
  // Written as text here and as the number 1 for the other device below; both must be kept as the
  // same number and read back as the same text.
  ASSERT_EQ(propWriteString(property("QS000003", kBehaviour), "ApplicationControlled", 0), 0);
  write("QD000002", kBehaviour, 1);

  restart();
  EXPECT_EQ(text("QS000003", kLayout), "GenICam");
  EXPECT_EQ(text("QS000003", kBehaviour), "ApplicationControlled");
  EXPECT_EQ(text("QD000002", kBehaviour), "ApplicationControlled");
  // This device was never written, so it shows that one serial's settings do not spill over to
  // another.
  EXPECT_EQ(text("QD000001", kBehaviour), "DriverControlled");
  EXPECT_EQ(readText(nested + "/QS000003.settings"),
            "zqDeviceManager-settings 1 QS000003\nInterfaceLayout=2\n"
            "AcquisitionStartStopBehaviour=1\n");
  EXPECT_EQ(readText(nested + "/QD000002.settings"),
            "zqDeviceManager-settings 1 QD000002\nAcquisitionStartStopBehaviour=1\n");
  // Nobody but the owner may enter or read the created folder: its mode must be exactly 0700.
  EXPECT_EQ(fs::status(nested).permissions() & fs::perms::all, fs::perms::owner_all);

  // Written back to the first-run value, it stays that too.
  write("QS000003", kLayout, zqtest::LayoutDeviceSpecific);
  restart();
  EXPECT_EQ(text("QS000003", kLayout), "DeviceSpecific");
}

TEST_F(KeptSettingsTest, ResetStartsAFreshPrivateFolder) {
  start();
  write("QS000003", kLayout, zqtest::LayoutGenICam);
  managerClose();
  zqtest::reset();
  // The path stays the same across a reset; it is the contents that go.
  EXPECT_EQ(KeptSettings::directory(), folder_);
  EXPECT_FALSE(fs::exists(fileOf("QS000003")));
  start();
  EXPECT_EQ(text("QS000003", kLayout), "DeviceSpecific");
}

TEST_F(KeptSettingsTest, DevicesThatAreNotBuiltInKeepNothing) {
  // Borrows the description of a built-in device and changes the serial number alone, so the
  // serial is what makes it not built in.
  zqtest::DeviceDescription described = zqtest::builtInDevices()[2];
  described.serial = "QT000001";
  zqtest::configureDevices({described});
  start();
  write("QT000001", kLayout, zqtest::LayoutGenICam);
  restart();
  // The write succeeded in the first session, but with no file behind it the next init falls back
  // to the first-run value.
  EXPECT_EQ(text("QT000001", kLayout), "DeviceSpecific");
  EXPECT_FALSE(fs::exists(fileOf("QT000001")));
}

// Whatever a file holds, only a sound file of the device's own serial number
// that the device can take changes anything; all else is ignored whole, with
// one line on standard error.
TEST_F(KeptSettingsTest, OnlySoundFilesOfTheDeviceAreTrusted) {
  const std::string header = "zqDeviceManager-settings 1 QS000003\n";
  // Returns what the device starts with, after checking standard error.
  auto startWith = [&](const std::string& content, bool trusted) {
    // reset() must come first because it would wipe the file, and the file must be there before
    // start(), which reads it inside the capture.
    zqtest::reset();
    writeText(fileOf("QS000003"), content);
    ::testing::internal::CaptureStderr();
    start();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    if (trusted) {
      EXPECT_THAT(errors, IsEmpty());
    } else {
      EXPECT_THAT(errors, AllOf(HasSubstr("QS000003"), HasSubstr("ignored")));
      // One line for the whole file, however many of its lines are wrong.
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
    // Both settings go into the result, so a file that was applied in part shows up as well.
    const std::string started = text("QS000003", kLayout) + " " + text("QS000003", kBehaviour);
    managerClose();
    return started;
  };
  const struct {
    const char* name;
    std::string content;
    const char* started;
  } sound[] = {
      {"one setting", header + "InterfaceLayout=2\n", "GenICam DriverControlled"},
      {"other order", header + "AcquisitionStartStopBehaviour=1\nInterfaceLayout=2\n",
       "GenICam ApplicationControlled"},
      {"header only", header, "DeviceSpecific DriverControlled"},
  };
  for (const auto& c : sound) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(startWith(c.content, true), c.started);
  }
  // Several files, such as the one with an unknown name, also hold a good InterfaceLayout=2 line,
  // so applying lines one by one would show as GenICam. 4294967298 is 2^32 + 2 and would pass as 2
  // if cut to 32 bits. The explicit length 19 keeps the zero byte: 17 characters, the zero and the
  // line end.
  const struct {
    const char* name;
    std::string content;
  } unsound[] = {
      {"another serial", "zqDeviceManager-settings 1 QD000001\nInterfaceLayout=2\n"},
      {"another format version", "zqDeviceManager-settings 2 QS000003\nInterfaceLayout=2\n"},
      {"no header", "InterfaceLayout=2\n"},
      {"empty", ""},
      {"no final line end", header + "InterfaceLayout=2"},
      {"carriage returns", "zqDeviceManager-settings 1 QS000003\r\nInterfaceLayout=2\r\n"},
      {"empty line", header + "\nInterfaceLayout=2\n"},
      {"unknown name after a good line", header + "InterfaceLayout=2\nWidth=640\n"},
      {"name twice", header + "InterfaceLayout=2\nInterfaceLayout=2\n"},
      {"text value", header + "InterfaceLayout=GenICam\n"},
      {"plus sign", header + "InterfaceLayout=+2\n"},
      {"space", header + "InterfaceLayout= 2\n"},
      {"trailing text", header + "InterfaceLayout=2x\n"},
      {"empty value", header + "InterfaceLayout=\n"},
      {"too large", header + "InterfaceLayout=4294967298\n"},
      {"value the device lacks", header + "InterfaceLayout=2\nAcquisitionStartStopBehaviour=7\n"},
      {"zero byte", header + std::string("InterfaceLayout=2\0\n", 19)},
      {"oversized", header + "InterfaceLayout=2\n" + std::string(5000, '#') + "\n"},
  };
  for (const auto& c : unsound) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(startWith(c.content, false), "DeviceSpecific DriverControlled");
  }
}

// Files that are no plain files are not followed or waited on.
TEST_F(KeptSettingsTest, OnlyRegularFilesAreRead) {
  const std::string target = folder_ + "/elsewhere";
  // The link's target is a sound file for this very serial, so following the link would show as
  // GenICam.
  writeText(target, "zqDeviceManager-settings 1 QS000003\nInterfaceLayout=2\n");
  // Plain function pointers are enough, as the lambdas capture nothing.
  struct Case {
    const char* name;
    bool (*make)(const std::string& file, const std::string& target);
  } cases[] = {
      {"symbolic link",
       [](const std::string& file, const std::string& target) {
         return symlink(target.c_str(), file.c_str()) == 0;
       }},
      {"folder",
       [](const std::string& file, const std::string&) { return fs::create_directory(file); }},
      {"FIFO",
       [](const std::string& file, const std::string&) { return mkfifo(file.c_str(), 0600) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = fileOf("QS000003");
    std::error_code ignored;
    // Clears what the previous case made, whatever its type. For a symbolic link this removes the
    // link and leaves the target; on the first pass there is nothing to remove.
    fs::remove_all(file, ignored);
    ASSERT_TRUE(c.make(file, target));
    ::testing::internal::CaptureStderr();
    // A plain blocking open of a FIFO waits for a writer. None ever comes here, so a reader that
    // did that would hang in this call.
    start();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("ignored"));
    EXPECT_EQ(text("QS000003", kLayout), "DeviceSpecific");
    managerClose();
  }
}

// A folder that cannot be written: the write takes effect in this process and
// one line says it is not kept.
TEST_F(KeptSettingsTest, UnwritableFolderLeavesTheWriteInEffect) {
  // A plain file stands where a parent folder is needed, so creating the folder fails even for
  // root, which permission bits would not stop.
  writeText(folder_ + "/plain", "");
  KeptSettings::setDirectory(folder_ + "/plain/state");
  start();
  ::testing::internal::CaptureStderr();
  write("QS000003", kLayout, zqtest::LayoutGenICam);
  // A second failing write, there to show that the complaint is not repeated: the count below
  // still allows one line.
  write("QS000003", kBehaviour, 1);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, AllOf(HasSubstr("QS000003"), HasSubstr("not kept"),
                            HasSubstr(folder_ + "/plain/state")));
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_EQ(text("QS000003", kLayout), "GenICam");
  EXPECT_EQ(text("QS000003", kBehaviour), "ApplicationControlled");
}

TEST_F(KeptSettingsTest, StateFolderFollowsTheEnvironment) {
  // The device's own variable wins, then XDG_STATE_HOME, then HOME. An empty value counts as unset
  // and a relative XDG path is passed over, so {null, "relative", "/s/home"} ends under
  // /s/home/.local/state.
  struct Case {
    const char* own;
    const char* xdgState;
    const char* home;
    const char* folder;  // empty: none
  } cases[] = {
      {"/s/own", "/s/xdg", "/s/home", "/s/own"},
      {nullptr, "/s/xdg", "/s/home", "/s/xdg/zqDeviceManager"},
      {"", "/s/xdg", "/s/home", "/s/xdg/zqDeviceManager"},
      {nullptr, "relative", "/s/home", "/s/home/.local/state/zqDeviceManager"},
      {nullptr, nullptr, "/s/home", "/s/home/.local/state/zqDeviceManager"},
      {nullptr, nullptr, nullptr, ""},
  };
  const char* names[] = {"ZQ_DEVICE_STATE_DIR", "XDG_STATE_HOME", "HOME"};
  // An optional tells a variable that was unset from one that was set but empty, so each can be
  // put back as it was.
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i) {
    if (const char* value = std::getenv(names[i])) saved[i] = value;
  }
  // An empty folder name lifts the override from reset(); otherwise the environment would not be
  // consulted.
  KeptSettings::setDirectory("");
  for (const Case& c : cases) {
    const char* values[] = {c.own, c.xdgState, c.home};
    for (int i = 0; i < 3; ++i) {
      values[i] != nullptr ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
    }
    EXPECT_EQ(KeptSettings::directory(), c.folder)
        << (c.own ? c.own : "-") << " " << (c.xdgState ? c.xdgState : "-");
  }
  // The environment belongs to the whole process, so later tests would see the last case's values
  // if these were not restored.
  for (int i = 0; i < 3; ++i) {
    saved[i] ? setenv(names[i], saved[i]->c_str(), 1) : unsetenv(names[i]);
  }
}

TEST_F(KeptSettingsTest, SerialNumbersNeverLeaveTheFolder) {
  KeptSettings odd("../a/b c");
  // Dots, slashes and spaces become percent codes: "../a/b c" turns into %2E%2E%2Fa%2Fb%20c, a
  // single file name with no way up.
  EXPECT_EQ(odd.path(), folder_ + "/%2E%2E%2Fa%2Fb%20c.settings");
  ASSERT_TRUE(odd.keep(kLayout, 2));
  // The callback decides whether a name and value are acceptable. Saying yes to everything leaves
  // only the file's own format to be checked.
  const auto values = odd.load([](const std::string&, int32_t) { return true; });
  EXPECT_EQ(values, (KeptSettings::Values{{kLayout, 2}}));
}

// Two processes keep the two settings of one device at the same time, each
// counting up: each finds its own last value still kept before it writes the
// next, and the file ends with the last value of each.
TEST_F(KeptSettingsTest, ConcurrentWritersKeepEachOthersUpdates) {
  constexpr int kWrites = 100;
  // From here both processes run the same lines; only the setting each one counts up differs.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  const std::string name = child == 0 ? kBehaviour : kLayout;
  // Made after the fork, so each process has an object of its own.
  KeptSettings settings("QS000003");
  const auto any = [](const std::string&, int32_t) { return true; };
  int lost = 0;
  for (int value = 1; value <= kWrites; ++value) {
    const KeptSettings::Values before = settings.load(any);
    // Before writing 5, a process must still find its own 4. If updates were not serialised, the
    // other one could write back a file it had read earlier and restore the 3. The first round has
    // nothing to compare.
    if (value > 1 && (before.count(name) == 0 || before.at(name) != value - 1)) ++lost;
    if (!settings.keep(name, value)) ++lost;
  }
  // The child reports through its exit code, as its test results would not reach the parent. _exit
  // skips the test runner's cleanup, which belongs to the parent.
  if (child == 0) _exit(lost == 0 ? 0 : 1);
  int status = 0;
  // The child must have finished before the final load, or its last values might not be there yet.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(lost, 0);
  const auto values = settings.load(any);
  EXPECT_EQ(values, (KeptSettings::Values{{kLayout, kWrites}, {kBehaviour, kWrites}}));
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    files.push_back(entry.path().filename());
  }
  std::sort(files.begin(), files.end());
  // The lock file stays, but no temporary file may be left after 200 updates.
  EXPECT_EQ(files, (std::vector<std::string>{"QS000003.settings", "settings.lock"}));
}

// Device lists write the settings of every device they show: an unchanged
// value leaves the file alone (a full disk has nothing to refuse), and a
// changed one clears the temporary files that killed writers left behind.
TEST_F(KeptSettingsTest, WritesOnlyWhatChangedAndClearsWhatKilledWritersLeft) {
  // The inode number tells whether the path still leads to the same file, which equal contents
  // could not show. A missing file gives 0.
  const auto inode = [](const fs::path& file) {
    struct stat status {};
    return stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
  };
  KeptSettings settings("QS000003");
  ASSERT_TRUE(settings.keep(kLayout, 2));
  const fs::path file = fileOf("QS000003");
  const ino_t first = inode(file);
  // Leftovers end in ".settings." and exactly six letters or digits, and those of another serial
  // count too. The names in the next list miss the pattern by length or by what follows, so they
  // must survive.
  const std::vector<std::string> stale = {"QS000003.settings.Ab12yZ", "QD000001.settings.000000"};
  const std::vector<std::string> others = {"QS000003.settings.keep", "QS000003.settings.Ab12y",
                                           "notes.settings.Ab12yZ.txt"};
  for (const std::string& name : stale) writeText(folder_ + "/" + name, "half");
  for (const std::string& name : others) writeText(folder_ + "/" + name, "mine");

  ASSERT_TRUE(settings.keep(kLayout, 2));
  EXPECT_EQ(inode(file), first) << "rewritten";
  // Cleaning up is part of a real write, so a call that changes nothing leaves the leftovers too.
  for (const std::string& name : stale) EXPECT_TRUE(fs::exists(folder_ + "/" + name)) << name;

  ASSERT_TRUE(settings.keep(kLayout, 3));
  // A changed value puts a different file at the path instead of editing the old one in place.
  EXPECT_NE(inode(file), first);
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(folder_ + "/" + name)) << name;
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(folder_ + "/" + name)) << name;
  EXPECT_EQ(readText(file), "zqDeviceManager-settings 1 QS000003\nInterfaceLayout=3\n");
}

}  // namespace
