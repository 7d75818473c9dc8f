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
  EXPECT_THAT(
      recordingDisplay().calls,
      ElementsAre("windowCreate(zqPALVIX_acquire sample, Device GX000042)", "windowShow(window)",
                  "windowGetDisplay(window)", "windowDestroy(window)"));
}

struct AcceptedCase {
  const char* name;
  std::optional<RecordingDisplay::FormatCodes> leftByQuery;
  int32_t passedDisplayFormat;
  int32_t passedFormatDetail;
};

void PrintTo(const AcceptedCase& test, std::ostream* os) { *os << test.name; }

class ShowImagePartAcceptedTest : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(ShowImagePartAcceptedTest, HandsTheImageOverWithTheQueriedCodesThenUpdates) {
  resetRecordingDisplay();
  DisplayWindow window("title");
  RecordingDisplay& display = resetRecordingDisplay();
  display.leftByQuery = GetParam().leftByQuery;
  const std::vector<uint8_t> pixels(700 * 480);
  const std::string passedCodes = std::to_string(GetParam().passedDisplayFormat) + ", 640, 480, " +
                                  std::to_string(GetParam().passedFormatDetail);

  EXPECT_TRUE(showImagePart(window, pixels.data(), kMono8, 640, 480, 700));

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

TEST(ShowImagePartTest, RefusedFormatMakesNoFurtherCall) {
  resetRecordingDisplay();
  DisplayWindow window("title");
  RecordingDisplay& display = resetRecordingDisplay();
  display.acceptsFormat = false;
  display.leftByQuery = RecordingDisplay::FormatCodes{7, 3};
  const uint8_t pixel = 0;

  EXPECT_FALSE(showImagePart(window, &pixel, 0x01080116, 1, 1, 1));

  EXPECT_THAT(recordingDisplay().calls, ElementsAre("displayCanShowFormat(0x01080116, 14, 0)"));
}

}  // namespace
