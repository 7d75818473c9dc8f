#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "display/FrameMailbox.h"

namespace zqdisplay {

// The thread that owns the one window on the screen: it opens SDL video, the window, renderer
// and texture, pumps the window's events and, once every refresh of the screen, shows the newest
// frame its mailbox received, converted at the size the window shows it. Every SDL video, render
// and event call happens on it.
class WindowThread {
 public:
  // Starts the thread and returns once its window exists; null when no window could be opened
  // (told on standard error) or another WindowThread holds the screen. The thread consumes
  // `mailbox`, which must outlive it. Throws std::bad_alloc; any thread.
  static std::unique_ptr<WindowThread> open(const std::string& title, FrameMailbox& mailbox);

  // Closes the window and joins the thread. Throws nothing; the thread that called open.
  ~WindowThread();

  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  // Makes the window visible again and returns once it is. Throws nothing; the thread that
  // called open.
  void show();

  // Time between two refreshes of the screen the window is on. Throws nothing; any thread.
  std::chrono::nanoseconds refreshInterval() const { return refreshInterval_; }

 private:
  enum class Start { Pending, Opened, Failed };

  explicit WindowThread(FrameMailbox& mailbox);
  void run(const std::string& title);
  void reportStart(Start start);
  bool waitUntilStarted();
  // The show request the window thread has yet to carry out, 0 when none.
  uint64_t takeShowRequest();
  void confirmShown(uint64_t request);

  FrameMailbox& mailbox_;
  // Written by the window thread before it reports its start.
  std::chrono::nanoseconds refreshInterval_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  Start start_ = Start::Pending;
  uint64_t showsRequested_ = 0;
  uint64_t showsDone_ = 0;
  std::thread thread_;
};

}  // namespace zqdisplay
