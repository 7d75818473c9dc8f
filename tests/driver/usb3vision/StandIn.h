// What the tests know of the simulated USB3 Vision camera (standin/): its identity, the
// environment that chooses its description and unplugs it, and Aravis' id for it.
#ifndef VARNHOLT_TESTS_USB3VISION_STAND_IN_H
#define VARNHOLT_TESTS_USB3VISION_STAND_IN_H

#include <arv.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Device.h"

namespace u3v_test {

using u3v_standin::kSerial;

// Aravis' device id of the camera, after a fresh look for devices; empty when it is not listed.
inline std::string aravisDeviceId() {
  arv_update_device_list();
  for (unsigned int i = 0; i < arv_get_n_devices(); ++i) {
    const char* protocol = arv_get_device_protocol(i);
    const char* serial = arv_get_device_serial_nbr(i);
    if (protocol != nullptr && serial != nullptr && std::string(protocol) == "USB3Vision" &&
        std::string(serial) == kSerial) {
      return arv_get_device_id(i);
    }
  }
  return {};
}

// A folder of the test's own, gone with it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    char pattern[] = "/tmp/varnholt-usb3vision-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TemporaryFolder() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Unplugs the camera of every process whose stand-in watches `file` (U3V_STANDIN_UNPLUG).
inline void unplug(const std::string& file) { std::ofstream(file) << "unplugged\n"; }

}  // namespace u3v_test

#endif
