// The life of the capture requests of one device: free -> queued -> being
// filled -> ready (result queue) -> locked by the application -> free.
#ifndef ZQ_DEVICE_MANAGER_REQUEST_CYCLE_H
#define ZQ_DEVICE_MANAGER_REQUEST_CYCLE_H

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace zq {

enum class RequestState { Free, Queued, Filling, Ready, Locked };

// Plain state machine; the owner serialises every call with its own lock.
class RequestCycle {
 public:
  // `count` requests, all free. Throws std::bad_alloc.
  explicit RequestCycle(int32_t count);

  int32_t size() const { return static_cast<int32_t>(states_.size()); }
  // Throws std::out_of_range for a number outside the cycle.
  RequestState state(int32_t nr) const { return states_.at(static_cast<size_t>(nr)); }

  // The longest-free request becomes queued; none when none is free.
  std::optional<int32_t> queue();
  bool hasQueued() const { return !queued_.empty(); }
  // The oldest queued request starts being filled; none when none is queued.
  std::optional<int32_t> startFill();
  // The filled request joins the result queue, unless a reset took it back
  // meanwhile; returns false then (it is free again).
  bool finishFill(int32_t nr);
  bool hasReady() const { return !ready_.empty(); }
  // The oldest ready request becomes locked by the application.
  std::optional<int32_t> lockReady();
  // A locked request becomes free; false when nr is not locked.
  bool unlock(int32_t nr);
  // Takes back every queued and ready request; one being filled is taken
  // back when its fill ends. Returns how many requests were taken back.
  int32_t reset();
  // True while any request is queued, being filled, ready or locked.
  bool busy() const;
  // True while a request is being filled.
  bool filling() const;

 private:
  void release(int32_t nr);

  std::vector<RequestState> states_;
  std::vector<bool> takenBack_;  // being filled when a reset came
  std::deque<int32_t> free_;
  std::deque<int32_t> queued_;
  std::deque<int32_t> ready_;
};

}  // namespace zq

#endif
