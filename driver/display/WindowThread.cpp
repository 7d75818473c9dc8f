#include "display/WindowThread.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zqdisplay {
namespace {

using Clock = std::chrono::steady_clock;

// Assumed when SDL reports no refresh rate for the screen (as on Xvfb).
constexpr int kFallbackRefreshHz = 60;
constexpr int kInitialWidth = 640;
constexpr int kInitialHeight = 480;
constexpr int kWindowThreadNice = 10;
// A busy X server now and then drops a new connection at once; a second try gets through.
constexpr int kVideoStartAttempts = 3;
constexpr uint32_t kVideoStartRetryMs = 100;

// SDL video may be run by one thread of the process only.
std::atomic<bool> screenTaken{false};

bool startVideo() {
  for (int attempt = 1; attempt < kVideoStartAttempts; ++attempt) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    SDL_Delay(kVideoStartRetryMs);
  }
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

// True when `renderer` draws with OpenGL in software (Mesa's llvmpipe, softpipe or swrast),
// which SDL reports as accelerated too.
bool drawsInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) {
    return false;
  }
  using GetString = const GLubyte*(APIENTRY*)(GLenum);
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const GLubyte* const name = getString == nullptr ? nullptr : getString(GL_RENDERER);
  if (name == nullptr) return false;
  std::string lowered(reinterpret_cast<const char*>(name));
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* rasteriser : {"llvmpipe", "softpipe", "swrast"}) {
    if (lowered.find(rasteriser) != std::string::npos) return true;
  }
  return false;
}

// The renderer to draw with where one is fit for the screen: one that a graphics card draws, or
// the one SDL_RENDER_DRIVER names (`failed` when that does not open). Null where OpenGL draws in
// software, which costs several times the CPU of drawing into the window's own surface.
SDL_Renderer* chooseRenderer(SDL_Window* window, bool& failed) {
  failed = false;
  const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  if (chosen != nullptr && *chosen != '\0') {
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    failed = renderer == nullptr;
    return renderer;
  }
  if (SDL_Renderer* accelerated = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED)) {
    if (!drawsInSoftware(accelerated)) return accelerated;
    SDL_DestroyRenderer(accelerated);
  }
  return nullptr;
}

// The window's SDL objects; lives on the window thread only. Pictures reach the screen through a
// renderer's texture, or, without a renderer, straight through the window's own surface: what
// SDL's software renderer would do after copying the texture there.
class Screen {
 public:
  Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  ~Screen();

  bool open(const std::string& title);
  std::chrono::nanoseconds refreshInterval() const;
  // Handles the window events that come until `until`.
  void pumpEventsUntil(Clock::time_point until);
  void show();
  bool isVisible() const;
  // Converts `frame` at the size the window shows it and uploads it.
  void showFrame(const Frame& frame);
  // True once after the window changed size so that `frame`, shown last, needs converting again.
  bool outgrew(const Frame& frame);
  void presentIfNeeded();

 private:
  bool fail(const char* what);
  void handle(const SDL_Event& event);
  void drawInTexture(const Frame& frame);
  void drawOnSurface(const Frame& frame);
  std::pair<uint32_t, uint32_t> shownSize(const Frame& frame) const;
  bool prepareTexture(uint32_t width, uint32_t height);
  void fitWindowTo(uint32_t width, uint32_t height);
  bool pictureFillsWindow() const;
  void presentTexture();
  void presentSurface();

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;  // null: drawn on the window's surface
  SDL_Texture* texture_ = nullptr;
  FrameConverter converter_;
  uint32_t pictureWidth_ = 0;  // of the picture in the texture
  uint32_t pictureHeight_ = 0;
  uint32_t frameWidth_ = 0;  // stored size of the frame shown last
  uint32_t frameHeight_ = 0;
  // The window's surface holds a picture; SDL makes a new, blank one when the window changes size.
  bool surfaceFilled_ = false;
  bool resized_ = false;
  bool needsPresent_ = false;
};

Screen::~Screen() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  SDL_Quit();
}

