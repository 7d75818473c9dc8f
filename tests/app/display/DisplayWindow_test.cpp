/*
 * Checks DisplayWindow and showImagePart by the library calls they make, which a fake display
 * writes down as text. The tests clear the one shared recorder, act, then compare the whole call
 * list, so a missing, extra or reordered call fails. Tests of showImagePart clear it a second time
 * once the window exists, which drops the calls made while opening it.
 */
#include "app/DisplayWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/app/display/RecordingDisplay.h"

namespace {

using ::testing::ElementsAre;

constexpr uint32_t kMono8 = 0x01080001;

TEST(DisplayWindowTest, CreatesShowsAndDestroysTheWindowInOrder) {
  resetRecordingDisplay();
  {
    DisplayWindow window("zqPALVIX_acquire sample, Device GX000042");
    EXPECT_NE(window.display(), nullptr);
  }
  // Compared only after the inner scope has closed, since windowDestroy is recorded when the
  // window leaves it.
  EXPECT_THAT(
      recordingDisplay().calls,
      ElementsAre("windowCreate(zqPALVIX_acquire sample, Device GX000042)", "windowShow(window)",
                  "windowGetDisplay(window)", "windowDestroy(window)"));
}

struct AcceptedCase {
  const char* name;
  // Codes the fake query writes back; nothing keeps the 14 and 0 that showImagePart passes in.
  std::optional<RecordingDisplay::FormatCodes> leftByQuery;
  int32_t passedDisplayFormat;
  int32_t passedFormatDetail;
};

void PrintTo(const AcceptedCase& test, std::ostream* os) { *os << test.name; }

class ShowImagePartAcceptedTest : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(ShowImagePartAcceptedTest, HandsTheImageOverWithTheQueriedCodesThenUpdates) {
  resetRecordingDisplay();
  DisplayWindow window("title");
  // The recorder is reassigned in place, so the window made above stays usable while its opening
  // calls vanish from the list.
  RecordingDisplay& display = resetRecordingDisplay();
  display.leftByQuery = GetParam().leftByQuery;
  // Lines are 700 bytes apart but 640 pixels wide, so passing the width as the pitch would show in
  // the recorded text.
  const std::vector<uint8_t> pixels(700 * 480);
  // The two codes stand on either side of the size: 7 and 3 give "7, 640, 480, 3".
  const std::string passedCodes = std::to_string(GetParam().passedDisplayFormat) + ", 640, 480, " +
                                  std::to_string(GetParam().passedFormatDetail);

  EXPECT_EQ(showImagePart(window, ImagePixels{pixels.data(), 700}, kMono8, 640, 480),
            ImagePartOutcome::Shown);

  EXPECT_THAT(recordingDisplay().calls,
              ElementsAre("displayCanShowFormat(0x01080001, 14, 0)",
                          "displaySetImage(display, " + addressText(pixels.data()) + ", 1, " +
                              passedCodes + ", 700)",
                          "displayUpdate(display)"));
}

INSTANTIATE_TEST_SUITE_P(Codes, ShowImagePartAcceptedTest,
                         ::testing::Values(AcceptedCase{"QueryChangesThem",
                                                        RecordingDisplay::FormatCodes{7, 3}, 7, 3},
                                           AcceptedCase{"QueryLeavesThem", std::nullopt, 14, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing is handed over: the query is the only call, and the format's verdict comes before
// the missing pixels.
TEST(ShowImagePartTest, QueryAloneWhenNothingIsHandedOver) {
  const uint8_t pixel = 0;
  struct Case {
    const char* name;
    bool acceptsFormat;
    std::optional<ImagePixels> pixels;
    ImagePartOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"refused format", false, ImagePixels{&pixel, 1}, ImagePartOutcome::UnsupportedFormat},
      {"refused format, no pixels", false, std::nullopt, ImagePartOutcome::UnsupportedFormat},
      {"accepted format, no pixels", true, std::nullopt, ImagePartOutcome::NoPixels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetRecordingDisplay();
    DisplayWindow window("title");
    RecordingDisplay& display = resetRecordingDisplay();
    display.acceptsFormat = c.acceptsFormat;
    // These codes differ from 14 and 0, yet the expected text keeps those, because the recorder
    // writes the call down before it changes them.
    display.leftByQuery = RecordingDisplay::FormatCodes{7, 3};

    EXPECT_EQ(showImagePart(window, c.pixels, 0x01080116, 1, 1), c.outcome);

    EXPECT_THAT(recordingDisplay().calls, ElementsAre("displayCanShowFormat(0x01080116, 14, 0)"));
  }
}

}  // namespace
