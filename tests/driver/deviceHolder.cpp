// zq_hold_device SERIAL: opens the device with this serial number through
// zqDeviceManager and holds it open until standard input closes or the
// process is killed. Prints the line "open" once it holds the device, so that
// tests can play "a second process uses the device". Exit status 0 after an
// orderly end, 1 when the device could not be opened, 2 for a usage error.
//
// zq_hold_device --in-use SERIAL: prints "in use: N", N being the device's
// in-use flag as this second process sees it, and ends without opening it;
// exit status 1 when the device is not found.
#include <cstdio>
#include <string>

#include "zqDeviceManager.h"

namespace {

int failure(const char* step) {
  int32_t code = 0;
  char text[512] = {};
  uint64_t size = sizeof text;
  errorGetLast(&code, text, &size);
  std::fprintf(stderr, "zq_hold_device: %s failed (%d): %s\n", step, code, text);
  managerClose();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool inUseOnly = argc == 3 && std::string(argv[1]) == "--in-use";
  if (argc != 2 && !inUseOnly) {
    std::fprintf(stderr, "usage: zq_hold_device [--in-use] SERIAL\n");
    return 2;
  }
  const char* serial = argv[argc - 1];
  ZQHandle manager = ZQ_INVALID_HANDLE, device = ZQ_INVALID_HANDLE, driver = ZQ_INVALID_HANDLE;
  if (managerInit(&manager) != 0) return failure("managerInit");
  // No wildcard: the serial number is taken literally.
  if (managerGetDevice(&device, 1, serial, 0, '\0') != 0) return failure("managerGetDevice");
  if (inUseOnly) {
    int32_t inUse = -1;
    uint64_t size = sizeof inUse;
    if (deviceGetInfo(device, 1, &inUse, &size) != 0) return failure("deviceGetInfo");
    std::printf("in use: %d\n", inUse);
    managerClose();
    return 0;
  }
  if (deviceOpen(device, &driver) != 0) return failure("deviceOpen");
  std::puts("open");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  managerClose();
  return 0;
}
