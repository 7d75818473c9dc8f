// The Xvfb screen of the window tests: screenshots through ImageMagick's import, and top-level
// windows as a window manager would see them. Include after every other header: Xlib's macros
// (None, Status, ...) would clash with names in them.
#ifndef VARNHOLT_TESTS_SCREEN_H
#define VARNHOLT_TESTS_SCREEN_H

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace display_test {

struct Rgb {
  int r, g, b;
};

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  Rgb at(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// The whole X screen, read as binary PPM; empty when import fails.
inline Screenshot takeScreenshot(const std::string& display) {
  const std::string command = "import -display " + display + " -window root -depth 8 ppm:-";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  pclose(pipe);
  std::istringstream header(
      std::string(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64)));
  std::string magic;
  int maxValue = 0;
  Screenshot shot;
  header >> magic >> shot.width >> shot.height >> maxValue;
  const size_t pixelBytes = static_cast<size_t>(shot.width) * shot.height * 3;
  const size_t headerBytes = static_cast<size_t>(header.tellg()) + 1;
  if (magic != "P6" || maxValue != 255 || bytes.size() < headerBytes + pixelBytes) return {};
  shot.rgb.assign(bytes.begin() + headerBytes, bytes.begin() + headerBytes + pixelBytes);
  return shot;
}

// A rectangle of the screen in screen coordinates.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// The part of `shot` inside `area`, clipped to the screen.
inline Screenshot crop(const Screenshot& shot, const Area& area) {
  const int left = std::max(0, area.x), top = std::max(0, area.y);
  const int right = std::min(shot.width, area.x + area.width);
  const int bottom = std::min(shot.height, area.y + area.height);
  Screenshot part;
  if (right <= left || bottom <= top) return part;
  part.width = right - left;
  part.height = bottom - top;
  for (int y = top; y < bottom; ++y) {
    const auto line = shot.rgb.begin() + (static_cast<size_t>(y) * shot.width + left) * 3;
    part.rgb.insert(part.rgb.end(), line, line + static_cast<ptrdiff_t>(part.width) * 3);
  }
  return part;
}

// Empty once `check` passes (returns empty text), else its last complaint after the deadline:
// a window thread works at its own pace.
inline std::string waitFor(const std::function<std::string()>& check) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string complaint;
  do {
    complaint = check();
    if (complaint.empty()) return complaint;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);
  return complaint;
}

// Asks the X server about top-level windows, as a window manager would.
class XConnection {
 public:
  // Other clients' windows may vanish between two requests (tests run in parallel on one
  // screen): such a request then fails in its result instead of Xlib ending the process.
  // Opening fails now and then while other tests' clients come and go on the same screen; only
  // a failure that lasts counts.
  explicit XConnection(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((display_ = XOpenDisplay(name.c_str())) == nullptr &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XSetErrorHandler(ignoreError);
  }
  ~XConnection() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  bool isOpen() const { return display_ != nullptr; }

  // The first window below `parent` named `title`, or None.
  Window find(const std::string& title, Window parent = None) {
    if (parent == None) parent = DefaultRootWindow(display_);
    Window root = None;
    Window parentOfParent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, parent, &root, &parentOfParent, &children, &count) == 0) return None;
    Window found = None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
        if (title == name) found = children[i];
        XFree(name);
      }
      if (found == None) found = find(title, children[i]);
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  bool isViewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
  }

  // Where the window's inside is on the screen; empty for a window that is gone.
  Area area(Window window) {
    XWindowAttributes attributes;
    Window child = None;
    Area area;
    if (XGetWindowAttributes(display_, window, &attributes) == 0 ||
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &area.x, &area.y,
                              &child) == 0) {
      return {};
    }
    area.width = attributes.width;
    area.height = attributes.height;
    return area;
  }

  // What a user dragging the window's edge asks for.
  void resize(Window window, unsigned int width, unsigned int height) {
    XResizeWindow(display_, window, width, height);
    XFlush(display_);
  }

  // What the close button of a window manager sends.
  void requestClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  static int ignoreError(Display*, XErrorEvent*) { return 0; }
  Display* display_ = nullptr;
};

}  // namespace display_test

#endif
