/*
 * Drives a RequestProvider over one virtual camera and checks its capture thread from outside:
 * what it delivers, which driver calls it makes, what it prints and how it ends. The capture
 * thread enters onRequest, which counts into a Deliveries object, may keep the request and may run
 * an action; meanwhile the test thread polls that count, the call log or endedOnError through
 * eventually. Faults, features and stalls are set up through zqtest. Console output is captured
 * before the start and read after the stop, when the thread can write no more. The parameterised
 * suites derive from RequestProviderTest and share its camera and counter.
 */
#include "acquire/helper/RequestProvider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zqDeviceManager.h>
#include <zqDeviceManagerTestControl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "../VirtualDeviceFixture.h"
#include "acquire/Exceptions.h"

namespace zqPALVIX::acquire::testing {
namespace {

using helper::RequestProvider;
using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;

// What the capture thread hands the callback; the test reads `kept` only
// after the thread has been joined.
struct Deliveries {
  // Atomic because the test thread polls it while the capture thread counts. The other members are
  // plain, so set `keep` and `action` before the start.
  std::atomic<int> count{0};
  size_t keep = 0;
  std::vector<std::shared_ptr<Request>> kept;
  // Runs on the capture thread. An exception it throws passes through onRequest into the provider,
  // which is how the tests make a callback fail.
  std::function<void(Request&)> action;
};

// `data` must point to a Deliveries that outlives the capture thread. The count goes up before the
// action runs, so an action already sees its own request counted: 1 on the first delivery.
void onRequest(std::shared_ptr<Request> request, void* data) {
  Deliveries& deliveries = *static_cast<Deliveries*>(data);
  ++deliveries.count;
  // With `keep` at 1 the first request is pushed (0 < 1) and later ones are not (1 < 1 is false);
  // with the default 0 none is held back.
  if (deliveries.kept.size() < deliveries.keep) deliveries.kept.push_back(request);
  if (deliveries.action) deliveries.action(*request);
}

// Checks first and sleeps after, so a condition that already holds returns at once. A timeout
// after 10 s only returns false; the caller has to turn that into a test failure.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The last driver calls of a capture thread, in order.
std::vector<std::string> endingCalls() {
  std::vector<std::string> calls;
  for (const std::string& call : zqtest::callLog()) {
    // rfind with position 0 can match only at the start of the entry, which makes it a prefix
    // test.
    if (call.rfind("driverAcquisition", 0) == 0 || call.rfind("requestReset", 0) == 0) {
      // Drops the arguments, since handles differ between runs and only the order of the names is
      // compared.
      calls.push_back(call.substr(0, call.find('(')));
    }
  }
  return calls;
}

class RequestProviderTest : public VirtualDevices {
 protected:
  // Set before the first test of each suite; the derived parameterised suites inherit it. The
  // variable belongs to the whole process and stays set afterwards.
  static void SetUpTestSuite() { setenv("ZQ_VIRTUAL_FRAME_RATE", "1000", 1); }

  // `shape` edits the description before the manager is created over it. Each call replaces the
  // fixture's manager and the configured devices, so call it once per test.
  Device& camera(TAcquisitionStartStopBehaviour behaviour,
                 const std::function<void(zqtest::DeviceDescription&)>& shape = nullptr) {
    zqtest::DeviceDescription description = genDCCamera("QP000001");
    if (shape) shape(description);
    Device& device = only(description);
    // `shape` may have removed this property. Skipping the write lets the setup succeed, so that
    // the capture thread is the one to meet the missing feature.
    if (device.AcquisitionStartStopBehaviour.isValid()) {
      device.AcquisitionStartStopBehaviour.write(behaviour);
    }
    return device;
  }

