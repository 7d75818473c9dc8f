// The life of the capture requests of one device: free -> queued (its
// buffer lent to the camera) -> ready (result queue) -> locked by the
// application -> free.
#ifndef ZQ_DEVICE_MANAGER_REQUEST_CYCLE_H
#define ZQ_DEVICE_MANAGER_REQUEST_CYCLE_H

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace zq {

enum class RequestState { Free, Queued, Ready, Locked };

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
  // The camera filled queued request `nr`: it joins the result queue.
  // False (nothing changes) when `nr` is not queued.
  bool complete(int32_t nr);
  bool hasReady() const { return !ready_.empty(); }
  // The oldest ready request becomes locked by the application.
  std::optional<int32_t> lockReady();
  // A locked request becomes free; false when nr is not locked.
  bool unlock(int32_t nr);
  // Takes back every queued and ready request (the camera has given the
  // queued ones back). Returns how many requests were taken back.
  int32_t reset();
  // True while any request is queued, ready or locked.
  bool busy() const;

 private:
  void release(int32_t nr);

  std::vector<RequestState> states_;
  std::deque<int32_t> free_;
  std::deque<int32_t> queued_;  // in the order they were queued
  std::deque<int32_t> ready_;
};

}  // namespace zq

#endif
