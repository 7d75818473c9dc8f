// Faults that tests inject into public operations and the log of the calls
// made: the call gate's observer while either is in use.
#ifndef ZQ_DEVICE_MANAGER_CALL_RECORDER_H
#define ZQ_DEVICE_MANAGER_CALL_RECORDER_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/CallGate.h"

namespace zq {

class CallRecorder final : public CallObserver {
 public:
  // Thread-safe singleton; never destroyed so late calls stay safe.
  static CallRecorder& instance();

  // Logs the call (when enabled) and returns the code of a matching fault or 0.
  ZQResult observe(const char* operation, ZQHandle handle,
                   const std::function<std::string()>& describe) override;

  // Any thread.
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
  // Observes the calls only while there is something to log or fail.
  void updateObserving();

  mutable std::mutex mutex_;
  bool logging_ = false;
  std::vector<Fault> faults_;
  std::vector<std::string> log_;
};

}  // namespace zq

#endif