  // Providers are locals of the test bodies and are destroyed before this member, so the pointer
  // given to acquisitionStart stays valid for as long as they run.
  Deliveries deliveries_;
};

constexpr auto kDriverControlled = TAcquisitionStartStopBehaviour::DriverControlled;
constexpr auto kApplicationControlled = TAcquisitionStartStopBehaviour::ApplicationControlled;

// A stop without a start must reach no driver call, and one provider must survive two full start
// and stop rounds.
TEST_F(RequestProviderTest, StopsWithoutStartAndRunsAgainAfterAStop) {
  RequestProvider provider(&camera(kDriverControlled));
  zqtest::enableCallLog(true);
  provider.acquisitionStop();
  EXPECT_TRUE(zqtest::callLog().empty());

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    // The count runs on across both rounds, so progress is measured from here: a round that begins
    // at 7 has to reach 12.
    const int before = deliveries_.count;
    provider.acquisitionStart(onRequest, &deliveries_);
    EXPECT_TRUE(eventually([&] { return deliveries_.count >= before + 5; }));
    provider.acquisitionStop();
    // The log is not cleared between rounds, so one reset per stop adds up to 1, then 2.
    EXPECT_EQ(zqtest::callCount("requestReset"), static_cast<size_t>(run));
  }
  EXPECT_FALSE(provider.endedOnError());
}

// A callback cannot join its own thread: a stop there is refused like that join, and so is a
// start, which would have to join it. The refusal ends the thread on that error and leaves its
// object behind; the next start from outside must join it rather than assign over it.
TEST_F(RequestProviderTest, StartAfterTheCallbackStoppedItsOwnProviderRunsAgain) {
  struct Case {
    const char* name;
    std::function<void(RequestProvider&, Deliveries&)> callbackCalls;
  };
  const std::vector<Case> cases = {
      {"stop", [](RequestProvider& provider, Deliveries&) { provider.acquisitionStop(); }},
      {"stop, then start",
       [](RequestProvider& provider, Deliveries& deliveries) {
         // Swallowing the refused stop lets the callback reach the start, whose own refusal then
         // escapes and ends the thread. In the first case the refusal of the stop escapes
         // directly.
         try {
           provider.acquisitionStop();
         } catch (const std::system_error&) {
         }
         provider.acquisitionStart(onRequest, &deliveries);
       }},
  };
  // Built from the error code of a self-join, so the expected text follows the wording of the
  // standard library in use.
  const std::system_error refusedJoin(
      std::make_error_code(std::errc::resource_deadlock_would_occur));
  Device& device = camera(kApplicationControlled);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the provider and so destroyed after it: the capture thread cannot outlive
    // the object it counts into.
    Deliveries deliveries;
    RequestProvider provider(&device);
    deliveries.action = [&](Request&) {
      // Only the very first delivery misbehaves. The count is kept over the restart, so the second
      // thread begins at 2 and delivers undisturbed.
      if (deliveries.count == 1) c.callbackCalls(provider, deliveries);
    };
    zqtest::enableCallLog(true);
    // Both cases use the same device, and endingCalls reads the whole log, so the calls of the
    // previous case have to go.
    zqtest::clearCallLog();
    ::testing::internal::CaptureStdout();
    provider.acquisitionStart(onRequest, &deliveries);
    EXPECT_TRUE(eventually([&] { return provider.endedOnError(); }));

    // This start comes from the test thread, where joining the ended thread is possible.
    provider.acquisitionStart(onRequest, &deliveries);
    EXPECT_TRUE(eventually([&] { return deliveries.count >= 5; }));
    provider.acquisitionStop();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "An error ended the capture thread: " + std::string(refusedJoin.what()) + "\n");
    // The error belonged to the first run; a restart that stops normally must not still report it.
    EXPECT_FALSE(provider.endedOnError());
    EXPECT_THAT(endingCalls(),
                ElementsAre("driverAcquisitionStart", "driverAcquisitionStop", "requestReset",
                            "driverAcquisitionStart", "driverAcquisitionStop", "requestReset"));
  }
}

// The refused start must raise on the calling thread and leave the first capture delivering.
TEST_F(RequestProviderTest, SecondStartRaisesAndLeavesTheRunningThreadAlone) {
  auto provider = std::make_unique<RequestProvider>(&camera(kDriverControlled));
  provider->acquisitionStart(onRequest, &deliveries_);
  try {
    provider->acquisitionStart(onRequest, &deliveries_);
    FAIL() << "no exception";
  } catch (const EDeviceManager& error) {
    EXPECT_EQ(error.errorCode(), -2146);
    EXPECT_STREQ(error.what(), "This object already has its thread running!");
    EXPECT_EQ(error.errorOrigin(),
              "zqPALVIX::acquire::helper::RequestProvider::acquisitionStart (line: 618)");
  }
  // Taken after the refusal, so five further deliveries show that the original thread is still at
  // work.
  const int before = deliveries_.count;
  EXPECT_TRUE(eventually([&] { return deliveries_.count >= before + 5; }));
  // Destroying a running provider stops its thread in order.
  zqtest::enableCallLog(true);
  provider.reset();
  // The log was switched on just before the destruction, so this one reset comes from the
  // destructor.
  EXPECT_EQ(zqtest::callCount("requestReset"), 1u);
}

