// Any thread may call any operation at once: readers, writers and tree
// changes race here; the sanitizer builds check for data races and misuse.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

TEST(Concurrency, ReadersWritersAndTreeChangesRace) {
  zqtest::reset();
  const ZQHandle root = zqtest::createList(-1, "root");
  const ZQHandle gain = zqtest::createProperty(root, "Gain", zqtest::PropertyInt);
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
      const ZQHandle child = zqtest::createProperty(root, "Temp", zqtest::PropertyInt);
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

}  // namespace
