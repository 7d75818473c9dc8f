#pragma once

// What ends a capture run, all seen by the main thread in one wait: ENTER or the end of standard
// input, SIGINT or SIGTERM, and a failed write to standard output, which the capture thread
// reports through wakeCaptureEndWatch.

enum class CaptureEnd {
  Input,         // ENTER, any other character, or the end of standard input
  Signal,        // SIGINT or SIGTERM
  FailedOutput,  // a write to standard output failed
};

// The main thread's wait for the end of a capture run. One per process at a time.
class CaptureEndWatch {
 public:
  CaptureEndWatch() = default;
  // Gives SIGINT and SIGTERM their previous actions back, unless one of them came: then both keep
  // their default actions. Throws nothing; main thread.
  ~CaptureEndWatch();

  CaptureEndWatch(const CaptureEndWatch&) = delete;
  CaptureEndWatch& operator=(const CaptureEndWatch&) = delete;

  // From now on the first SIGINT or SIGTERM only wakes wait() and restores the default actions of
  // both, so that a second one ends the process at once; one the process was started with ignored
  // stays ignored. Throws std::system_error when the wake-up pipe cannot be made. Main thread,
  // before the capture thread starts.
  void arm();
  // Blocks until the run should end and says why. A signal or a failed output that came before
  // the call ends it at once. Standard input is read only when it has something, one character
  // (or its end). Throws std::system_error when standard input cannot be watched. Main thread,
  // after arm().
  CaptureEnd wait();
  // The signal that came since arm(), or 0. Throws nothing; main thread.
  int receivedSignal() const;
  // When a signal came: flushes standard output and raises that signal again with its default
  // action, so that whoever started the process sees it; returns only if the signal is blocked.
  // Throws nothing; main thread, after everything else has ended in order.
  void raiseReceivedSignal() const;

 private:
  bool armed_ = false;
};

// Wakes the wait, which then looks at what has ended the run. Async-signal-safe; throws nothing;
// any thread.
void wakeCaptureEndWatch() noexcept;
