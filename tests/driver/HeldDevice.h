// A second process that holds a device open: zq_hold_device (path in
// ZQ_HOLD_DEVICE), started with the lock directory the test uses and the
// state folder <lock directory>/state, as this user or as another one.
#ifndef VARNHOLT_TESTS_DRIVER_HELD_DEVICE_H
#define VARNHOLT_TESTS_DRIVER_HELD_DEVICE_H

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/ChildProcess.h"

namespace varnholt::testing {

// Starts programs as the user nobody.
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Whether a holder may run as nobody: only root may change its user.
inline bool canRunAsNobody() { return geteuid() == 0 && access(kSetpriv, X_OK) == 0; }

class HeldDevice {
 public:
  enum class User { This, Nobody };

  // Starts the holder and waits (up to 10 s) for its "open" line.
  HeldDevice(const std::string& serial, const std::string& lockDirectory, User user = User::This)
      : holder_(user == User::This ? ZQ_HOLD_DEVICE : kSetpriv,
                options(serial, lockDirectory, user)) {
    holds_ = holder_.readUntil("\n", ChildProcess::Clock::now() + std::chrono::seconds(10)) &&
             holder_.output() == "open\n";
  }
  ~HeldDevice() { release(); }
  HeldDevice(const HeldDevice&) = delete;
  HeldDevice& operator=(const HeldDevice&) = delete;

  // Whether the holder printed "open".
  bool holds() const { return holds_; }
  // What it wrote to standard error, complete once it has failed to hold.
  const std::string& errors() const { return holder_.errors(); }

  // Closes the holder's standard input and waits for it; its exit status, or
  // -1 when it did not end normally.
  int release() {
    holder_.closeInput();
    return holder_.wait(ChildProcess::Clock::now() + std::chrono::seconds(60)).code;
  }

  // Ends the holder the hard way, as a crash would, and waits for it.
  void kill() { holder_.kill(); }

 private:
  static ChildProcess::Options options(const std::string& serial, const std::string& lockDirectory,
                                       User user) {
    ChildProcess::Options options;
    if (user == User::Nobody) {
      options.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", ZQ_HOLD_DEVICE};
    }
    options.arguments.push_back(serial);
    options.captureErrors = true;
    options.environment = {"ZQ_DEVICE_LOCK_DIR=" + lockDirectory,
                           "ZQ_DEVICE_STATE_DIR=" + lockDirectory + "/state"};
    return options;
  }

  ChildProcess holder_;
  bool holds_ = false;
};

// The device's in-use flag as another process sees it (zq_hold_device --in-use), with the lock
// directory the test uses; -1 when that process could not tell.
inline int inUseSeenElsewhere(const std::string& serial, const std::string& lockDirectory) {
  ChildProcess::Options options;
  options.arguments = {"--in-use", serial};
  options.environment = {"ZQ_DEVICE_LOCK_DIR=" + lockDirectory,
                         "ZQ_DEVICE_STATE_DIR=" + lockDirectory + "/state"};
  ChildProcess reader(ZQ_HOLD_DEVICE, options);
  const auto deadline = ChildProcess::Clock::now() + std::chrono::seconds(30);
  reader.closeInput();
  int inUse = -1;
  if (reader.readToEnd(deadline) && reader.wait(deadline).code == 0) {
    std::sscanf(reader.output().c_str(), "in use: %d", &inUse);
  }
  return inUse;
}

}  // namespace varnholt::testing

#endif
