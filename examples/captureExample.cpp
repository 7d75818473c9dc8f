// Lists the cameras, opens one by serial number, reads and writes a feature and captures 100
// requests with the request provider, printing each one's size and frame id.
// Usage: captureExample [serial pattern, '*' matching any run of characters; default "QD*"]
#include <acquire/DeviceComponentLocator.h>
#include <acquire/DeviceManager.h>
#include <acquire/Exceptions.h>
#include <acquire/helper/RequestProvider.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

using namespace zqPALVIX::acquire;

namespace {

constexpr int kRequestsToCapture = 100;

// Filled on the capture thread, read on the main thread.
struct Capture {
  std::mutex mutex;
  std::condition_variable done;
  int count = 0;
};

void onRequest(std::shared_ptr<Request> request, void* data) {
  Capture& capture = *static_cast<Capture*>(data);
  std::lock_guard<std::mutex> lock(capture.mutex);
  // The provider keeps delivering until it is stopped; only the first requests are ours.
  if (capture.count == kRequestsToCapture) return;
  ++capture.count;
  std::cout << "request " << capture.count << ": ";
  if (request->Result.read() == TRequestResult::Ok) {
    std::cout << request->BufferSizeFilled.read() << " bytes, frame id " << request->FrameID.read()
              << std::endl;
  } else {
    std::cout << "failed: " << request->Result.readS() << std::endl;
  }
  if (capture.count == kRequestsToCapture) capture.done.notify_one();
  // Letting go of the request hands it back to the driver, which queues a new one.
}

void listDevices(DeviceManager& manager) {
  std::cout << manager.deviceCount() << " device(s):" << std::endl;
  for (uint32_t index = 0; index < manager.deviceCount(); ++index) {
    Device& device = *manager.getDevice(index);
    std::cout << "  [" << index << "] " << device.Serial.read() << " (" << device.Product.read()
              << ")" << (device.isInUse() ? ", in use" : "") << std::endl;
  }
}

// A feature of the camera's own GenICam tree below the device's "Base" setting.
Property cameraFeature(Device& device, const std::string& name) {
  DeviceComponentLocator locator(&device, TDriverListType::Setting, "Base");
  locator.bindSearchBase(locator.searchBase(), "Camera/GenICam");
  Property feature;
  if (!locator.bindByName(feature, name)) {
    throw std::runtime_error("the camera has no feature " + name);
  }
  return feature;
}

int run(const std::string& serialPattern) {
  DeviceManager manager;
  manager.updateDeviceList();
  listDevices(manager);

  Device* device = manager.getDeviceBySerial(serialPattern);
  if (device == nullptr) {
    std::cout << "No device's serial number matches " << serialPattern << std::endl;
    return 1;
  }
  device->open();
  std::cout << "Opened " << device->Serial.read() << std::endl;

  Property exposure = cameraFeature(*device, "ExposureTime");
  std::cout << "ExposureTime: " << exposure.readS() << std::endl;
  exposure.writeS("20000");
  std::cout << "ExposureTime after writing 20000: " << exposure.readS() << std::endl;

  Capture capture;
  helper::RequestProvider provider(device);
  provider.acquisitionStart(onRequest, &capture);
  bool complete;
  {
    std::unique_lock<std::mutex> lock(capture.mutex);
    complete = capture.done.wait_for(lock, std::chrono::seconds(30),
                                     [&capture] { return capture.count == kRequestsToCapture; });
  }
  provider.acquisitionStop();
  if (!complete || provider.endedOnError()) {
    std::cout << "Captured " << capture.count << " of " << kRequestsToCapture << " requests"
              << std::endl;
    return 1;
  }
  std::cout << "Captured " << kRequestsToCapture << " requests" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc > 1 ? argv[1] : "QD*");
  } catch (const PalvixAcquireException& error) {
    std::cerr << "Driver error " << error.errorCode() << " (" << error.errorCodeText() << ") in "
              << error.errorOrigin() << ": " << error.what() << std::endl;
  } catch (const std::exception& error) {
    std::cerr << "Error: " << error.what() << std::endl;
  }
  return 1;
}
