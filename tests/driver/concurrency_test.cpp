// Any thread may call any operation at once: readers, writers and tree
// changes race here; the sanitizer builds check for data races and misuse.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

TEST(Concurrency, ReadersWritersAndTreeChangesRace) {
  zqtest::reset();
  const ZQHandle root = zqtest::createList(-1, "root");
  const ZQHandle gain = zqtest::createProperty(root, "Gain", ZQ_TYPE_PROPERTY_INT);
  zqtest::setInt(gain, 100, -1);
  std::atomic<bool> failed{false};
  constexpr int kRounds = 2000;

  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // writer
    for (int i = 0; i < kRounds; ++i) {
      if (propWriteInt(gain, i % 100, 0) != 0) failed = true;
    }
  });
  threads.emplace_back([&] {  // reader of values and texts
    for (int i = 0; i < kRounds; ++i) {
      int32_t value = -1;
      char text[16];
      uint64_t size = sizeof text;
      if (propReadInt(gain, &value, 0) != 0 || value < 0 || value >= 100) failed = true;
      if (propReadString(gain, text, &size, nullptr, 0) != 0) failed = true;
    }
  });
  threads.emplace_back([&] {  // tree changes under the same parent
    for (int i = 0; i < kRounds; ++i) {
      const ZQHandle child = zqtest::createProperty(root, "Temp", ZQ_TYPE_PROPERTY_INT);
      zqtest::removeComponent(child);
    }
  });
  threads.emplace_back([&] {  // navigation and search over the changing list
    for (int i = 0; i < kRounds; ++i) {
      ZQHandle found = -1;
      if (compFind(root, "Gain", &found, 0, 1) != 0 || found != gain) failed = true;
      ZQHandle child = -1;
      compGetFirstChild(root, &child);
      while (child != -1 && compGetNextSibling(child, &child) == 0) {
      }
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  uint32_t count = 0;
  ASSERT_EQ(compGetElementCount(root, &count), 0);
  EXPECT_EQ(count, 1u);
  zqtest::reset();
}

// Requests queued while RequestCount is rewritten: a write that succeeds
// never meets a queued, filling or held request, and every request that
// was accepted comes back, delivered or taken back by a reset.
TEST(Concurrency, RequestCountRebuildsRaceWithRequests) {
  setenv("ZQ_VIRTUAL_FRAME_RATE", "0", 1);
  zqtest::reset();
  ZQHandle manager = -1, device = -1, driver = -1;
  ASSERT_EQ(managerInit(&manager), 0);
  ASSERT_EQ(managerGetDevice(&device, 1, "QD000001", 0, '*'), 0);
  ASSERT_EQ(deviceOpen(device, &driver), 0);
  ZQHandle systemSettings = -1, statistics = -1, requestCount = -1, aborted = -1;
  ASSERT_EQ(driverFindList(driver, nullptr, 5, 0, &systemSettings), 0);
  ASSERT_EQ(driverFindList(driver, nullptr, 4, 0, &statistics), 0);
  ASSERT_EQ(compFind(systemSettings, "RequestCount", &requestCount, 0, INT_MAX), 0);
  ASSERT_EQ(compFind(statistics, "AbortedRequestsCount", &aborted, 0, INT_MAX), 0);

  std::atomic<bool> done{false};
  std::atomic<int> rebuilds{0};
  int accepted = 0, delivered = 0;
  std::thread requester([&] {
    // Each round leaves the queue empty for a moment, so that rebuilds pass
    // and the next request may land in the middle of one.
    for (int round = 0; round < 3000; ++round) {
      if (requestSingle(driver, 0, 0) != 0) continue;
      ++accepted;
      int32_t nr = -1;
      if (requestWaitFor(driver, 500, 0, &nr) != 0) continue;
      ++delivered;
      requestUnlock(driver, nr);
      if (round % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    done = true;
  });
  std::thread rebuilder([&] {
    // Mutexes are not fair: a rebuilder that retried at once could keep the requester out for
    // good (it did under ThreadSanitizer), so it steps aside after every attempt.
    for (int i = 0; !done; ++i) {
      if (propWriteInt(requestCount, 2 + i % 3, 0) == 0) ++rebuilds;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  requester.join();
  rebuilder.join();
  ASSERT_EQ(requestReset(driver, 0, 0), 0);
  int32_t takenBack = 0;
  ASSERT_EQ(propReadInt(aborted, &takenBack, 0), 0);
  EXPECT_GT(rebuilds.load(), 0) << "the race was never run";
  EXPECT_EQ(accepted, delivered + takenBack);
  zqtest::reset();
  unsetenv("ZQ_VIRTUAL_FRAME_RATE");
}

}  // namespace