// `ending` is what endingCalls must return after a full run, which includes the start call where
// there is one.
struct StartStopCase {
  const char* name;
  TAcquisitionStartStopBehaviour behaviour;
  std::vector<std::string> ending;
};

// GoogleTest finds this overload by its name and prints the case name in messages instead of the
// bytes of the struct.
void PrintTo(const StartStopCase& c, std::ostream* out) { *out << c.name; }

class StartStopTest : public RequestProviderTest,
                      public ::testing::WithParamInterface<StartStopCase> {};

// Under driver control only the reset may appear; under application control the run is bracketed
// by an explicit start and stop, with the reset last.
TEST_P(StartStopTest, StartsAndStopsAcquisitionOnlyWhenTheApplicationControlsIt) {
  RequestProvider provider(&camera(GetParam().behaviour));
  zqtest::enableCallLog(true);
  provider.acquisitionStart(onRequest, &deliveries_);
  EXPECT_TRUE(eventually([&] { return deliveries_.count >= 5; }));
  provider.acquisitionStop();
  EXPECT_EQ(endingCalls(), GetParam().ending);
}

// The case name becomes the end of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    RequestProviderBehaviours, StartStopTest,
    ::testing::Values(StartStopCase{"DriverControlled", kDriverControlled, {"requestReset"}},
                      StartStopCase{
                          "ApplicationControlled",
                          kApplicationControlled,
                          {"driverAcquisitionStart", "driverAcquisitionStop", "requestReset"}}),
    [](const ::testing::TestParamInfo<StartStopCase>& info) { return info.param.name; });

TEST_F(RequestProviderTest, RefusedStartIsReportedAndTheWaitsGoOn) {
  Device& device = camera(kApplicationControlled);
  RequestProvider provider(&device);
  zqtest::failOperation("driverAcquisitionStart", -2113);
  zqtest::enableCallLog(true);
  ::testing::internal::CaptureStdout();
  provider.acquisitionStart(onRequest, &deliveries_);
  // Repeated waits show that the loop was entered although the start of acquisition had been
  // refused.
  EXPECT_TRUE(eventually([] { return zqtest::callCount("requestWaitFor") >= 3; }));
  provider.acquisitionStop();
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(output, ::testing::StartsWith(
                          "'FunctionInterface.acquisitionStart' returned with an unexpected "
                          "result: -2113(" +
                          std::string(errorCodeToText(-2113)) + ")\n"));
  EXPECT_FALSE(provider.endedOnError());
}

// A stalled camera finishes no request, so the thread has to notice the stop between its waits.
TEST_F(RequestProviderTest, StopReturnsPromptlyWhenNoRequestFinishes) {
  Device& device = camera(kDriverControlled);
  RequestProvider provider(&device);
  zqtest::stallCamera(device.deviceHandle(), true);
  zqtest::enableCallLog(true);
  ::testing::internal::CaptureStdout();
  provider.acquisitionStart(onRequest, &deliveries_);
  EXPECT_TRUE(eventually([] { return zqtest::callCount("requestWaitFor") >= 2; }));
  const auto stopping = Clock::now();
  provider.acquisitionStop();
  // The waits come in 200 ms slices, so one second leaves room for a slice to run out plus the
  // reset.
  EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(1));
  // A wait that ends without a request is normal and must not be reported.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(deliveries_.count, 0);
}

