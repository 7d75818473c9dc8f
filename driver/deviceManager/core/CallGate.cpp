#include "core/CallGate.h"

#include <exception>
#include <new>

#include "core/LastError.h"

namespace zq {

namespace {

// Constant-initialised: safe for calls made before or after static construction.
std::atomic<CallObserver*> observer{nullptr};

}  // namespace

void setCallObserver(CallObserver* next) { observer.store(next, std::memory_order_release); }

CallObserver* callObserver() { return observer.load(std::memory_order_acquire); }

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
