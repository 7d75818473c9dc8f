#include "display/WindowThread.h"

#include <SDL.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <vector>

namespace zqdisplay {
namespace {

// How long the thread waits for window events before it looks for a new frame again; this caps
// the repaint rate, so a fast camera cannot keep the window thread busy.
constexpr uint32_t kFramePollMs = 15;
constexpr int kInitialWidth = 640;
constexpr int kInitialHeight = 480;
constexpr uint8_t kNeutralChroma = 128;
constexpr int kWindowThreadNice = 10;
// A busy X server now and then drops a new connection at once; a second try gets through.
constexpr int kVideoStartAttempts = 3;
constexpr uint32_t kVideoStartRetryMs = 100;

// SDL video may be run by one thread of the process only.
std::atomic<bool> screenTaken{false};

uint32_t sdlFormatOf(FrameLayout layout) {
  switch (layout) {
    case FrameLayout::Rgb24:
      return SDL_PIXELFORMAT_RGB24;
    case FrameLayout::Bgr24:
      return SDL_PIXELFORMAT_BGR24;
    case FrameLayout::Yuy2Video:
    case FrameLayout::Yuy2Full:
      return SDL_PIXELFORMAT_YUY2;
    case FrameLayout::Luma:
      return SDL_PIXELFORMAT_IYUV;
  }
  return SDL_PIXELFORMAT_UNKNOWN;
}

// SDL keeps one YUV conversion for the process; only this thread renders, so it sets the one
// the frame needs before each texture creation and each copy.
void selectYuvConversion(FrameLayout layout) {
  SDL_SetYUVConversionMode(layout == FrameLayout::Yuy2Video ? SDL_YUV_CONVERSION_BT601
                                                            : SDL_YUV_CONVERSION_JPEG);
}

bool startVideo() {
  for (int attempt = 1; attempt < kVideoStartAttempts; ++attempt) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    SDL_Delay(kVideoStartRetryMs);
  }
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

// The window's SDL objects; lives on the window thread only.
class Screen {
 public:
  Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  ~Screen();

  bool open(const std::string& title);
  void pumpEvents();
  void show();
  void upload(const Frame& frame);
  void presentIfNeeded();

 private:
  bool fail(const char* what);
  void handle(const SDL_Event& event);
  bool prepareTexture(const Frame& frame);
  void fitWindowTo(uint32_t width, uint32_t height);

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  FrameLayout textureLayout_ = FrameLayout::Rgb24;
  uint32_t textureWidth_ = 0;
  uint32_t textureHeight_ = 0;
  std::vector<uint8_t> neutralChroma_;
  bool needsPresent_ = false;
};

Screen::~Screen() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  SDL_Quit();
}

bool Screen::open(const std::string& title) {
  // The application handles its own signals; and closing the window must not end anything.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // A screen is an X display; never fall back to drawing on a console. SDL_VIDEODRIVER wins.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  if (!startVideo()) return fail("SDL video");
  window_ =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kInitialWidth,
                       kInitialHeight, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (window_ == nullptr) return fail("window");
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) return fail("renderer");
  return true;
}

bool Screen::fail(const char* what) {
  std::fprintf(stderr, "zqDisplay: cannot open the %s (%s); images are not shown\n", what,
               SDL_GetError());
  return false;
}

void Screen::pumpEvents() {
  SDL_Event event;
  if (!SDL_WaitEventTimeout(&event, kFramePollMs)) return;
  do {
    handle(event);
  } while (SDL_PollEvent(&event));
}

void Screen::handle(const SDL_Event& event) {
  if (event.type != SDL_WINDOWEVENT) return;
  switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
      SDL_HideWindow(window_);
      break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      needsPresent_ = true;
      break;
    default:
      break;
  }
}

void Screen::show() {
  SDL_ShowWindow(window_);
  needsPresent_ = true;
}

void Screen::upload(const Frame& frame) {
  if (frame.empty() || !prepareTexture(frame)) return;
  if (frame.layout == FrameLayout::Luma) {
    const int chromaPitch = static_cast<int>((frame.width + 1) / 2);
    SDL_UpdateYUVTexture(texture_, nullptr, frame.pixels.data(), static_cast<int>(frame.width),
                         neutralChroma_.data(), chromaPitch, neutralChroma_.data(), chromaPitch);
  } else {
    SDL_UpdateTexture(texture_, nullptr, frame.pixels.data(), static_cast<int>(frame.lineBytes()));
  }
  needsPresent_ = true;
}

