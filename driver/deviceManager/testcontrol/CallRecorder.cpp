#include "testcontrol/CallRecorder.h"

#include <algorithm>
#include <string_view>

#include "core/LastError.h"

namespace zq {

CallRecorder& CallRecorder::instance() {
  static CallRecorder* recorder = new CallRecorder;
  return *recorder;
}

ZQResult CallRecorder::observe(const char* operation, ZQHandle handle,
                               const std::function<std::string()>& describe) {
  std::lock_guard lock(mutex_);
  if (logging_) log_.push_back(describe());
  const ZQResult code = takeFault(operation, handle);
  // errorGetLast must not overwrite the text it is asked for.
  if (code != ZQ_OK && std::string_view(operation) != "errorGetLast") {
    fail(code, std::string(operation) + ": injected fault");
  }
  return code;
}

ZQResult CallRecorder::takeFault(const char* operation, ZQHandle handle) {
  auto fault = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
    return f.operation == operation && (f.handle == ZQ_INVALID_HANDLE || f.handle == handle);
  });
  if (fault == faults_.end()) return ZQ_OK;
  const ZQResult code = fault->code;
  if (fault->remaining > 0 && --fault->remaining == 0) {
    faults_.erase(fault);
    updateObserving();
  }
  return code;
}

void CallRecorder::addFault(const std::string& operation, ZQResult code, int32_t times,
                            ZQHandle handle) {
  if (times == 0) return;
  std::lock_guard lock(mutex_);
  faults_.push_back({operation, code, times < 0 ? -1 : times, handle});
  updateObserving();
}

void CallRecorder::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  updateObserving();
}

void CallRecorder::enableLog(bool enabled) {
  std::lock_guard lock(mutex_);
  logging_ = enabled;
  updateObserving();
}

void CallRecorder::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::vector<std::string> CallRecorder::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

size_t CallRecorder::count(const std::string& operation) const {
  const std::string prefix = operation + "(";
  std::lock_guard lock(mutex_);
  return std::count_if(log_.begin(), log_.end(),
                       [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
}

void CallRecorder::reset() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  log_.clear();
  logging_ = false;
  updateObserving();
}

void CallRecorder::updateObserving() {
  setCallObserver(logging_ || !faults_.empty() ? this : nullptr);
}

}  // namespace zq
