// A program linked with the static driver library still has its cameras.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "zqDeviceManager.h"

namespace {

TEST(StaticLibrary, ListsTheBuiltInCameras) {
  // Removed before managerInit, so that a value set in the calling environment cannot influence
  // the list compared below.
  unsetenv("ZQ_RECORDED_CONTAINERS");
  ZQHandle manager = -1;
  ASSERT_EQ(managerInit(&manager), 0);
  uint32_t count = 0;
  ASSERT_EQ(managerGetDeviceCount(&count), 0);
  std::vector<std::string> serials;
  // Devices are fetched by number from 0, so the final comparison checks their order and count as
  // well as the serials themselves.
  for (uint32_t number = 0; number < count; ++number) {
    ZQHandle device = -1;
    ASSERT_EQ(managerGetDevice(&device, 1, "*", number, '*'), 0);
    ZQHandle serial = -1;
    ASSERT_EQ(compFind(device, "Serial", &serial, 0, 1), 0);
    char text[32];
    uint64_t size = sizeof text;
    ASSERT_EQ(propReadString(serial, text, &size, nullptr, 0), 0);
    serials.emplace_back(text);
  }
  EXPECT_EQ(serials, (std::vector<std::string>{"QD000001", "QD000002", "QS000003", "QL000004"}));
  EXPECT_EQ(managerClose(), 0);
}

}  // namespace
