#include "device/DeviceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "core/LastError.h"

namespace zq {
namespace {

std::mutex& directoryMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::optional<std::string>& directoryOverride() {
  static std::optional<std::string>* directory = new std::optional<std::string>;
  return *directory;
}

std::string environmentDirectory() {
  for (const char* variable : {"ZQ_DEVICE_LOCK_DIR", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

// Serial numbers come from devices: keep the file name harmless.
std::string fileNameFor(const std::string& serial) {
  std::string name = "zqDeviceManager-";
  for (char c : serial) {
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    name += plain ? c : '_';
  }
  return name + ".lock";
}

std::string privateDirectory() {
  const std::string name = "zqDeviceManager-" + std::to_string(getpid());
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

std::string holderText(int fd) {
  char buffer[32] = {};
  const ssize_t length = pread(fd, buffer, sizeof buffer - 1, 0);
  if (length <= 0) return std::string();
  std::string pid(buffer, static_cast<size_t>(length));
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid.empty() ? std::string() : "pid " + pid + ", ";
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

std::string DeviceLock::directory() {
  std::lock_guard lock(directoryMutex());
  return directoryOverride().value_or(environmentDirectory());
}

void DeviceLock::setDirectory(const std::string& directory) {
  std::lock_guard lock(directoryMutex());
  if (directory.empty()) {
    directoryOverride().reset();
  } else {
    directoryOverride() = directory;
  }
}

void DeviceLock::usePrivateDirectory() {
  static std::once_flag cleanup;
  std::call_once(cleanup, [] { std::atexit(removePrivateDirectory); });
  setDirectory(privateDirectory());
}

std::string DeviceLock::pathFor(const std::string& serial) {
  return (std::filesystem::path(directory()) / fileNameFor(serial)).string();
}

ZQResult DeviceLock::acquire() {
  if (fd_ >= 0) return ZQ_OK;
  const std::string file = path();
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    return fail(ZQ_ERR_DEVICE_OPEN_FAILED,
                "Cannot open the device lock file " + file + ": " + std::strerror(errno));
  }
  for (int attempt = 0; attempt < kAcquireAttempts; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      recordHolder(fd);
      fd_ = fd;
      return ZQ_OK;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    std::this_thread::sleep_for(kAcquireRetryDelay);
  }
  const std::string holder = holderText(fd);
  close(fd);
  return fail(ZQ_ERR_DEVICE_BUSY, "The device " + serial_ + " is in use by another process (" +
                                      holder + "lock file " + file + ")");
}

void DeviceLock::release() {
  if (fd_ < 0) return;
  close(fd_);  // drops the lock
  fd_ = -1;
}

bool DeviceLock::isHeld() const {
  const int fd = open(path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // never locked since the directory was made
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // also drops the probe's shared lock
  return held;
}

}  // namespace zq
