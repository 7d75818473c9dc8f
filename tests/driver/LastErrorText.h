// The calling thread's last driver error text, for test failure messages.
#ifndef VARNHOLT_TESTS_DRIVER_LAST_ERROR_TEXT_H
#define VARNHOLT_TESTS_DRIVER_LAST_ERROR_TEXT_H

#include <string>

#include "zqDeviceManager.h"

inline std::string lastErrorText() {
  int32_t code = 0;
  char buffer[512] = {};
  uint64_t size = sizeof buffer;
  errorGetLast(&code, buffer, &size);
  return buffer;
}

#endif