bool Screen::prepareTexture(const Frame& frame) {
  const bool sameSize = frame.width == textureWidth_ && frame.height == textureHeight_;
  if (texture_ != nullptr && sameSize && frame.layout == textureLayout_) return true;
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  selectYuvConversion(frame.layout);
  texture_ = SDL_CreateTexture(renderer_, sdlFormatOf(frame.layout), SDL_TEXTUREACCESS_STREAMING,
                               static_cast<int>(frame.width), static_cast<int>(frame.height));
  if (texture_ == nullptr) return false;
  textureLayout_ = frame.layout;
  if (!sameSize) fitWindowTo(frame.width, frame.height);
  textureWidth_ = frame.width;
  textureHeight_ = frame.height;
  SDL_RenderSetLogicalSize(renderer_, static_cast<int>(frame.width),
                           static_cast<int>(frame.height));
  if (frame.layout == FrameLayout::Luma) {
    neutralChroma_.assign(static_cast<size_t>((frame.width + 1) / 2) * ((frame.height + 1) / 2),
                          kNeutralChroma);
  }
  return true;
}

// Sizes the window to the image, scaled down to fit the screen with its aspect ratio kept.
void Screen::fitWindowTo(uint32_t width, uint32_t height) {
  SDL_Rect bounds{0, 0, static_cast<int>(width), static_cast<int>(height)};
  const int displayIndex = SDL_GetWindowDisplayIndex(window_);
  if (displayIndex >= 0) SDL_GetDisplayUsableBounds(displayIndex, &bounds);
  const double scale = std::min(
      {1.0, static_cast<double>(bounds.w) / width, static_cast<double>(bounds.h) / height});
  SDL_SetWindowSize(window_, std::max(1, static_cast<int>(std::lround(width * scale))),
                    std::max(1, static_cast<int>(std::lround(height * scale))));
  SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

void Screen::presentIfNeeded() {
  if (!needsPresent_) return;
  if ((SDL_GetWindowFlags(window_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0) return;
  needsPresent_ = false;
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, SDL_ALPHA_OPAQUE);
  SDL_RenderClear(renderer_);
  if (texture_ != nullptr) {
    selectYuvConversion(textureLayout_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  }
  SDL_RenderPresent(renderer_);
}

}  // namespace

std::unique_ptr<WindowThread> WindowThread::open(const std::string& title, FrameMailbox& mailbox) {
  if (screenTaken.exchange(true)) return nullptr;
  std::unique_ptr<WindowThread> windowThread(new WindowThread(mailbox));
  try {
    windowThread->thread_ = std::thread(&WindowThread::run, windowThread.get(), title);
  } catch (const std::system_error&) {
    return nullptr;
  }
  if (!windowThread->waitUntilStarted()) return nullptr;
  return windowThread;
}

WindowThread::WindowThread(FrameMailbox& mailbox) : mailbox_(mailbox) {}

WindowThread::~WindowThread() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  screenTaken = false;
}

void WindowThread::show() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t request = ++showsRequested_;
  changed_.wait(lock, [&] { return showsDone_ >= request; });
}

void WindowThread::run(const std::string& title) {
  // The capture thread comes first: on a busy machine the window shows fewer frames instead.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWindowThreadNice);
  Screen screen;
  const bool opened = screen.open(title);
  reportStart(opened ? Start::Opened : Start::Failed);
  if (!opened) return;
  while (!stopping_) {
    screen.pumpEvents();
    if (const uint64_t request = takeShowRequest()) {
      screen.show();
      confirmShown(request);
    }
    if (const Frame* frame = mailbox_.takeNewest()) screen.upload(*frame);
    screen.presentIfNeeded();
  }
}

void WindowThread::reportStart(Start start) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    start_ = start;
  }
  changed_.notify_all();
}

bool WindowThread::waitUntilStarted() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return start_ != Start::Pending; });
  return start_ == Start::Opened;
}

uint64_t WindowThread::takeShowRequest() {
  std::lock_guard<std::mutex> lock(mutex_);
  return showsRequested_ > showsDone_ ? showsRequested_ : 0;
}

void WindowThread::confirmShown(uint64_t request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    showsDone_ = request;
  }
  changed_.notify_all();
}

}  // namespace zqdisplay
