#include "device/DeviceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/LastError.h"
#include "core/PrintableText.h"
#include "core/SerialFileName.h"

namespace zq {
namespace {

std::mutex& folderMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::optional<DeviceLock::Folder>& folderOverride() {
  static std::optional<DeviceLock::Folder>* folder = new std::optional<DeviceLock::Folder>;
  return *folder;
}

std::string fileNameFor(const std::string& serial) {
  return serialFileName("zqDeviceManager-", serial, ".lock");
}

std::string privateDirectory() {
  const std::string name = "zqDeviceManager-pid" + std::to_string(getpid());
  return (std::filesystem::temp_directory_path() / name).string();
}

void removePrivateDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(privateDirectory(), ignored);
}

// Probes (isHeld) hold a shared lock for a moment; a competing open
// retries that long before it calls the device busy.
constexpr int kAcquireAttempts = 20;
constexpr auto kAcquireRetryDelay = std::chrono::milliseconds(1);
// Somebody may remove the lock file between the exclusive create and the
// open of the existing file.
constexpr int kOpenAttempts = 3;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// An open descriptor, or why there is none.
struct Opened {
  Descriptor fd;
  std::string problem;
};

Opened refused(std::string problem) { return {Descriptor(), std::move(problem)}; }
Opened systemRefusal() { return refused(std::strerror(errno)); }

// Why an open that does not follow symlinks failed: the kernel's words for a
// symlink ("Not a directory", "Too many levels of symbolic links") mislead.
Opened refusalOfUnfollowed(int folder, const std::string& path) {
  const int error = errno;
  struct stat status {};
  if ((error == ELOOP || error == ENOTDIR) &&
      fstatat(folder, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
    return refused("it is a symbolic link, which is not followed");
  }
  return refused(std::strerror(error));
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Failures show when the folder is opened.
void makeFolder(const DeviceLock::Folder& folder) {
  if (folder.perUser) {
    mkdir(folder.path.c_str(), 0700);
    return;
  }
  std::error_code ignored;
  std::filesystem::create_directories(folder.path, ignored);
}

// The folder, opened for openat, so that it cannot be swapped after the checks.
Opened openFolder(const DeviceLock::Folder& folder) {
  const int noFollow = folder.perUser ? O_NOFOLLOW : 0;
  Descriptor fd(open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow));
  if (!fd) return folder.perUser ? refusalOfUnfollowed(AT_FDCWD, folder.path) : systemRefusal();
  if (!folder.perUser) return {std::move(fd), {}};
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) return systemRefusal();
  if (status.st_uid != geteuid()) {
    return refused("it belongs to uid " + std::to_string(status.st_uid) +
                   ", not to this user (uid " + std::to_string(geteuid()) + ")");
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refused("other users may write to it (mode " + octal(status.st_mode) + ")");
  }
  return {std::move(fd), {}};
}

// A FIFO or device would block or act; a second name could be any file the
// user may write.
std::string problemOfExisting(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return std::strerror(errno);
  if (!S_ISREG(status.st_mode)) return "it is not a regular file";
  if (status.st_nlink != 1) {
    return "it has " + std::to_string(status.st_nlink) + " names (hard links)";
  }
  return std::string();
}

Opened openLockFile(int folder, const std::string& name) {
  for (int attempt = 1;; ++attempt) {
    Descriptor created(
        openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (created) {
      // Other users lock it too, whatever this process's umask.
      if (fchmod(created.get(), 0666) != 0) return systemRefusal();
      return {std::move(created), {}};
    }
    if (errno != EEXIST) return systemRefusal();
    Descriptor existing(openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (existing) {
      std::string problem = problemOfExisting(existing.get());
      if (!problem.empty()) return refused(std::move(problem));
      return {std::move(existing), {}};
    }
    if (errno != ENOENT || attempt == kOpenAttempts) return refusalOfUnfollowed(folder, name);
  }
}

std::string holderText(int fd) {
  char buffer[32] = {};
  const ssize_t length = pread(fd, buffer, sizeof buffer - 1, 0);
  if (length <= 0) return std::string();
  std::string pid(buffer, static_cast<size_t>(length));
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  // Anybody who may write into a shared folder may write the file.
  return pid.empty() ? std::string() : "pid " + printable(pid) + ", ";
}

// The pid only decorates the busy message of other processes.
void recordHolder(int fd) {
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0) return;
  [[maybe_unused]] const ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
}

}  // namespace

DeviceLock::DeviceLock(std::string serial) : serial_(std::move(serial)) {}

DeviceLock::~DeviceLock() { release(); }

DeviceLock::Folder DeviceLock::folderFor(const char* chosen, const char* runtime,
                                         const std::string& temporary) {
  if (chosen != nullptr && *chosen != '\0') return {chosen, false};
  // A relative runtime folder is invalid and ignored.
  if (runtime != nullptr && *runtime == '/') return {runtime, false};
  return {temporary + "/zqDeviceManager-" + std::to_string(geteuid()), true};
}

DeviceLock::Folder DeviceLock::folder() {
  {
    std::lock_guard lock(folderMutex());
    if (folderOverride()) return *folderOverride();
  }
  return folderFor(std::getenv("ZQ_DEVICE_LOCK_DIR"), std::getenv("XDG_RUNTIME_DIR"));
}

void DeviceLock::setFolder(const Folder& folder) {
  std::lock_guard lock(folderMutex());
  if (folder.path.empty()) {
    folderOverride().reset();
  } else {
    folderOverride() = folder;
  }
}

void DeviceLock::usePrivateDirectory() {
  static std::once_flag cleanup;
  std::call_once(cleanup, [] { std::atexit(removePrivateDirectory); });
  setDirectory(privateDirectory());
}

std::string DeviceLock::pathFor(const std::string& serial) {
  return (std::filesystem::path(folder().path) / fileNameFor(serial)).string();
}

ZQResult DeviceLock::acquire() {
  if (fd_ >= 0) return ZQ_OK;
  const Folder where = folder();
  makeFolder(where);
  const Opened opened = openFolder(where);
  if (!opened.fd) {
    return fail(ZQ_ERR_DEVICE_OPEN_FAILED, "Cannot use the device lock folder " +
                                               printable(where.path) + ": " + opened.problem);
  }
  const std::string name = fileNameFor(serial_);
  const std::string file = (std::filesystem::path(where.path) / name).string();
  Opened lockFile = openLockFile(opened.fd.get(), name);
  if (!lockFile.fd) {
    return fail(ZQ_ERR_DEVICE_OPEN_FAILED,
                "Cannot open the device lock file " + printable(file) + ": " + lockFile.problem);
  }
  const int fd = lockFile.fd.get();
  for (int attempt = 0; attempt < kAcquireAttempts; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      recordHolder(fd);
      fd_ = lockFile.fd.release();
      return ZQ_OK;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    std::this_thread::sleep_for(kAcquireRetryDelay);
  }
  return fail(ZQ_ERR_DEVICE_BUSY, "The device " + printable(serial_) +
                                      " is in use by another process (" + holderText(fd) +
                                      "lock file " + printable(file) + ")");
}

void DeviceLock::release() {
  if (fd_ < 0) return;
  close(fd_);  // drops the lock
  fd_ = -1;
}

bool DeviceLock::isHeld() const {
  const Opened folder = openFolder(DeviceLock::folder());
  if (!folder.fd) return false;
  // Non-blocking: a FIFO planted under the name must not stall the device list.
  const Descriptor fd(openat(folder.fd.get(), fileNameFor(serial_).c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd || !problemOfExisting(fd.get()).empty()) return false;
  // Closing the descriptor drops the probe's shared lock.
  return flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace zq