bool Screen::open(const std::string& title) {
  // SIGINT and SIGTERM are the application's, which ends its capture in order on them; and
  // closing the window must not end anything.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // A screen is an X display; never fall back to drawing on a console. SDL_VIDEODRIVER wins.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  // The picture is point sampled, and so is what the renderer scales up (a Bayer mosaic's cells):
  // linear filtering cost the software renderer more than the sampling on every present.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  // Without it SDL backs the window's surface with OpenGL again; the user's variable wins.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!startVideo()) return fail("SDL video");
  window_ =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kInitialWidth,
                       kInitialHeight, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (window_ == nullptr) return fail("window");
  bool failed = false;
  renderer_ = chooseRenderer(window_, failed);
  if (failed) return fail("renderer");
  if (renderer_ != nullptr) return true;
  const SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (surface == nullptr) return fail("window surface");
  if (surface->format->format == SDL_PIXELFORMAT_RGB888) return true;
  // A screen of another depth: SDL's software renderer converts the picture as it copies it.
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  return renderer_ != nullptr || fail("renderer");
}

bool Screen::fail(const char* what) {
  std::fprintf(stderr, "zqDisplay: cannot open the %s (%s); images are not shown\n", what,
               SDL_GetError());
  return false;
}

std::chrono::nanoseconds Screen::refreshInterval() const {
  SDL_DisplayMode mode;
  const int displayIndex = SDL_GetWindowDisplayIndex(window_);
  int hz = 0;
  if (displayIndex >= 0 && SDL_GetCurrentDisplayMode(displayIndex, &mode) == 0) {
    hz = mode.refresh_rate;
  }
  return std::chrono::nanoseconds(std::chrono::seconds(1)) / (hz > 0 ? hz : kFallbackRefreshHz);
}

void Screen::pumpEventsUntil(Clock::time_point until) {
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  SDL_Event event;
  if (!SDL_WaitEventTimeout(&event, static_cast<int>(std::max<int64_t>(wait, 0)))) return;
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
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      resized_ = true;
      surfaceFilled_ = false;
      needsPresent_ = true;
      break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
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

void Screen::showFrame(const Frame& frame) {
  if (frame.storedWidth != frameWidth_ || frame.storedHeight != frameHeight_) {
    fitWindowTo(frame.storedWidth, frame.storedHeight);
    frameWidth_ = frame.storedWidth;
    frameHeight_ = frame.storedHeight;
  }
  resized_ = false;
  try {
    if (renderer_ != nullptr) {
      drawInTexture(frame);
    } else {
      drawOnSurface(frame);
    }
  } catch (const std::bad_alloc&) {
    // The window keeps the picture it shows; a later, smaller frame may fit again.
  }
}

void Screen::drawInTexture(const Frame& frame) {
  const auto [width, height] = shownSize(frame);
  // Straight into the texture, whose pixels a software renderer copies to the window.
  const auto [pictureWidth, pictureHeight] = pictureSize(frame, width, height);
  void* pixels = nullptr;
  int pitch = 0;
  if (!prepareTexture(pictureWidth, pictureHeight) ||
      SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) {
    return;
  }
  converter_.convert(frame, {static_cast<uint8_t*>(pixels), static_cast<size_t>(pitch),
                             pictureWidth, pictureHeight});
  SDL_UnlockTexture(texture_);
  needsPresent_ = true;
}

// Converted at the window's own resolution, larger than the frame too: nothing copies or scales
// the picture after this.
void Screen::drawOnSurface(const Frame& frame) {
  // A window's surface never needs locking; its format was checked at open: 32-bit XRGB.
  SDL_Surface* const surface = SDL_GetWindowSurface(window_);
  if (surface == nullptr) return;
  converter_.convertToFit(
      frame, {static_cast<uint8_t*>(surface->pixels), static_cast<size_t>(surface->pitch),
              static_cast<uint32_t>(surface->w), static_cast<uint32_t>(surface->h)});
  surfaceFilled_ = true;
  needsPresent_ = true;
}

bool Screen::outgrew(const Frame& frame) {
  if (!resized_) return false;
  resized_ = false;
  if (renderer_ == nullptr) return true;
  const auto [width, height] = shownSize(frame);
  return pictureSize(frame, width, height) != std::make_pair(pictureWidth_, pictureHeight_);
}

// The frame's size scaled down to fit the window with its aspect ratio kept; never larger than
// the frame, which the renderer scales up for free.
std::pair<uint32_t, uint32_t> Screen::shownSize(const Frame& frame) const {
  int windowWidth = 0;
  int windowHeight = 0;
  SDL_GetRendererOutputSize(renderer_, &windowWidth, &windowHeight);
  return fitInside(frame.storedWidth, frame.storedHeight,
                   static_cast<uint32_t>(std::max(windowWidth, 0)),
                   static_cast<uint32_t>(std::max(windowHeight, 0)), Fit::ShrinkOnly);
}

bool Screen::prepareTexture(uint32_t width, uint32_t height) {
  if (texture_ != nullptr && width == pictureWidth_ && height == pictureHeight_) return true;
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  pictureWidth_ = 0;
  pictureHeight_ = 0;
  // The pixel format of the window's own surface: the software renderer copies it unconverted.
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                               static_cast<int>(width), static_cast<int>(height));
  if (texture_ == nullptr) return false;
  pictureWidth_ = width;
  pictureHeight_ = height;
  SDL_RenderSetLogicalSize(renderer_, static_cast<int>(width), static_cast<int>(height));
  return true;
}

