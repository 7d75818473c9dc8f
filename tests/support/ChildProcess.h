// A program the tests or benchmarks start and talk to: its standard input and output (and, when
// asked, its error output) are pipes to this process. The object owns the child: a child still
// running when the object goes is killed and reaped, and every pipe is closed.
#ifndef VARNHOLT_TESTS_SUPPORT_CHILD_PROCESS_H
#define VARNHOLT_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt::testing {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    // argv[1] onwards; argv[0] is the program.
    std::vector<std::string> arguments;
    // "NAME=value" entries for the child; each replaces an inherited variable of that name.
    std::vector<std::string> environment;
    // Inherited variables the child does not get, by the start of their entry: "ZQ_" drops every
    // ZQ_ variable, "DISPLAY=" only DISPLAY.
    std::vector<std::string> withoutInherited;
    // Error output to a pipe read into errors(); otherwise the child shares this process's.
    bool captureErrors = false;
    // Standard descriptors (0, 1, 2) the child starts with closed, as after `<&-`; a closed
    // input takes no write(), a closed output or error output is not read.
    std::vector<int> closedDescriptors = {};
  };

  // How the child ended.
  struct Ending {
    int code = -1;   // its exit status; -1 when it did not exit
    int signal = 0;  // the signal that ended it; 0 when it exited
    // As a shell reports it: the exit status, or 128 + the signal.
    int shellStatus() const { return signal != 0 ? 128 + signal : code; }
  };

  // Starts `program` (a path); throws std::system_error when it cannot.
  ChildProcess(const std::string& program, const Options& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The child's process id; -1 once it has been reaped.
  pid_t pid() const { return pid_; }

  // Writes all of `text` to the child's input; false when the child no longer reads it. The
  // SIGPIPE of such a write is taken here, so a child that has ended cannot end the caller.
  bool write(std::string_view text);
  // The child then reads the end of its input.
  void closeInput();

  // Waits up to `wait` for output and appends what came to output() and errors(); false once
  // every captured output has ended.
  bool read(std::chrono::milliseconds wait);
  // Reads until `text` is in output(); false when the outputs end or `deadline` passes first.
  bool readUntil(std::string_view text, Clock::time_point deadline);
  // Reads until the outputs end; false when `deadline` passes first.
  bool readToEnd(Clock::time_point deadline);
  bool outputsOpen() const { return outputFd_ >= 0 || errorFd_ >= 0; }

  const std::string& output() const { return outputText_; }
  const std::string& errors() const { return errorText_; }
  // Hands over what output() holds and empties it, for readers that must not keep it all.
  std::string takeOutput();

  // Waits for the child to end, killing it at `deadline`; once it has ended, its ending again.
  Ending wait(Clock::time_point deadline);
  // Kills the child (SIGKILL) unless it has ended, and reaps it.
  Ending kill();

 private:
  void reap(int options);
  void readFrom(int& fd, std::string& text);

  pid_t pid_ = -1;
  Ending ending_;
  int inputFd_ = -1;
  int outputFd_ = -1;
  int errorFd_ = -1;
  std::string outputText_;
  std::string errorText_;
};

}  // namespace varnholt::testing

#endif
