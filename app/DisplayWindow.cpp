/*
 * Opens a native window for the object's lifetime and passes single-plane images to its display,
 * after asking whether their format can be shown.
 */
#include "app/DisplayWindow.h"

namespace {

// What the display's format query starts from; it may leave them as they are.
constexpr int32_t kPresetDisplayFormat = 14;
constexpr int32_t kPresetFormatDetail = 0;
constexpr int32_t kPlaneCount = 1;

}  // namespace

DisplayWindow::DisplayWindow(const std::string& title)
    : window_(windowCreate(title.c_str())), display_(nullptr) {
  windowShow(window_);
  display_ = windowGetDisplay(window_);
}

DisplayWindow::~DisplayWindow() {
  windowDestroy(window_);
  window_ = nullptr;
}

ImagePartOutcome showImagePart(DisplayWindow& window, const std::optional<ImagePixels>& pixels,
                               uint32_t pixelFormat, uint32_t width, uint32_t height) {
  int32_t displayFormat = kPresetDisplayFormat;
  int32_t formatDetail = kPresetFormatDetail;
  // Comes before the pixel test, so an unsupported format is reported even for a part without
  // pixels. The query may replace both presets, which are then handed to displaySetImage.
  if (displayCanShowFormat(pixelFormat, &displayFormat, &formatDetail) == 0) {
    return ImagePartOutcome::UnsupportedFormat;
  }
  if (!pixels) return ImagePartOutcome::NoPixels;
  // The display takes an array of plane pointers; with one plane, the address of this local serves
  // as that array.
  const void* firstPixel = pixels->first;
  displaySetImage(window.display(), &firstPixel, kPlaneCount, displayFormat, width, height,
                  formatDetail, pixels->linePitch);
  displayUpdate(window.display());
  return ImagePartOutcome::Shown;
}
