/*
 * Lets tests make chosen operations fail and record which operations were called. publicCall asks
 * active() first and enters pass only while logging is on or a fault is waiting. The fault list,
 * the log and the logging switch share one mutex, and each change that can alter the answer of
 * active() ends in updateActive.
 */
#include "core/CallGate.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string_view>

#include "core/LastError.h"

namespace zq {

CallGate& CallGate::instance() {
  static CallGate* gate = new CallGate;
  return *gate;
}

ZQResult CallGate::pass(const char* operation, ZQHandle handle,
                        const std::function<std::string()>& describe) {
  // Held across describe(), so log entries keep the order in which calls got here. A call that a
  // fault then stops is logged as well.
  std::lock_guard lock(mutex_);
  if (logging_) log_.push_back(describe());
  const ZQResult code = takeFault(operation, handle);
  // errorGetLast must not overwrite the text it is asked for.
  if (code != ZQ_OK && std::string_view(operation) != "errorGetLast") {
    fail(code, std::string(operation) + ": injected fault");
  }
  return code;
}

// Needs mutex_ held. The first match in insertion order wins; a fault added with times 2 fails two
// calls, is erased, and a later match takes over.
ZQResult CallGate::takeFault(const char* operation, ZQHandle handle) {
  auto fault = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
    return f.operation == operation && (f.handle == ZQ_INVALID_HANDLE || f.handle == handle);
  });
  if (fault == faults_.end()) return ZQ_OK;
  const ZQResult code = fault->code;
  if (fault->remaining > 0 && --fault->remaining == 0) {
    faults_.erase(fault);
    updateActive();
  }
  return code;
}

void CallGate::addFault(const std::string& operation, ZQResult code, int32_t times,
                        ZQHandle handle) {
  // A stored count of 0 would never be counted down in takeFault and would act as unlimited.
  if (times == 0) return;
  std::lock_guard lock(mutex_);
  faults_.push_back({operation, code, times < 0 ? -1 : times, handle});
  updateActive();
}

void CallGate::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  updateActive();
}

void CallGate::enableLog(bool enabled) {
  std::lock_guard lock(mutex_);
  logging_ = enabled;
  updateActive();
}

void CallGate::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::vector<std::string> CallGate::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

size_t CallGate::count(const std::string& operation) const {
  // The bracket ends the name, so counting "find" does not also count "findAll(...)".
  const std::string prefix = operation + "(";
  std::lock_guard lock(mutex_);
  return std::count_if(log_.begin(), log_.end(),
                       [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
}

void CallGate::reset() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  log_.clear();
  logging_ = false;
  updateActive();
}

// Needs mutex_ held. Relaxed order is enough because the flag only decides whether to enter pass,
// which reads the real state under the mutex.
void CallGate::updateActive() {
  active_.store(logging_ || !faults_.empty(), std::memory_order_relaxed);
}

// Call only from inside a catch block: the bare throw picks up the current exception, and without
// one the program would terminate.
ZQResult exceptionFailure(const char* operation) noexcept {
  ZQResult code = ZQ_ERR_INTERNAL;
  try {
    std::string detail = "unknown exception";
    try {
      throw;
    } catch (const std::bad_alloc&) {
      // Set before the text is built, so the code survives if building the text throws.
      code = ZQ_ERR_OUT_OF_MEMORY;
      detail = "out of memory";
    } catch (const std::exception& e) {
      detail = e.what();
    } catch (...) {
    }
    fail(code, std::string(operation) + ": " + detail);
  } catch (...) {
    // No memory left even for the text: the code alone must do.
  }
  return code;
}

}  // namespace zq
