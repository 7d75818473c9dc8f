#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/ImagePart.h"
#include "zqDisplay.h"

// The window that shows image parts, open for the lifetime of the object.
class DisplayWindow {
 public:
  // Creates the window titled `title` and shows it. Throws nothing; main thread.
  explicit DisplayWindow(const std::string& title);
  // Destroys the window. Throws nothing; main thread, once no image is being shown.
  ~DisplayWindow();

  DisplayWindow(const DisplayWindow&) = delete;
  DisplayWindow& operator=(const DisplayWindow&) = delete;

  // The drawing target of the window. Throws nothing; any thread.
  ZQDisplay* display() const { return display_; }

 private:
  ZQWindow* window_;
  ZQDisplay* display_;
};

// Asks the display whether it can show `pixelFormat` (GenDC/PFNC code) and, if it can and there
// are pixels, hands the image to the window and repaints it. Nothing is handed over unless the
// outcome is Shown. The pixels are not used after the call. Throws nothing; the capture thread,
// while `window` exists.
ImagePartOutcome showImagePart(DisplayWindow& window, const std::optional<ImagePixels>& pixels,
                               uint32_t pixelFormat, uint32_t width, uint32_t height);
