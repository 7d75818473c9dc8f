// DeviceLock: the per-serial lock file that tells processes a device is open.
// Opening a device holds an exclusive flock on
//   <folder>/zqDeviceManager-<serial>.lock
// (the serial number written as serialFileName writes it: %XX, or its digest
// when long)
// where <folder> is $ZQ_DEVICE_LOCK_DIR (a folder users may share), else
// $XDG_RUNTIME_DIR, else /tmp/zqDeviceManager-<uid>: by default the mark
// covers one user's processes only.
// Whoever may write into the folder can plant names there, so the lock file is
// never reached through a symlink, and only a regular file with no other names
// is used; anything else fails the open and names the file and the reason.
// The kernel drops the lock with the descriptor, so a crashed process leaves
// no stale lock behind; the files themselves stay (removing them would race).
#ifndef ZQ_DEVICE_MANAGER_DEVICE_LOCK_H
#define ZQ_DEVICE_MANAGER_DEVICE_LOCK_H

#include <string>

#include "zqDeviceManager.h"

namespace zq {

class DeviceLock {
 public:
  struct Folder {
    std::string path;
    // A folder of this user's own inside a folder everybody writes to: made
    // 0700 when missing, and refused unless this user owns it, it is no
    // symlink and nobody else may write to it.
    bool perUser = false;
  };

  // The folder is resolved at each use, so tests may move it. Never throws
  // except std::bad_alloc. Any thread.
  explicit DeviceLock(std::string serial);
  ~DeviceLock();
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  // Takes the exclusive lock for this process. 0, ZQ_ERR_DEVICE_BUSY when
  // another process holds it, or ZQ_ERR_DEVICE_OPEN_FAILED when the folder or
  // the file cannot be used; failures record the last error. Callers
  // serialise acquire and release.
  ZQResult acquire();
  void release();
  // Whether anybody, this object included, holds the lock. Never blocks and
  // never creates a file or folder: safe under any driver lock. Any thread.
  bool isHeld() const;

  // The lock file in use now. Any thread.
  std::string path() const { return pathFor(serial_); }

  // The folder the environment chooses from the values of ZQ_DEVICE_LOCK_DIR
  // and XDG_RUNTIME_DIR (null when unset); `temporary` stands for /tmp.
  static Folder folderFor(const char* chosen, const char* runtime,
                          const std::string& temporary = "/tmp");
  // Folder for lock files: the override, else the environment's. Any thread.
  static Folder folder();
  // Overrides the folder; an empty path restores the environment's. Any
  // thread.
  static void setFolder(const Folder& folder);
  // Overrides it with a folder used as it is. Any thread.
  static void setDirectory(const std::string& directory) { setFolder({directory, false}); }
  // Overrides it with a folder private to this process (created on demand,
  // removed at exit). Any thread.
  static void usePrivateDirectory();
  static std::string pathFor(const std::string& serial);

 private:
  std::string serial_;
  int fd_ = -1;
};

}  // namespace zq

#endif
