// DeviceLock: the per-serial lock file that tells processes a device is open.
// Opening a device holds an exclusive flock on
//   <directory>/zqDeviceManager-<serial>.lock
// where <directory> is $ZQ_DEVICE_LOCK_DIR, else $XDG_RUNTIME_DIR, else /tmp.
// The kernel drops the lock with the descriptor, so a crashed process leaves
// no stale lock behind; the files themselves stay (removing them would race).
#ifndef ZQ_DEVICE_MANAGER_DEVICE_LOCK_H
#define ZQ_DEVICE_MANAGER_DEVICE_LOCK_H

#include <string>

#include "zqDeviceManager.h"

namespace zq {

class DeviceLock {
 public:
  // The directory is resolved at each use, so tests may move it. Never throws
  // except std::bad_alloc. Any thread.
  explicit DeviceLock(std::string serial);
  ~DeviceLock();
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  // Takes the exclusive lock for this process. 0, ZQ_ERR_DEVICE_BUSY when
  // another process holds it, or ZQ_ERR_DEVICE_OPEN_FAILED when the file cannot
  // be opened; failures record the last error. Callers serialise acquire and
  // release.
  ZQResult acquire();
  void release();
  // Whether anybody, this object included, holds the lock. Only system
  // calls: safe under any driver lock. Any thread.
  bool isHeld() const;

  // The lock file in use now. Any thread.
  std::string path() const { return pathFor(serial_); }

  // Directory for lock files: the test-control override, else the environment
  // default. Any thread.
  static std::string directory();
  // Overrides the directory; empty restores the default. Any thread.
  static void setDirectory(const std::string& directory);
  // Overrides it with a directory private to this process (created on demand,
  // removed at exit). Any thread.
  static void usePrivateDirectory();
  static std::string pathFor(const std::string& serial);

 private:
  std::string serial_;
  int fd_ = -1;
};

}  // namespace zq

#endif
