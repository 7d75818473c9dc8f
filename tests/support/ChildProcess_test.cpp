// The child-process runner the end-to-end tests and benchmarks stand on, with /bin/sh as child.
#include "tests/support/ChildProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "tests/app/ConsoleCapture.h"

namespace {

using testing::Contains;
using testing::Not;
using testing::StartsWith;
using varnholt::testing::ChildProcess;

// A limit, not a delay: the calls return as soon as what they wait for has happened.
const auto kPatience = std::chrono::seconds(20);

ChildProcess::Options script(const std::string& text) {
  ChildProcess::Options options;
  options.arguments = {"-c", text};
  return options;
}

TEST(ChildProcess, InputOutputErrorsAndExitStatusAreTheChildsOwn) {
  ChildProcess::Options options = script("cat; echo oops >&2; exit 3");
  options.captureErrors = true;
  ChildProcess child("/bin/sh", options);
  ASSERT_TRUE(child.write("first\n"));
  // The input is still open here, so this text makes the round trip through cat before the input
  // ends.
  ASSERT_TRUE(child.readUntil("first\n", ChildProcess::Clock::now() + kPatience));
  ASSERT_TRUE(child.write("second"));
  // cat runs until its input ends; without this the shell would not reach echo and exit, and
  // readToEnd would fail at its deadline.
  child.closeInput();
  ASSERT_TRUE(child.readToEnd(ChildProcess::Clock::now() + kPatience));
  EXPECT_EQ(child.output(), "first\nsecond");
  EXPECT_EQ(child.errors(), "oops\n");
  const ChildProcess::Ending ending = child.wait(ChildProcess::Clock::now() + kPatience);
  EXPECT_EQ(ending.code, 3);
  EXPECT_EQ(ending.signal, 0);
  // A deadline of now would kill a running child, so getting 3 again shows that the stored ending
  // is returned.
  EXPECT_EQ(child.wait(ChildProcess::Clock::now()).code, 3);
}

TEST(ChildProcess, EnvironmentIsInheritedLessWhatIsReplacedOrDropped) {
  // The variables must be set before the child is constructed, which is when the environment is
  // copied.
  setenv("CHILD_TEST_KEPT", "kept", 1);
  setenv("CHILD_TEST_REPLACED", "inherited", 1);
  setenv("CHILD_TEST_DROPPED_A", "a", 1);
  setenv("CHILD_TEST_DROPPED_B", "b", 1);
  ChildProcess::Options options = script("env");
  options.environment = {"CHILD_TEST_REPLACED=set", "CHILD_TEST_NEW=new"};
  // With no "=" at the end, this one prefix covers both the _A and the _B variable.
  options.withoutInherited = {"CHILD_TEST_DROPPED_"};
  ChildProcess child("/bin/sh", options);
  ASSERT_TRUE(child.readToEnd(ChildProcess::Clock::now() + kPatience));
  const std::vector<std::string> environment = app_test::splitLines(child.output());
  EXPECT_THAT(environment, Contains("CHILD_TEST_KEPT=kept"));
  EXPECT_THAT(environment, Contains("CHILD_TEST_NEW=new"));
  // An inherited entry left beside the new one would make two matches.
  EXPECT_THAT(environment, Contains(StartsWith("CHILD_TEST_REPLACED=")).Times(1));
  EXPECT_THAT(environment, Contains("CHILD_TEST_REPLACED=set"));
  EXPECT_THAT(environment, Not(Contains(StartsWith("CHILD_TEST_DROPPED_"))));
}

// A second child that inherited the first one's input pipe would keep that input open.
TEST(ChildProcess, InputEndsForTheChildWhileAnotherRuns) {
  // exec puts cat in the shell's place, so the process waited for is cat itself.
  ChildProcess first("/bin/sh", script("exec cat"));
  ChildProcess second("/bin/sh", script("exec cat"));
  first.closeInput();
  // The second child is still running at this point, and its destructor kills it at the end of the
  // test.
  EXPECT_TRUE(first.readToEnd(ChildProcess::Clock::now() + kPatience));
  EXPECT_EQ(first.wait(ChildProcess::Clock::now() + kPatience).code, 0);
}

// The exit status sums 1 << n for each closed standard descriptor n; a closed input takes no
// write.
TEST(ChildProcess, ClosedDescriptorsAreClosedInTheChild) {
  const struct {
    std::vector<int> closed;
    // For example, closing 2 alone gives 1 << 2 = 4, and closing all three gives 1 + 2 + 4 = 7.
    int status;
  } cases[] = {{{}, 0}, {{0}, 1}, {{1}, 2}, {{2}, 4}, {{0, 1, 2}, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // /proc/$$/fd has an entry for each descriptor the shell has open. The cat then keeps the
    // child reading until closeInput(), so that it does not end before the write below; with
    // descriptor 0 closed it fails at once.
    ChildProcess::Options options = script(
        "s=0; for n in 0 1 2; do [ -e /proc/$$/fd/$n ] || s=$((s + (1 << n))); done; "
        "cat >/dev/null 2>&1; exit $s");
    // Set in every case, so the cases that close descriptor 2 also cover closing it when capture
    // was asked for.
    options.captureErrors = true;
    options.closedDescriptors = c.closed;
    ChildProcess child("/bin/sh", options);
    // The status is odd exactly when descriptor 0 is closed: the write must fail for 1 and 7 and
    // succeed for 0, 2 and 4.
    EXPECT_EQ(child.write("x"), c.status % 2 == 0);
    child.closeInput();
    EXPECT_EQ(child.wait(ChildProcess::Clock::now() + kPatience).code, c.status);
  }
}

// A child that kept an ignored or blocked signal would outlive the signal that should end it.
TEST(ChildProcess, ChildStartsWithDefaultSignalsWhateverTheParentIgnoresOrBlocks) {
  struct Case {
    int signal;
    bool block;  // else ignore
  };
  for (const Case& c : {Case{SIGINT, false}, Case{SIGTERM, true}, Case{SIGPIPE, false}}) {
    SCOPED_TRACE(c.signal);
    sigset_t previousMask;
    struct sigaction previousAction = {};
    // With no new set given, this only reads the current mask, as the next call only reads the
    // current action.
    pthread_sigmask(SIG_SETMASK, nullptr, &previousMask);
    sigaction(c.signal, nullptr, &previousAction);
    if (c.block) {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, c.signal);
      pthread_sigmask(SIG_BLOCK, &one, nullptr);
    } else {
      signal(c.signal, SIG_IGN);
    }
    // The shell signals itself. If the signal were still ignored or blocked, the script would go
    // on to exit 0 and the ending's signal would be 0. The parent's state has to be changed before
    // this line, since the child would inherit it here.
    ChildProcess child("/bin/sh", script("kill -" + std::to_string(c.signal) + " $$; exit 0"));
    const ChildProcess::Ending ending = child.wait(ChildProcess::Clock::now() + kPatience);
    // Restored before the expectation, so the next case and later tests start from the earlier
    // state.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    sigaction(c.signal, &previousAction, nullptr);
    EXPECT_EQ(ending.signal, c.signal);
  }
}

TEST(ChildProcess, WriteToAnEndedChildFailsWithoutEndingTheWriter) {
  // The default action of SIGPIPE would end this test.
  signal(SIGPIPE, SIG_DFL);
  ChildProcess child("/bin/sh", script("exit 0"));
  // Once the child is reaped, nothing holds the read end of its input, so the write below meets a
  // broken pipe.
  EXPECT_EQ(child.wait(ChildProcess::Clock::now() + kPatience).code, 0);
  EXPECT_FALSE(child.write("too late\n"));
}

TEST(ChildProcess, ChildPastItsDeadlineIsKilled) {
  // exec makes sleep the child itself, so that SIGKILL reaches it and not just a shell waiting for
  // it.
  ChildProcess child("/bin/sh", script("echo started; exec sleep 60"));
  EXPECT_TRUE(child.readUntil("started\n", ChildProcess::Clock::now() + kPatience));
  // The three calls below share this deadline: the first uses up the 100 ms, and the others find
  // it already past.
  const auto shortly = ChildProcess::Clock::now() + std::chrono::milliseconds(100);
  EXPECT_FALSE(child.readUntil("never", shortly));
  EXPECT_FALSE(child.readToEnd(shortly));
  const ChildProcess::Ending ending = child.wait(shortly);
  EXPECT_EQ(ending.signal, SIGKILL);
  EXPECT_EQ(ending.shellStatus(), 128 + SIGKILL);
}

// Killed and reaped: not even a zombie is left.
TEST(ChildProcess, ChildStillRunningGoesWithTheObject) {
  pid_t pid = -1;
  {
    ChildProcess child("/bin/sh", script("exec sleep 60"));
    // Copied while the object lives, because the id is needed after the destructor has run.
    pid = child.pid();
  }
  // Must stop the test on failure: kill with -1 would address every process instead of one child.
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and only checks that the process exists. A zombie still exists, so the
  // call would succeed for a child killed but not reaped.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, ProgramThatCannotStartThrows) {
  // Relies on posix_spawn returning the failed exec as an error, which the constructor turns into
  // the exception.
  EXPECT_THROW(ChildProcess("/nonexistent/program", {}), std::system_error);
}

}  // namespace
