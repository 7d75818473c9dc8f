// The one hook every public operation passes: an observer that may see and
// fail each call (test control's faults and call log; none in a release
// driver, then one atomic load) and a guard that keeps exceptions
// from crossing the C interface.
#ifndef ZQ_DEVICE_MANAGER_CALL_GATE_H
#define ZQ_DEVICE_MANAGER_CALL_GATE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <type_traits>

#include "zqDeviceManager.h"

namespace zq {

class CallObserver {
 public:
  virtual ~CallObserver() = default;
  // Sees a public call before it runs: 0 lets it run, any other code is its
  // result. `describe` builds the call's log entry. Any thread.
  virtual ZQResult observe(const char* operation, ZQHandle handle,
                           const std::function<std::string()>& describe) = 0;
};

// The observer of every public call from now on; null: none. It must live
// as long as the process. Any thread.
void setCallObserver(CallObserver* observer);
CallObserver* callObserver();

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

// Every public operation runs through here: the observer first (with
// `handle`, its first handle argument, or -1), then `body`. No exception
// leaves: a failed allocation or a fault inside the driver becomes a code.
template <typename Body, typename... Args>
ZQResult publicCall(const char* operation, ZQHandle handle, const std::tuple<Args&...>& arguments,
                    Body body) noexcept {
  try {
    if (CallObserver* observer = callObserver()) {
      const ZQResult fault = observer->observe(operation, handle, [&] {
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
