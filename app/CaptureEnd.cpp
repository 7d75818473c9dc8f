#include "app/CaptureEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <system_error>

#include "app/OutputFailure.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM};

// The self-pipe: made once per process, as a signal handler may still write into it at any time.
std::atomic<int> wakeReadEnd{-1};
std::atomic<int> wakeWriteEnd{-1};
std::atomic<int> stopSignal{0};
struct sigaction previousActions[std::size(kStopSignals)];

static_assert(std::atomic<int>::is_always_lock_free, "used by a signal handler");

void makeWakePipe() {
  if (wakeReadEnd.load() >= 0) return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot make the wake-up pipe");
  }
  wakeWriteEnd = ends[1];
  wakeReadEnd = ends[0];
}

void drainWakePipe() {
  char bytes[64];
  while (read(wakeReadEnd.load(), bytes, sizeof bytes) > 0) {
  }
}

// Whoever started the process with one of them ignored meant it to stay ignored.
bool wasIgnored(size_t index) { return previousActions[index].sa_handler == SIG_IGN; }

void restoreDefaultActions() noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    if (!wasIgnored(i)) sigaction(kStopSignals[i], &action, nullptr);
  }
}

void onStopSignal(int signalNumber) {
  const int savedErrno = errno;
  int none = 0;
  if (stopSignal.compare_exchange_strong(none, signalNumber)) {
    restoreDefaultActions();
    wakeCaptureEndWatch();
  } else {
    // Another thread took the first one meanwhile. Blocked here, this one ends the process as
    // soon as the handler returns.
    restoreDefaultActions();
    raise(signalNumber);
  }
  errno = savedErrno;
}

}  // namespace

void wakeCaptureEndWatch() noexcept {
  const int fd = wakeWriteEnd.load();
  if (fd < 0) return;
  const char byte = 1;
  // A full pipe already wakes the wait.
  [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
}

CaptureEndWatch::~CaptureEndWatch() {
  if (!armed_ || stopSignal.load() != 0) return;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &previousActions[i], nullptr);
  }
}

void CaptureEndWatch::arm() {
  makeWakePipe();
  drainWakePipe();
  stopSignal = 0;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signalNumber : kStopSignals) sigaddset(&action.sa_mask, signalNumber);
  // The driver's and the display's threads go on undisturbed; the wait polls and looks again.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], nullptr, &previousActions[i]);
    if (!wasIgnored(i)) sigaction(kStopSignals[i], &action, nullptr);
  }
  armed_ = true;
}

CaptureEnd CaptureEndWatch::wait() {
  for (;;) {
    if (stopSignal.load() != 0) return CaptureEnd::Signal;
    if (standardOutputFailed()) return CaptureEnd::FailedOutput;
    pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {wakeReadEnd.load(), POLLIN, 0}};
    if (poll(watched, std::size(watched), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot watch standard input");
    }
    if (watched[1].revents != 0) {
      drainWakePipe();
      continue;
    }
    // Readable, ended, or not open at all: the read tells ENTER from the end alike.
    if (watched[0].revents != 0) {
      std::cin.get();
      return CaptureEnd::Input;
    }
  }
}

int CaptureEndWatch::receivedSignal() const { return armed_ ? stopSignal.load() : 0; }

void CaptureEndWatch::raiseReceivedSignal() const {
  const int signalNumber = receivedSignal();
  if (signalNumber == 0) return;
  std::fflush(stdout);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}
