/*
 * Runs the console device selection against virtual cameras and checks what the user would see,
 * which device comes back and how much input was read. A test describes its cameras with start,
 * then calls prompt, which feeds scripted input to promptForDevice and packs the outcome into a
 * Dialogue. Device state is read back through manager_ afterwards, because listing devices also
 * changes their settings. The support check is tested directly as well as through the list it
 * filters.
 */
#include "app/DeviceSelection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zqDeviceManagerTestControl.h>

#include <string>
#include <vector>

#include "tests/acquire/VirtualDeviceFixture.h"
#include "tests/app/ConsoleCapture.h"

namespace {

using app_test::ConsoleCapture;
using testing::ElementsAre;
using testing::ElementsAreArray;
using zqPALVIX::acquire::Device;
using zqPALVIX::acquire::TAcquisitionStartStopBehaviour;
using zqPALVIX::acquire::TDeviceInterfaceLayout;

// No line break follows the prompt and the typed answer is not part of the captured output, so the
// confirmation or refusal lands on this same line. Tests therefore expect kPrompt plus that text
// as one string.
const std::string kPrompt =
    "Please enter the number in front of the listed device followed by [ENTER] to open it: ";
// The end of a listed device's line, from the comma after its family, once the list has switched
// both settings.
const std::string kSwitched =
    ", interface layout: GenICam, acquisition start/stop behaviour: ApplicationControlled)";

// A GenDC camera that starts in the device-specific layout, as most do.
zqtest::DeviceDescription camera(const std::string& serial,
                                 std::vector<int32_t> layouts = {zqtest::LayoutDeviceSpecific,
                                                                 zqtest::LayoutGenICam}) {
  zqtest::DeviceDescription description = zqPALVIX::acquire::testing::genDCCamera(serial);
  description.interfaceLayouts = std::move(layouts);
  // The first layout offered is the one the camera starts in. An empty list needs its own branch,
  // since front() on an empty vector is undefined.
  description.interfaceLayout = description.interfaceLayouts.empty()
                                    ? zqtest::LayoutDeviceSpecific
                                    : description.interfaceLayouts.front();
  return description;
}

// What one prompt left behind. chosen is null when nothing was selected and is otherwise compared
// by address with the manager's device; nextInputLine is the first line the selection left unread.
struct Dialogue {
  std::vector<std::string> lines;
  Device* chosen = nullptr;
  std::string nextInputLine;
};

class DeviceSelectionTest : public zqPALVIX::acquire::testing::VirtualDevices {
 protected:
  // The console capture has to exist before promptForDevice runs, so that the call reads the
  // scripted input. The next input line is fetched only after the call, which makes it show how
  // much the call consumed.
  Dialogue prompt(const std::string& input, bool silent = false, bool forceGenICamLayout = true,
                  SupportedDeviceCheck check = isDeviceSupported) {
    ConsoleCapture console(input);
    Dialogue dialogue;
    dialogue.chosen = promptForDevice(*manager_, check, silent, forceGenICamLayout);
    dialogue.lines = console.outputLines();
    dialogue.nextInputLine = console.nextInputLine();
    return dialogue;
  }

