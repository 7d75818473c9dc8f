/*
 * Moves request numbers through free, queued, ready and locked. Each number has its state in
 * states_ and, unless it is locked, stands in the one deque that matches; every step must change
 * both together. The deques work first in, first out, so requests are reused and delivered in
 * turn.
 */
#include "acquisition/RequestCycle.h"

#include <algorithm>

namespace zq {

RequestCycle::RequestCycle(int32_t count)
    : states_(static_cast<size_t>(std::max(count, 0)), RequestState::Free) {
  for (int32_t nr = 0; nr < size(); ++nr) free_.push_back(nr);
}

std::optional<int32_t> RequestCycle::queue() {
  if (free_.empty()) return std::nullopt;
  const int32_t nr = free_.front();
  free_.pop_front();
  states_[nr] = RequestState::Queued;
  queued_.push_back(nr);
  return nr;
}

bool RequestCycle::complete(int32_t nr) {
  if (nr < 0 || nr >= size() || states_[nr] != RequestState::Queued) return false;
  states_[nr] = RequestState::Ready;
  // Buffers may be completed in another order than they were queued, so the number can stand
  // anywhere. The state check above guarantees that find succeeds.
  queued_.erase(std::find(queued_.begin(), queued_.end(), nr));
  ready_.push_back(nr);
  return true;
}

std::optional<int32_t> RequestCycle::lockReady() {
  if (ready_.empty()) return std::nullopt;
  const int32_t nr = ready_.front();
  ready_.pop_front();
  states_[nr] = RequestState::Locked;
  return nr;
}

bool RequestCycle::unlock(int32_t nr) {
  if (nr < 0 || nr >= size() || states_[nr] != RequestState::Locked) return false;
  release(nr);
  return true;
}

int32_t RequestCycle::reset() {
  int32_t count = 0;
  for (std::deque<int32_t>* pending : {&queued_, &ready_}) {
    // release appends to free_ alone, so the deque being walked does not change. Locked requests
    // are in neither deque and stay with the application.
    for (int32_t nr : *pending) release(nr);
    count += static_cast<int32_t>(pending->size());
    pending->clear();
  }
  return count;
}

bool RequestCycle::busy() const {
  return std::any_of(states_.begin(), states_.end(),
                     [](RequestState s) { return s != RequestState::Free; });
}

void RequestCycle::release(int32_t nr) {
  states_[nr] = RequestState::Free;
  free_.push_back(nr);
}

}  // namespace zq
