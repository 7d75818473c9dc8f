/*
 * Starts a child with posix_spawn behind pipes, moves text through them and collects how the child
 * ended. The constructor keeps this process's pipe ends as descriptors, where -1 means closed or
 * not connected; write() feeds the input, while the read functions poll the outputs and append to
 * the collected texts. wait() and kill() end the child's life through reap(), which sets pid_ to
 * -1, so that the id is not signalled or waited for again.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace varnholt::testing {
namespace {

// Resetting to -1 makes a second call do nothing; otherwise it could close an unrelated file that
// had since been given the same number.
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Both ends are close-on-exec, so that no other child inherits them: a child holding the write
// end of another child's input would keep that input from ever ending.
struct Pipe {
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    readEnd = fds[0];
    writeEnd = fds[1];
  }
  ~Pipe() {
    closeFd(readEnd);
    closeFd(writeEnd);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int readEnd = -1;
  int writeEnd = -1;
};

std::vector<std::string> childEnvironment(const ChildProcess::Options& options) {
  std::vector<std::string> environment = options.environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry = *variable;
    // An entry shorter than `start` does not match, since substr stops at its end. An empty
    // `start` matches every entry, and in withoutInherited would drop the whole inherited
    // environment.
    const auto startsWith = [&entry](std::string_view start) {
      return entry.substr(0, start.size()) == start;
    };
    // The "=" is part of the comparison, so "A=1" replaces an inherited "A=2" but leaves "AB=3"
    // alone.
    const auto replaced = [&startsWith](const std::string& set) {
      return startsWith(set.substr(0, set.find('=')) + "=");
    };
    if (std::none_of(options.withoutInherited.begin(), options.withoutInherited.end(),
                     startsWith) &&
        std::none_of(options.environment.begin(), options.environment.end(), replaced)) {
      environment.emplace_back(entry);
    }
  }
  return environment;
}

// The null-terminated array exec wants; `texts` must outlive it.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Rounds up: with 0.4 ms left, poll gets 1 ms, not a 0 that would make the reading loops spin
// until the deadline. A deadline already past gives 0.
std::chrono::milliseconds until(ChildProcess::Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(
                                                    deadline - ChildProcess::Clock::now()));
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const Options& options) {
  Pipe input, output, errors;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const auto closed = [&options](int fd) {
    return std::find(options.closedDescriptors.begin(), options.closedDescriptors.end(), fd) !=
           options.closedDescriptors.end();
  };
  const bool capturesErrors = options.captureErrors && !closed(STDERR_FILENO);
  // The copies dup2 makes are not close-on-exec, so they stay open in the child while the original
  // pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&actions, input.readEnd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.writeEnd, STDOUT_FILENO);
  if (capturesErrors) posix_spawn_file_actions_adddup2(&actions, errors.writeEnd, STDERR_FILENO);
  // Actions run in the order they were added, so these closes come after the dup2 calls and also
  // remove a pipe just put in place.
  for (const int fd : options.closedDescriptors) posix_spawn_file_actions_addclose(&actions, fd);
  // Ignored and blocked signals survive exec: the child starts with every signal at its default
  // and none blocked, as from a shell, whatever the caller ignores or blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t every, none;
  sigfillset(&every);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &every);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags, posix_spawn ignores the signal set and mask stored above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environment = childEnvironment(options);
  // posix_spawn returns the error number instead of setting errno. The arrays from pointers() are
  // temporaries that last until the call returns, and the strings they point into are the locals
  // above.
  const int failed = posix_spawn(&pid_, program.c_str(), &actions, &attributes,
                                 pointers(argv).data(), pointers(environment).data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    pid_ = -1;
    throw std::system_error(failed, std::generic_category(), "cannot start " + program);
  }
  // The -1 left behind keeps the Pipe destructors from closing the ends kept here. They close all
  // the others on return, including this process's write ends of the outputs, without which
  // reading would never reach the end.
  if (!closed(STDIN_FILENO)) inputFd_ = std::exchange(input.writeEnd, -1);
  if (!closed(STDOUT_FILENO)) outputFd_ = std::exchange(output.readEnd, -1);
  if (capturesErrors) errorFd_ = std::exchange(errors.readEnd, -1);
}

ChildProcess::~ChildProcess() {
  kill();
  closeFd(inputFd_);
  closeFd(outputFd_);
  closeFd(errorFd_);
}

bool ChildProcess::write(std::string_view text) {
  if (inputFd_ < 0) return false;
  // SIGPIPE is held back for this thread while writing and, when the write raised it, taken.
  sigset_t pipeSignal, previous, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // Only this thread's mask changes, and the signal a failing write raises goes to the writing
  // thread.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  sigpending(&pending);
  // A SIGPIPE pending from before belongs to someone else and must stay pending; two of them would
  // not be told apart.
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  bool written = true;
  while (!text.empty()) {
    const ssize_t done = ::write(inputFd_, text.data(), text.size());
    if (done >= 0) {
      // A write may take only part of the text: if 4 of 10 bytes go, the loop continues with the
      // other 6.
      text.remove_prefix(static_cast<size_t>(done));
    } else if (errno != EINTR) {
      written = false;
      break;
    }
  }
  // Must come before the old mask returns, or the pending signal would be delivered then. errno is
  // still that of the failed write, and the zero timeout keeps the call from blocking.
  if (!written && errno == EPIPE && !pendingBefore) {
    const timespec noWait{};
    sigtimedwait(&pipeSignal, nullptr, &noWait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

void ChildProcess::closeInput() { closeFd(inputFd_); }

bool ChildProcess::read(std::chrono::milliseconds wait) {
  if (!outputsOpen()) return false;
  // poll skips negative descriptors and reports no events for them, so a closed output needs no
  // case of its own.
  pollfd fds[] = {{outputFd_, POLLIN, 0}, {errorFd_, POLLIN, 0}};
  // A negative timeout would make poll wait forever, and one above INT_MAX would not fit its
  // argument.
  const auto timeout = std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, INT_MAX);
  if (poll(fds, 2, static_cast<int>(timeout)) > 0) {
    // Any event counts, not just POLLIN: a hang-up without data must also lead to the read that
    // finds the end and closes the descriptor.
    if (fds[0].revents != 0) readFrom(outputFd_, outputText_);
    if (fds[1].revents != 0) readFrom(errorFd_, errorText_);
  }
  return outputsOpen();
}

bool ChildProcess::readUntil(std::string_view text, Clock::time_point deadline) {
  // With 10 characters held and a text of 4, the next search starts at 7, because the last 3 may
  // begin a match.
  size_t from = 0;
  while (outputText_.find(text, from) == std::string::npos) {
    // Checked after the search, so text already held is found even when the deadline has passed.
    if (!outputsOpen() || Clock::now() >= deadline) return false;
    // Only a match that ends in new output is still to be found.
    from = outputText_.size() >= text.size() ? outputText_.size() - text.size() + 1 : 0;
    read(until(deadline));
  }
  return true;
}

bool ChildProcess::readToEnd(Clock::time_point deadline) {
  while (outputsOpen()) {
    if (Clock::now() >= deadline) return false;
    read(until(deadline));
  }
  return true;
}

std::string ChildProcess::takeOutput() { return std::exchange(outputText_, {}); }

ChildProcess::Ending ChildProcess::wait(Clock::time_point deadline) {
  // waitpid has no timeout, so the child is checked every 2 ms. A deadline already past skips the
  // loop and goes straight to kill().
  while (pid_ > 0 && Clock::now() < deadline) {
    reap(WNOHANG);
    if (pid_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return kill();
}

ChildProcess::Ending ChildProcess::kill() {
  // The test matters beyond saving a call: kill with -1 would signal every process this one may
  // signal. A child that has ended but is not yet reaped is unaffected by SIGKILL, so its own
  // ending is still reported.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(0);
  }
  return ending_;
}

void ChildProcess::reap(int options) {
  int status = 0;
  pid_t ended = -1;
  do {
    ended = waitpid(pid_, &status, options);
  } while (ended < 0 && errno == EINTR);
  // Only with WNOHANG: the child is still running, and pid_ stays valid for the next try.
  if (ended == 0) return;
  pid_ = -1;
  if (ended < 0) return;  // reaped elsewhere: how it ended stays unknown
  // An exit with status 3 gives {3, 0}; a death by SIGKILL gives {-1, 9}.
  if (WIFEXITED(status)) ending_ = {WEXITSTATUS(status), 0};
  if (WIFSIGNALED(status)) ending_ = {-1, WTERMSIG(status)};
}

// Takes the descriptor by reference so that closing it also sets the member to -1, which is how
// outputsOpen() learns of the end. An interrupted read leaves it open for the next poll.
void ChildProcess::readFrom(int& fd, std::string& text) {
  char buffer[1 << 16];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    text.append(buffer, static_cast<size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    closeFd(fd);
  }
}

}  // namespace varnholt::testing