TEST_F(RequestProviderTest, HandleKeptPastTheStopStillUnlocksAndRequeues) {
  Device& device = camera(kDriverControlled);
  auto provider = std::make_unique<RequestProvider>(&device);
  deliveries_.keep = 1;
  provider->acquisitionStart(onRequest, &deliveries_);
  EXPECT_TRUE(eventually([&] { return deliveries_.count >= 5; }));
  provider->acquisitionStop();
  provider.reset();  // the handle keeps the FunctionInterface alive

  // An assertion that ends the test, because front() on an empty vector would be undefined.
  ASSERT_EQ(deliveries_.kept.size(), 1u);
  const std::string driver = std::to_string(device.driverHandle());
  // Read while the request is still held; the clear below gives up the test's share of it.
  const std::string nr = std::to_string(deliveries_.kept.front()->number());
  zqtest::enableCallLog(true);
  deliveries_.kept.clear();
  // Then the last share of the FunctionInterface goes with its four requests and the layout.
  const std::string released = "bufferDescRelease(out)";
  // The request is unlocked and queued again before anything is released. Four requests and one
  // layout then give 4 + 1 = 5 releases.
  EXPECT_THAT(zqtest::callLog(), ElementsAre("requestUnlock(" + driver + ", " + nr + ")",
                                             "requestSingle(" + driver + ", 0, 0)", released,
                                             released, released, released, released));
}

// The line the capture thread writes for an error, built from the same failure here.
std::string errorLine(const std::function<void()>& failure) {
  try {
    failure();
  } catch (const PalvixAcquireException& error) {
    // Library exceptions carry a code and an origin, which the thread's line shows as well; for
    // others it has the text alone.
    return "An error ended the capture thread: " + std::string(error.what()) +
           " (error code: " + error.errorCodeText() + ", origin: " + error.errorOrigin() + ")\n";
  } catch (const std::exception& error) {
    return "An error ended the capture thread: " + std::string(error.what()) + "\n";
  }
  // Reached only when nothing was thrown. It resembles no line of the capture thread, so the
  // comparison in the test fails.
  return "no failure";
}

// An empty `failure` selects the removed property; otherwise the same function serves for the
// expected text and for the callback.
struct CaptureErrorCase {
  const char* name;
  // Thrown by the callback; none: the device's start/stop behaviour is missing.
  std::function<void()> failure;
  std::vector<std::string> ending;
};

void PrintTo(const CaptureErrorCase& c, std::ostream* out) { *out << c.name; }

class CaptureErrorTest : public RequestProviderTest,
                         public ::testing::WithParamInterface<CaptureErrorCase> {};

TEST_P(CaptureErrorTest, ErrorIsReportedAndEndsTheThreadInOrder) {
  const CaptureErrorCase& c = GetParam();
  Device& device = camera(kApplicationControlled, [&c](zqtest::DeviceDescription& description) {
    if (c.failure) return;
    zqtest::FeatureOverride removal;
    removal.name = "AcquisitionStartStopBehaviour";
    removal.remove = true;
    description.overrides.push_back(removal);
  });
  // Provoked on the test thread before the capture begins, so the expected code, text and origin
  // come from the failure itself and need not be spelled out.
  const std::string expected =
      errorLine(c.failure ? c.failure : [&device] { device.AcquisitionStartStopBehaviour.read(); });
  RequestProvider provider(&device);
  // With the property removed `failure` is empty, and calling it would throw
  // std::bad_function_call, whose text differs from the expected line. The case therefore passes
  // only if no request arrives.
  deliveries_.action = [&c](Request&) { c.failure(); };
  zqtest::enableCallLog(true);
  ::testing::internal::CaptureStdout();
  provider.acquisitionStart(onRequest, &deliveries_);
  // Waits for the error before stopping; an early stop could end the thread before it fails.
  EXPECT_TRUE(eventually([&] { return provider.endedOnError(); }));
  provider.acquisitionStop();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
  EXPECT_EQ(endingCalls(), c.ending);
  // One delivery when the callback throws on its first request, none when the thread ends before
  // capturing.
  EXPECT_LE(deliveries_.count, 1);
}

// The missing property ends the thread before acquisition is started, so that case expects the
// reset without a start or stop call.
INSTANTIATE_TEST_SUITE_P(
    RequestProviderFailures, CaptureErrorTest,
    ::testing::Values(
        CaptureErrorCase{"DriverReadInTheCallback",
                         [] { EnumPropertyI<int>().read(); },
                         {"driverAcquisitionStart", "driverAcquisitionStop", "requestReset"}},
        CaptureErrorCase{"OtherExceptionFromTheCallback",
                         [] { throw std::runtime_error("The disk is full"); },
                         {"driverAcquisitionStart", "driverAcquisitionStop", "requestReset"}},
        CaptureErrorCase{"StartStopBehaviourMissing", nullptr, {"requestReset"}}),
    [](const ::testing::TestParamInfo<CaptureErrorCase>& info) { return info.param.name; });

