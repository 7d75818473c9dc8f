// The one hook every public operation passes: injected faults and the call
// log (both off by default, then one relaxed atomic load) and a guard that
// keeps exceptions from crossing the C interface.
#ifndef ZQ_DEVICE_MANAGER_CALL_GATE_H
#define ZQ_DEVICE_MANAGER_CALL_GATE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <tuple>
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

// Reports an exception that reached the public interface as a failure.
ZQResult exceptionFailure(const char* operation) noexcept;

// Every public operation runs through here: faults and call log first (with
// `handle`, its first handle argument, or -1), then `body`. No exception
// leaves: a failed allocation or a fault inside the driver becomes a code.
template <typename Body, typename... Args>
ZQResult publicCall(const char* operation, ZQHandle handle, const std::tuple<Args&...>& arguments,
                    Body body) noexcept {
  try {
    CallGate& gate = CallGate::instance();
    if (gate.active()) {
      const ZQResult fault = gate.pass(operation, handle, [&] {
        return std::apply([&](const auto&... a) { return describeCall(operation, a...); },
                          arguments);
      });
      if (fault != ZQ_OK) return fault;
    }
    return body();
  } catch (...) {
    return exceptionFailure(operation);
  }
}

}  // namespace zq

#endif
