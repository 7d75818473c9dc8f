#pragma once

#include <mutex>

#include "display/ImageConversion.h"

namespace zqdisplay {

// Three frames passed from one producer to one consumer, newest frame wins: the producer fills
// its back frame and publishes it, the consumer takes the newest published one. Neither side
// ever waits for the other longer than a swap of two pointers.
class FrameMailbox {
 public:
  FrameMailbox();

  // The frame the producer fills next. Throws nothing; producer thread.
  Frame& back() { return *back_; }
  // Hands the back frame over, replacing one not yet taken. Throws nothing; producer thread.
  void publish();
  // True while the frame published last waits for the consumer. Throws nothing; any thread.
  bool isWaiting();

  // The frame published last if the consumer has not taken it yet, else null. The frame stays
  // the consumer's until its next call. Throws nothing; consumer thread.
  const Frame* takeNewest();

  // The frame published last, empty when none was. Throws nothing; only while neither side
  // runs.
  const Frame& newest() const;

 private:
  std::mutex mutex_;
  Frame frames_[3];
  Frame* back_;
  Frame* ready_;
  Frame* front_;
  bool readyIsNew_ = false;
};

}  // namespace zqdisplay
