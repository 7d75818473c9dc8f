/*
 * Passes frames between two threads by swapping pointers under one mutex, so no pixels are copied
 * here.
 */
#include "display/FrameMailbox.h"

#include <utility>

namespace zqdisplay {

FrameMailbox::FrameMailbox() : back_(&frames_[0]), ready_(&frames_[1]), front_(&frames_[2]) {}

void FrameMailbox::publish() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::swap(back_, ready_);
  readyIsNew_ = true;
}

bool FrameMailbox::isWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return readyIsNew_;
}

const Frame* FrameMailbox::takeNewest() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!readyIsNew_) return nullptr;
  // The frame taken before becomes ready_, and the next publish() gives it to the producer to
  // refill.
  std::swap(ready_, front_);
  readyIsNew_ = false;
  return front_;
}

const Frame& FrameMailbox::newest() const { return readyIsNew_ ? *ready_ : *front_; }

}  // namespace zqdisplay
