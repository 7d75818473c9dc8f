// A second process that holds a device open: zq_hold_device (path in
// ZQ_HOLD_DEVICE), started with the lock directory the test uses and the
// state folder <lock directory>/state, never the user's kept settings.
#ifndef VARNHOLT_TESTS_DRIVER_HELD_DEVICE_H
#define VARNHOLT_TESTS_DRIVER_HELD_DEVICE_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace varnholt::testing {

class HeldDevice {
 public:
  // Starts the holder and waits (up to 10 s) for its "open" line.
  HeldDevice(const std::string& serial, const std::string& lockDirectory) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0) return;
    if (pipe2(output, O_CLOEXEC) != 0) {
      closeBoth(input);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<std::string> environment = {"ZQ_DEVICE_LOCK_DIR=" + lockDirectory,
                                            "ZQ_DEVICE_STATE_DIR=" + lockDirectory + "/state"};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (std::strncmp(*variable, "ZQ_DEVICE_LOCK_DIR=", 19) != 0 &&
          std::strncmp(*variable, "ZQ_DEVICE_STATE_DIR=", 20) != 0) {
        environment.push_back(*variable);
      }
    }
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = ZQ_HOLD_DEVICE;
    std::string argument = serial;
    char* argv[] = {program.data(), argument.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    stdin_ = input[1];
    holds_ = pid_ > 0 && readLine(output[0]) == "open";
    close(output[0]);
  }
  ~HeldDevice() { release(); }
  HeldDevice(const HeldDevice&) = delete;
  HeldDevice& operator=(const HeldDevice&) = delete;

  // Whether the holder printed "open".
  bool holds() const { return holds_; }

  // Closes the holder's standard input and waits for it; its exit status, or
  // -1 when it did not end normally or was released before.
  int release() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    if (pid_ <= 0) return -1;
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, 0);
    pid_ = -1;
    return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Ends the holder the hard way, as a crash would, and waits for it.
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    release();
  }

 private:
  static void closeBoth(int (&fds)[2]) {
    close(fds[0]);
    close(fds[1]);
  }

  static std::string readLine(int fd) {
    std::string line;
    char c = 0;
    pollfd ready = {fd, POLLIN, 0};
    while (poll(&ready, 1, 10000) == 1 && read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  bool holds_ = false;
};

}  // namespace varnholt::testing

#endif
