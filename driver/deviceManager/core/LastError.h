// Per-thread last-error record and the names of the result codes.
#ifndef ZQ_DEVICE_MANAGER_LAST_ERROR_H
#define ZQ_DEVICE_MANAGER_LAST_ERROR_H

#include <string>

#include "zqDeviceManager.h"

namespace zq {

// Records `text` as the calling thread's last error and returns `code`, so that
// failing paths read `return fail(code, text)`. Never throws; any thread.
ZQResult fail(ZQResult code, std::string text);

// errorGetLast for the calling thread. It never records a failure of its own,
// so the two-call size protocol keeps the original text. Any thread.
ZQResult readLastError(int32_t* code, char* buffer, uint64_t* size);

// Forgets the last errors of every thread. Any thread.
void forgetAllErrors();

// Constant text for every code, never null. Any thread.
const char* codeText(int32_t code);

}  // namespace zq

#endif
