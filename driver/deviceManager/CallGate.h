// The one hook every public operation passes at its start: injected faults and
// the call log. Both are off by default and then cost one relaxed atomic load.
#ifndef ZQ_DEVICE_MANAGER_CALL_GATE_H
#define ZQ_DEVICE_MANAGER_CALL_GATE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "zqDeviceManager.h"

namespace zq {

class CallGate {
 public:
  // Thread-safe singleton; never destroyed so late calls stay safe.
  static CallGate& instance();

  bool active() const { return active_.load(std::memory_order_relaxed); }

  // Logs the call (when enabled) and returns the code of a matching fault or 0.
  // `describe` builds the log entry and runs only while logging. Any thread.
  ZQResult pass(const char* operation, ZQHandle handle,
                const std::function<std::string()>& describe);

  // Test control; any thread.
  void addFault(const std::string& operation, ZQResult code, int32_t times, ZQHandle handle);
  void clearFaults();
  void enableLog(bool enabled);
  void clearLog();
  std::vector<std::string> log() const;
  size_t count(const std::string& operation) const;
  void reset();

 private:
  struct Fault {
    std::string operation;
    ZQResult code;
    int32_t remaining;  // -1: unlimited
    ZQHandle handle;    // -1: any
  };

  ZQResult takeFault(const char* operation, ZQHandle handle);
  void updateActive();

  std::atomic<bool> active_{false};
  mutable std::mutex mutex_;
  bool logging_ = false;
  std::vector<Fault> faults_;
  std::vector<std::string> log_;
};

// Log formatting of the argument kinds the public interface uses.
inline std::string callArgument(const char* text) {
  return text == nullptr ? "null" : "\"" + std::string(text) + "\"";
}
inline std::string callArgument(char character) { return "\"" + std::string(1, character) + "\""; }
inline std::string callArgument(ZQStringAllocator allocator) {
  return allocator == nullptr ? "null" : "callback";
}
template <typename T>
std::string callArgument(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return value == nullptr ? "null" : "out";
  } else {
    return std::to_string(value);
  }
}

template <typename... Args>
std::string describeCall(const char* operation, const Args&... args) {
  const std::string arguments[] = {std::string(), callArgument(args)...};
  std::string entry = std::string(operation) + "(";
  for (size_t i = 1; i < std::size(arguments); ++i) {
    entry += (i > 1 ? ", " : "") + arguments[i];
  }
  return entry + ")";
}

// Start of every public operation: `handle` is its first handle argument (or -1).
template <typename... Args>
ZQResult enterCall(const char* operation, ZQHandle handle, const Args&... args) {
  CallGate& gate = CallGate::instance();
  if (!gate.active()) return ZQ_OK;
  return gate.pass(operation, handle, [&] { return describeCall(operation, args...); });
}

}  // namespace zq

#endif
