// A fresh driver library per test, with the device set the test describes.
#ifndef VARNHOLT_TESTS_ACQUIRE_VIRTUAL_DEVICE_FIXTURE_H
#define VARNHOLT_TESTS_ACQUIRE_VIRTUAL_DEVICE_FIXTURE_H

#include <gtest/gtest.h>
#include <zqDeviceManagerTestControl.h>

#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "acquire/DeviceManager.h"

namespace zqPALVIX::acquire::testing {

// A GenDC camera with one Mono8 image part, running the GenICam layout.
inline zqtest::DeviceDescription genDCCamera(const std::string& serial) {
  zqtest::DeviceDescription camera;
  camera.serial = serial;
  camera.product = "Test GenDC camera";
  camera.family = "Test";
  camera.interfaceLayout = zqtest::LayoutGenICam;
  camera.genDCComponents = {{"Intensity", 1, 0x01080001, 0x4200, 64, 48}};
  return camera;
}

class VirtualDevices : public ::testing::Test {
 protected:
  void SetUp() override { zqtest::reset(); }
  void TearDown() override {
    manager_.reset();
    zqtest::reset();
  }

  // The manager over these devices (the built-in set when none are given).
  DeviceManager& start(std::vector<zqtest::DeviceDescription> devices) {
    zqtest::configureDevices(std::move(devices));
    return startBuiltIn();
  }
  DeviceManager& startBuiltIn() {
    manager_ = std::make_unique<DeviceManager>();
    return *manager_;
  }
  // The only device of a manager started over exactly this one.
  Device& only(zqtest::DeviceDescription device) {
    return *start({std::move(device)}).getDevice(0);
  }

  std::unique_ptr<DeviceManager> manager_;
};

// The names the logged compFind calls searched for, in call order.
inline std::vector<std::string> loggedFinds() {
  static const std::regex find(R"re(^compFind\(-?\d+, "([^"]*)")re");
  std::vector<std::string> names;
  for (const std::string& call : zqtest::callLog()) {
    std::smatch match;
    if (std::regex_search(call, match, find)) names.push_back(match[1]);
  }
  return names;
}

}  // namespace zqPALVIX::acquire::testing

#endif  // VARNHOLT_TESTS_ACQUIRE_VIRTUAL_DEVICE_FIXTURE_H
