/*
 * Refreshes Aravis' device list and turns each GigE Vision or USB3 Vision entry into an
 * unconnected AravisCamera, which gets the identity and the id needed to connect later.
 */
#include "cameras/aravis/AravisCameras.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "cameras/aravis/AravisCamera.h"
#include "cameras/aravis/AravisSession.h"

namespace zq {
namespace {

constexpr const char* kSkipVariable = "ZQ_SKIP_REAL_CAMERAS";

bool discoverySkipped() {
  const char* value = std::getenv(kSkipVariable);
  // Unset, empty and "0" let the discovery run; other texts skip it, even "00" or "false".
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// A null pointer becomes an empty text, since std::string must not be built from one.
std::string text(const char* value) { return value != nullptr ? value : ""; }

}  // namespace

std::vector<std::unique_ptr<Camera>> aravisCameras() {
  std::vector<std::unique_ptr<Camera>> cameras;
  if (discoverySkipped()) return cameras;
  // Held to the end: the indexes below refer to Aravis' global list, which another update could
  // renumber.
  std::lock_guard system(aravisSystemMutex());
  arv_update_device_list();
  for (unsigned int i = 0; i < arv_get_n_devices(); ++i) {
    // Aravis' own test interface ("Fake") is no camera of ours.
    const std::string protocol = text(arv_get_device_protocol(i));
    Transport transport;
    if (protocol == "GigEVision") {
      transport = Transport::GigEVision;
    } else if (protocol == "USB3Vision") {
      transport = Transport::USB3Vision;
    } else {
      continue;
    }
    const std::string deviceId = text(arv_get_device_id(i));
    DeviceDescription device;
    device.serial = text(arv_get_device_serial_nbr(i));
    // A camera that reports no serial number is still told apart by its id.
    if (device.serial.empty()) device.serial = deviceId;
    device.product = text(arv_get_device_model(i));
    device.manufacturer = text(arv_get_device_vendor(i));
    device.family = protocol;
    device.transport = transport;
    device.kind = "Aravis";
    device.interfaceLayouts = {LayoutGenICam};
    device.interfaceLayout = LayoutGenICam;
    cameras.push_back(std::make_unique<AravisCamera>(std::move(device), deviceId));
  }
  return cameras;
}

}  // namespace zq
