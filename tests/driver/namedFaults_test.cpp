// What the driver says on standard error about the files and serial numbers
// it cannot use: one line each, naming the file and the true cause, with
// control characters from names escaped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "device/KeptSettings.h"
#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

namespace fs = std::filesystem;
using zq::KeptSettings;

// Each case of one table sets up a faulty file or folder, runs an init or a kept-settings call
// with standard error captured, and returns what was said. The loop then wants the expected text,
// a single line and no raw escape byte. The fixture supplies a temporary folder, whose path is
// part of several expected texts, and afterwards closes the manager, clears the environment
// variable and removes the folder.
class NamedFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    zqtest::reset();
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/zq-named-faults-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    managerClose();
    unsetenv("ZQ_RECORDED_CONTAINERS");
    zqtest::reset();
    fs::remove_all(folder_);
  }

  fs::path folder_;
};

// What managerInit says about a recorded-container path.
std::string initWithRecording(const fs::path& path) {
  // With no devices configured, the recording is what is left for init to report on. Both this and
  // the variable must be set before managerInit.
  zqtest::configureDevices({});
  setenv("ZQ_RECORDED_CONTAINERS", path.c_str(), 1);
  ZQHandle manager = -1;
  testing::internal::CaptureStderr();
  managerInit(&manager);
  return testing::internal::GetCapturedStderr();
}

// What reading the kept settings of `serial` says.
std::string loadSettings(const std::string& serial) {
  testing::internal::CaptureStderr();
  // Every value is accepted, so a complaint can only be about the file itself.
  KeptSettings(serial).load([](const std::string&, int32_t) { return true; });
  return testing::internal::GetCapturedStderr();
}

TEST_F(NamedFaults, EachFaultIsOneLineWithItsCauseAndEscapedNames) {
  // A line end becomes \n, the escape byte \x1B, and a backslash is doubled so that escaped text
  // cannot be mistaken for a literal one.
  const std::string odd = "a\nb\x1B[2J\\.bin", oddShown = "a\\nb\\x1B[2J\\\\.bin";
  const struct {
    const char* name;
    std::function<std::string(const fs::path& folder)> run;
    std::string said;
  } cases[] = {
      {"recorded file name with control characters",
       [&](const fs::path& folder) {
         fs::create_directory(folder / "rec");
         mkfifo((folder / "rec" / odd).c_str(), 0600);
         // This file holds no container either, yet all the output must still fit on one line.
         std::ofstream(folder / "rec" / "b.bin") << "not GenDC";
         return initWithRecording(folder / "rec");
       },
       "left out: \"" + (folder_ / "rec").string() + "/" + oddShown + "\" is a FIFO"},
      {"broken symbolic link in a container folder",
       [](const fs::path& folder) {
         fs::create_directory(folder / "rec");
         // The link target is relative, and the message must quote it as it stands in the link.
         fs::create_symlink("gone.bin", folder / "rec" / "a.bin");
         std::ofstream(folder / "rec" / "b.bin") << "not GenDC";
         return initWithRecording(folder / "rec");
       },
       "left out: \"" + (folder_ / "rec" / "a.bin").string() +
           "\" is a broken symbolic link: \"gone.bin\" does not exist"},
      {"kept-settings file that is a symbolic link",
       [](const fs::path& folder) {
         KeptSettings::setDirectory(folder);
         std::ofstream(folder / "elsewhere") << "zqDeviceManager-settings 1 QS000003\n";
         fs::create_symlink(folder / "elsewhere", folder / "QS000003.settings");
         return loadSettings("QS000003");
       },
       "are ignored: it is a symbolic link, which is refused"},
      {"kept settings of a serial number with control characters",
       [](const fs::path& folder) {
         KeptSettings::setDirectory(folder);
         // The bell character \a is byte 7, so it must be shown as \x07.
         const std::string serial = "Q\x1B]0;owned\a\n";
         std::ofstream(KeptSettings(serial).path()) << "garbage\n";
         return loadSettings(serial);
       },
       "the kept settings of Q\\x1B]0;owned\\x07\\n in "},
      {"state folder that is a file",
       [](const fs::path& folder) {
         std::ofstream(folder / "state") << "";
         KeptSettings::setDirectory(folder / "state");
         testing::internal::CaptureStderr();
         KeptSettings("QS000003").keep("InterfaceLayout", 2);
         return testing::internal::GetCapturedStderr();
       },
       "(folder \"" + (folder_ / "state").string() + "\"): \"" + (folder_ / "state").string() +
           "\" is a file, not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zqtest::reset();
    // The folder is emptied by making it anew under the same path, since the expected texts were
    // built from that path before the loop.
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    const std::string said = c.run(folder_);
    managerClose();
    EXPECT_THAT(said, testing::HasSubstr(c.said));
    // The first line end must be the last character. For empty output both sides are npos and this
    // would pass, so it is the check above that catches silence.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_EQ(said.find('\x1B'), std::string::npos) << said;
  }
}

}  // namespace