// Queueing refused because the device is gone ends the thread on the driver's text, whether the
// refusal comes while the queue is filled or when a released request is queued again; any other
// refusal only leaves the queue short, and the waits go on.
struct RefusalCase {
  const char* name;
  int32_t code;
  // True puts the fault in place before the start, so filling the queue meets it; false waits for
  // three deliveries, so requeueing meets it.
  bool beforeTheStart;
  bool endsTheThread;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class QueueRefusalTest : public RequestProviderTest,
                         public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(QueueRefusalTest, OnlyADeviceThatIsGoneEndsTheThread) {
  const RefusalCase& c = GetParam();
  Device& device = camera(kApplicationControlled);
  RequestProvider provider(&device);
  zqtest::enableCallLog(true);
  // The -1 keeps the fault active for every later call until clearFaults.
  if (c.beforeTheStart) zqtest::failOperation("requestSingle", c.code, -1);
  ::testing::internal::CaptureStdout();
  provider.acquisitionStart(onRequest, &deliveries_);
  // Stays 0 when the fault comes first, which allows at most one delivery in the check below.
  int beforeTheFault = 0;
  if (!c.beforeTheStart) {
    ASSERT_TRUE(eventually([&] { return deliveries_.count >= 3; }));
    zqtest::failOperation("requestSingle", c.code, -1);
    // Read after the fault is set. Read earlier, at 3 say, two deliveries slipping in before the
    // fault would make 5 and break the limit of 3 + 1.
    beforeTheFault = deliveries_.count;
  }
  const size_t waits = zqtest::callCount("requestWaitFor");
  if (c.endsTheThread) {
    EXPECT_TRUE(eventually([&] { return provider.endedOnError(); }));
  } else {
    // Several 200 ms slices with every queueing refused.
    EXPECT_TRUE(eventually([&] { return zqtest::callCount("requestWaitFor") >= waits + 5; }));
    EXPECT_FALSE(provider.endedOnError());
  }
  // Read before the stop, so it covers what arrived while the fault was active.
  const int delivered = deliveries_.count;
  provider.acquisitionStop();
  // Cleared only after the stop, so the thread never sees queueing work again during the run.
  zqtest::clearFaults();
  const std::string output = ::testing::internal::GetCapturedStdout();
  if (c.endsTheThread) {
    // Compares only the beginning, which leaves the line number inside requestLoop open.
    EXPECT_THAT(output, ::testing::StartsWith("An error ended the capture thread: requestSingle: "
                                              "injected fault (error code: " +
                                              std::string(errorCodeToText(c.code)) +
                                              ", origin: zqPALVIX::acquire::helper::"
                                              "RequestProvider::requestLoop (line: "));
    // One newline means one report, even though the fault would refuse each further queueing too.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    // Acquisition is started only once the queue is filled.
    const std::vector<std::string> ending =
        c.beforeTheStart ? std::vector<std::string>{"requestReset"}
                         : std::vector<std::string>{"driverAcquisitionStart",
                                                    "driverAcquisitionStop", "requestReset"};
    EXPECT_EQ(endingCalls(), ending);
    // The first refusal ends the thread: after it, no request is handed on.
    EXPECT_LE(delivered, beforeTheFault + 1);
  } else {
    // Refusals that do not end the thread are not printed either.
    EXPECT_EQ(output, "");
  }
}

// Pairs both moments of the fault with both outcomes: 2 x 2 = 4 cases. The two harmless refusals
// use different codes, so more than one code is shown to leave the thread running.
INSTANTIATE_TEST_SUITE_P(
    RequestProviderRefusals, QueueRefusalTest,
    ::testing::Values(RefusalCase{"DeviceGoneWhileCapturing", ZQ_ERR_DEVICE_NOT_FOUND, false, true},
                      RefusalCase{"DeviceGoneAtTheStart", ZQ_ERR_DEVICE_NOT_FOUND, true, true},
                      RefusalCase{"OtherRefusalWhileCapturing", ZQ_ERR_ACQUISITION_FAILED, false,
                                  false},
                      RefusalCase{"OtherRefusalAtTheStart", ZQ_ERR_DEVICE_BUSY, true, false}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zqPALVIX::acquire::testing