// Sizes the window to the image, scaled down to fit the screen with its aspect ratio kept.
void Screen::fitWindowTo(uint32_t width, uint32_t height) {
  SDL_Rect bounds{0, 0, static_cast<int>(width), static_cast<int>(height)};
  const int displayIndex = SDL_GetWindowDisplayIndex(window_);
  if (displayIndex >= 0) SDL_GetDisplayUsableBounds(displayIndex, &bounds);
  const auto [fittedWidth, fittedHeight] =
      fitInside(width, height, static_cast<uint32_t>(std::max(bounds.w, 0)),
                static_cast<uint32_t>(std::max(bounds.h, 0)), Fit::ShrinkOnly);
  SDL_SetWindowSize(window_, static_cast<int>(fittedWidth), static_cast<int>(fittedHeight));
  SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

bool Screen::isVisible() const {
  return (SDL_GetWindowFlags(window_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

bool Screen::pictureFillsWindow() const {
  if (texture_ == nullptr) return false;
  int windowWidth = 0;
  int windowHeight = 0;
  SDL_GetRendererOutputSize(renderer_, &windowWidth, &windowHeight);
  SDL_Rect viewport;
  SDL_RenderGetViewport(renderer_, &viewport);
  float scaleX = 1;
  float scaleY = 1;
  SDL_RenderGetScale(renderer_, &scaleX, &scaleY);
  return viewport.x == 0 && viewport.y == 0 && std::lround(viewport.w * scaleX) >= windowWidth &&
         std::lround(viewport.h * scaleY) >= windowHeight;
}

void Screen::presentIfNeeded() {
  if (!needsPresent_ || !isVisible()) return;
  needsPresent_ = false;
  if (renderer_ != nullptr) {
    presentTexture();
  } else {
    presentSurface();
  }
}

void Screen::presentTexture() {
  // Only bars beside the picture need clearing; a picture that fills the window hides all else.
  if (!pictureFillsWindow()) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(renderer_);
  }
  if (texture_ != nullptr) SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
}

void Screen::presentSurface() {
  SDL_Surface* const surface = SDL_GetWindowSurface(window_);
  if (surface == nullptr) return;
  // A surface that holds no picture yet shows black, as a renderer's cleared window does.
  if (!surfaceFilled_) {
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    surfaceFilled_ = true;
  }
  SDL_UpdateWindowSurface(window_);
}

// Shows the newest frame, or converts the one shown last again for a window of a new size.
void refresh(Screen& screen, FrameMailbox& mailbox, const Frame*& shown) {
  // A window nobody sees converts nothing; it takes the newest frame once it is shown again.
  if (!screen.isVisible()) return;
  if (const Frame* frame = mailbox.takeNewest()) {
    shown = frame;
    screen.showFrame(*frame);
  } else if (shown != nullptr && screen.outgrew(*shown)) {
    screen.showFrame(*shown);
  }
  screen.presentIfNeeded();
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
  // Named so that its CPU time can be told apart from the renderer's threads.
  pthread_setname_np(pthread_self(), "zqDisplay");
  Screen screen;
  const bool opened = screen.open(title);
  if (opened) refreshInterval_ = screen.refreshInterval();
  reportStart(opened ? Start::Opened : Start::Failed);
  if (!opened) return;
  const Frame* shown = nullptr;
  Clock::time_point nextRefresh = Clock::now();
  while (!stopping_) {
    screen.pumpEventsUntil(nextRefresh);
    if (const uint64_t request = takeShowRequest()) {
      screen.show();
      confirmShown(request);
    }
    if (Clock::now() < nextRefresh) continue;
    refresh(screen, mailbox_, shown);
    // Refreshes that passed while a frame was converted are skipped, not made up for.
    const auto passed = (Clock::now() - nextRefresh) / refreshInterval_;
    nextRefresh += (passed + 1) * refreshInterval_;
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