  // Devices 0 and 2 can run the GenICam layout, device 1 has no layout at all.
  void startWithGap() { start({camera("QA000000"), camera("QA000001", {}), camera("QA000002")}); }
};

// The answer "0" is offered but must still be waiting afterwards: with nothing to choose from, no
// input may be taken.
TEST_F(DeviceSelectionTest, WithoutDevicesOnlySaysSoAndReadsNothing) {
  start({});
  const Dialogue dialogue = prompt("0\n");
  EXPECT_THAT(dialogue.lines, ElementsAre("No compliant device found!"));
  EXPECT_EQ(dialogue.chosen, nullptr);
  EXPECT_EQ(dialogue.nextInputLine, "0");
}

// The number in brackets is the manager's device number, not the position in the list: device 1 is
// left out and the second line still says [2].
TEST_F(DeviceSelectionTest, ListsSupportedDevicesUnderTheirOwnNumbers) {
  startWithGap();
  const Dialogue dialogue = prompt("2\n");
  EXPECT_THAT(dialogue.lines, ElementsAre("[0]: QA000000 (Test GenDC camera, Test" + kSwitched,
                                          "[2]: QA000002 (Test GenDC camera, Test" + kSwitched, "",
                                          kPrompt + "Using device number 2."));
  EXPECT_EQ(dialogue.chosen, manager_->getDevice(2));
}

// The answer's whole line is consumed, whatever it holds, so that the wait for ENTER that follows
// a selection waits for the next line.
TEST_F(DeviceSelectionTest, AnswersSelectByNumberAndConsumeTheirLine) {
  struct Case {
    const char* input;
    int chosen;  // -1: none
    const char* lastLine;
  };
  // Device 1 exists but is not listed, so it is refused just like 7, which does not exist. Text
  // without a leading number counts as 0, and "2 and more" as 2. The value 99999999999 does not
  // fit in 32 bits and must be refused, not wrapped to some device number.
  const Case cases[] = {
      {"2\nnext\n", 2, "Using device number 2."},
      {"1\nnext\n", -1, "Invalid selection!"},
      {"7\nnext\n", -1, "Invalid selection!"},
      {"abc\nnext\n", 0, "Using device number 0."},
      {"2 and more\nnext\n", 2, "Using device number 2."},
      {"-1\nnext\n", -1, "Invalid selection!"},
      {"99999999999\nnext\n", -1, "Invalid selection!"},
  };
  startWithGap();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Dialogue dialogue = prompt(c.input);
    ASSERT_FALSE(dialogue.lines.empty());
    EXPECT_EQ(dialogue.lines.back(), kPrompt + c.lastLine);
    EXPECT_EQ(dialogue.chosen, c.chosen < 0 ? nullptr : manager_->getDevice(c.chosen));
    EXPECT_EQ(dialogue.nextInputLine, "next");
  }
}

// Silence drops only the confirmation; the list and the prompt are still written, so the last line
// is the bare prompt.
TEST_F(DeviceSelectionTest, SilentSelectionWritesNoConfirmation) {
  startWithGap();
  const Dialogue dialogue = prompt("0\n", true);
  EXPECT_EQ(dialogue.lines.back(), kPrompt);
  EXPECT_EQ(dialogue.chosen, manager_->getDevice(0));
}

// Every listed device is switched, not only the chosen one; the layout only when asked to.
class LayoutSwitchTest : public DeviceSelectionTest, public testing::WithParamInterface<bool> {};

// The answer 9 names neither device, so the changes checked below cannot come from choosing one.
// Without force the layout stays DeviceSpecific, while the start/stop behaviour is switched in
// both runs.
TEST_P(LayoutSwitchTest, SwitchesEveryListedDeviceWherePossible) {
  const bool force = GetParam();
  start({camera("QA000000"), camera("QA000001")});
  const Dialogue dialogue = prompt("9\n", false, force);
  const std::string layoutText = force ? "GenICam" : "DeviceSpecific";
  EXPECT_EQ(dialogue.lines[1],
            "[1]: QA000001 (Test GenDC camera, Test, interface layout: " + layoutText +
                ", acquisition start/stop behaviour: ApplicationControlled)");
  for (uint32_t number : {0u, 1u}) {
    const Device& device = *manager_->getDevice(number);
    EXPECT_EQ(device.InterfaceLayout.read(),
              force ? TDeviceInterfaceLayout::GenICam : TDeviceInterfaceLayout::DeviceSpecific);
    EXPECT_EQ(device.AcquisitionStartStopBehaviour.read(),
              TAcquisitionStartStopBehaviour::ApplicationControlled);
  }
}

INSTANTIATE_TEST_SUITE_P(ForcedOrNot, LayoutSwitchTest, testing::Bool());

// Forcing the layout is on by default here, yet both settings keep their starting values because
// the device is held elsewhere. It can still be chosen, so a caller must expect opening it to
// fail.
TEST_F(DeviceSelectionTest, DeviceInUseElsewhereIsMarkedLeftAloneAndSelectable) {
  start({camera("QA000000")});
  zqtest::setInUseElsewhere("QA000000", true);
  const Dialogue dialogue = prompt("0\n");
  EXPECT_EQ(dialogue.lines[0],
            "[0]: QA000000 (Test GenDC camera, Test, interface layout: DeviceSpecific, acquisition "
            "start/stop behaviour: DriverControlled, !!!ALREADY IN USE!!!)");
  EXPECT_EQ(dialogue.chosen, manager_->getDevice(0));
}

