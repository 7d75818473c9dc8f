/*
 * Takes camera images from a caller, shows them in an optional window and can save the newest one
 * as a PNG file. windowCreate reads the environment once and so fixes whether there is a window
 * and how often images are copied. After that, displaySetImage only borrows the caller's pixels,
 * and displayUpdate copies them into the mailbox, from which the window's own thread takes frames.
 * windowDestroy stops that thread first and then writes the PNG file from the mailbox.
 */
#include "zqDisplay.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "display/FrameMailbox.h"
#include "display/ImageConversion.h"
#include "display/PngFile.h"
#include "display/WindowThread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Which images displayUpdate copies: the capture thread pays only for what is shown or saved.
enum class Copying {
  None,            // no window, no PNG file
  EveryImage,      // the PNG file holds the image received last
  OncePerRefresh,  // when the window has taken the copy before, or missed it for a refresh
};

}  // namespace

struct ZQDisplay {
  zqdisplay::FrameMailbox mailbox;
  // Set by displaySetImage, dropped by displayUpdate: the caller's pixels are borrowed only
  // in between.
  zqdisplay::SourceImage image;
  Copying copying = Copying::None;
  std::chrono::nanoseconds refreshInterval{0};
  Clock::time_point lastCopy;
};

struct ZQWindow {
  ZQDisplay display;
  // Declared after display so that it is destroyed first: its thread reads display.mailbox until
  // it is joined.
  std::unique_ptr<zqdisplay::WindowThread> screen;  // null without a screen
  std::string pngPath;
};

namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool wantsWindow() {
  // Unset, empty and "0" all leave the window allowed; any other text, even "false", turns it off.
  const std::string noWindow = environmentValue("ZQ_DISPLAY_NO_WINDOW");
  if (!noWindow.empty() && noWindow != "0") return false;
  return !environmentValue("DISPLAY").empty();
}

bool wantsCopy(ZQDisplay& display) {
  switch (display.copying) {
    case Copying::None:
      return false;
    case Copying::EveryImage:
      return true;
    case Copying::OncePerRefresh:
      break;
  }
  // With a 16 ms interval and a frame still waiting, an image 5 ms after the last copy is skipped,
  // while one at 16 ms is copied because the comparison is strict. Once the window has taken the
  // frame, the interval no longer matters.
  const Clock::time_point now = Clock::now();
  if (display.mailbox.isWaiting() && now - display.lastCopy < display.refreshInterval) {
    return false;
  }
  display.lastCopy = now;
  return true;
}

void savePng(const ZQDisplay& display, const std::string& path) {
  const zqdisplay::Frame& frame = display.mailbox.newest();
  if (frame.empty()) {
    std::fprintf(stderr, "zqDisplay: no image was displayed, so %s was not written\n",
                 path.c_str());
    return;
  }
  const std::string error = zqdisplay::writePng(frame, path);
  if (!error.empty())
    std::fprintf(stderr, "zqDisplay: cannot write %s: %s\n", path.c_str(), error.c_str());
}

}  // namespace

ZQWindow* windowCreate(const char* title) {
  try {
    auto window = std::make_unique<ZQWindow>();
    window->pngPath = environmentValue("ZQ_DISPLAY_PNG");
    ZQDisplay& display = window->display;
    if (wantsWindow()) {
      window->screen =
          zqdisplay::WindowThread::open(title == nullptr ? "" : title, display.mailbox);
    }
    // The file takes precedence even when a window is open: skipping images per refresh could
    // leave an older one as the last saved.
    if (!window->pngPath.empty()) {
      display.copying = Copying::EveryImage;
    } else if (window->screen) {
      display.copying = Copying::OncePerRefresh;
      display.refreshInterval = window->screen->refreshInterval();
    }
    return window.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int32_t windowShow(ZQWindow* window) {
  if (window == nullptr) return ZQ_DISPLAY_REFUSED;
  if (window->screen) window->screen->show();
  return ZQ_DISPLAY_OK;
}

ZQDisplay* windowGetDisplay(ZQWindow* window) {
  // Points into the window object, so it is valid only until windowDestroy.
  return window == nullptr ? nullptr : &window->display;
}

int32_t windowDestroy(ZQWindow* window) {
  if (window == nullptr) return ZQ_DISPLAY_REFUSED;
  std::unique_ptr<ZQWindow> owned(window);
  // Joins the window thread, so nothing else consumes the mailbox while savePng reads its newest
  // frame.
  owned->screen.reset();
  if (owned->pngPath.empty()) return ZQ_DISPLAY_OK;
  // A failed save is only told on standard error; the window is gone either way, so the result
  // stays OK.
  try {
    savePng(owned->display, owned->pngPath);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zqDisplay: out of memory writing %s\n", owned->pngPath.c_str());
  }
  return ZQ_DISPLAY_OK;
}

int32_t displayCanShowFormat(uint32_t pixelFormat, int32_t* displayFormat, int32_t* formatDetail) {
  const zqdisplay::FormatInfo* format = zqdisplay::findPixelFormat(pixelFormat);
  if (format == nullptr || displayFormat == nullptr || formatDetail == nullptr) return 0;
  *displayFormat = static_cast<int32_t>(format->displayFormat);
  *formatDetail = static_cast<int32_t>(format->conversion);
  return 1;
}

int32_t displaySetImage(ZQDisplay* display, const void* const* planes, int32_t planeCount,
                        int32_t displayFormat, uint32_t width, uint32_t height,
                        int32_t formatDetail, uint32_t linePitch) {
  if (display == nullptr) return ZQ_DISPLAY_REFUSED;
  // A refused image still replaces the one set before, which the caller has given up.
  display->image = {};
  if (planes == nullptr || planeCount != 1) return ZQ_DISPLAY_REFUSED;
  const zqdisplay::SourceImage image{static_cast<const uint8_t*>(*planes), width, height, linePitch,
                                     zqdisplay::findDisplayFormat(displayFormat, formatDetail)};
  if (!zqdisplay::isShowable(image)) return ZQ_DISPLAY_REFUSED;
  display->image = image;
  return ZQ_DISPLAY_OK;
}

int32_t displayUpdate(ZQDisplay* display) {
  if (display == nullptr) return ZQ_DISPLAY_REFUSED;
  // Without a new image the window already shows the newest one it was given.
  if (display->image.pixels == nullptr) return ZQ_DISPLAY_OK;
  // Cleared before the copy decision, so the borrowed pointer is dropped even when the image is
  // skipped or the copy fails.
  const zqdisplay::SourceImage image = std::exchange(display->image, {});
  if (!wantsCopy(*display)) return ZQ_DISPLAY_OK;
  try {
    // Running out of memory here returns before publish, so a partly filled frame is not handed
    // over.
    display->mailbox.back().copyFrom(image);
  } catch (const std::bad_alloc&) {
    return ZQ_DISPLAY_REFUSED;
  }
  display->mailbox.publish();
  return ZQ_DISPLAY_OK;
}