// No prompt appears, the answer stays unread and device 0 keeps DriverControlled: this listing
// changes nothing.
TEST_F(DeviceSelectionTest, WithoutSupportedDevicesListsAllForInformationOnly) {
  start({camera("QA000000", {zqtest::LayoutDeviceSpecific}), camera("QA000001", {})});
  const Dialogue dialogue = prompt("0\n");
  EXPECT_THAT(
      dialogue.lines,
      ElementsAre("2 devices have been detected:", "  [0]: QA000000 (Test GenDC camera, Test)",
                  "  [1]: QA000001 (Test GenDC camera, Test)",
                  "However none of these devices seems to be supported by this sample.", ""));
  EXPECT_EQ(dialogue.chosen, nullptr);
  EXPECT_EQ(dialogue.nextInputLine, "0");
  EXPECT_EQ(manager_->getDevice(0)->AcquisitionStartStopBehaviour.read(),
            TAcquisitionStartStopBehaviour::DriverControlled);
}

// A null check turns filtering off. Device 1 offers no layouts, so its line has no layout text,
// but its start/stop behaviour is switched all the same.
TEST_F(DeviceSelectionTest, WithoutCheckEveryDeviceIsSelectable) {
  startWithGap();
  const Dialogue dialogue = prompt("1\n", false, true, nullptr);
  EXPECT_EQ(dialogue.lines[1],
            "[1]: QA000001 (Test GenDC camera, Test, acquisition start/stop behaviour: "
            "ApplicationControlled)");
  EXPECT_EQ(dialogue.chosen, manager_->getDevice(1));
}

// What counts is the layouts on offer, not the current one: QA000000 starts in DeviceSpecific and
// is supported. A device without any layouts gives false.
TEST_F(DeviceSelectionTest, SupportedMeansTheLayoutDictionaryOffersGenICam) {
  start({camera("QA000000"), camera("QA000001", {zqtest::LayoutGenICam}),
         camera("QA000002", {zqtest::LayoutDeviceSpecific}), camera("QA000003", {})});
  const std::vector<bool> expected = {true, true, false, false};
  std::vector<bool> supported;
  for (uint32_t number = 0; number < 4; ++number) {
    supported.push_back(isDeviceSupported(*manager_->getDevice(number)));
  }
  EXPECT_THAT(supported, ElementsAreArray(expected));
}

// A serial number, product or family may hold any byte: none reaches the console raw, and
// ordinary ones are shown as they are.
TEST_F(DeviceSelectionTest, DeviceTextsAreShownWithControlCharactersEscaped) {
  // A newline becomes \n, other control bytes and those above ASCII become \x with two upper-case
  // hex digits. A backslash is doubled, so a serial that really contains one cannot be mistaken
  // for an escape.
  const struct {
    std::string serial;
    std::string shown;
  } cases[] = {
      {"QA-000_1.x", "QA-000_1.x"},
      {"QA\n1", "QA\\n1"},
      {"QA\x1B[2J\a\x7F", "QA\\x1B[2J\\x07\\x7F"},
      {"QA\\1\xC3\x84", "QA\\\\1\\xC3\\x84"},
  };
  std::vector<zqtest::DeviceDescription> devices;
  for (const auto& c : cases) {
    devices.push_back(camera(c.serial));
    devices.back().product = "Cam\r\x1B]0;x\a";
  }
  start(devices);
  const Dialogue dialogue = prompt("3\n");
  // Four device lines, an empty line and the prompt line make six. A raw newline from the second
  // serial would split its line and raise the count.
  ASSERT_EQ(dialogue.lines.size(), std::size(cases) + 2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].shown);
    EXPECT_EQ(dialogue.lines[i], "[" + std::to_string(i) + "]: " + cases[i].shown +
                                     " (Cam\\x0D\\x1B]0;x\\x07, Test" + kSwitched);
    EXPECT_EQ(serialOf(*manager_->getDevice(static_cast<uint32_t>(i))), cases[i].shown);
  }
}

}  // namespace
