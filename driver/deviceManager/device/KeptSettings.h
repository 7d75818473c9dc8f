// KeptSettings: the settings a device keeps from one process to the next, as
// a camera's own driver does: the InterfaceLayout and
// AcquisitionStartStopBehaviour a client wrote last, one file per serial
// number in the state folder
//   $ZQ_DEVICE_STATE_DIR, else $XDG_STATE_HOME/zqDeviceManager,
//   else ~/.local/state/zqDeviceManager
// named <serial>.settings (bytes other than letters, digits, '-' and '_' as
// %XX; a digest of a serial number too long for that). The file is text and
// parsed strictly:
//   zqDeviceManager-settings 1 <serial>
//   <name>=<decimal value>      (each kept name at most once, in any order)
// Anything else is not trusted: the whole file is ignored. A writer holds an
// exclusive flock on <folder>/settings.lock, reads the file afresh, and
// renames a complete new file into place, so that neither concurrent writers
// lose each other's update nor readers ever see half a file. A write that
// changes nothing leaves the file alone; one that changes it first removes
// the temporary files killed writers left.
#ifndef ZQ_DEVICE_MANAGER_KEPT_SETTINGS_H
#define ZQ_DEVICE_MANAGER_KEPT_SETTINGS_H

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace zq {

class KeptSettings {
 public:
  using Values = std::map<std::string, int32_t>;
  // Whether a device can take this value for this name.
  using Acceptor = std::function<bool(const std::string& name, int32_t value)>;

  static constexpr std::array<const char*, 2> kNames = {"InterfaceLayout",
                                                        "AcquisitionStartStopBehaviour"};

  explicit KeptSettings(std::string serial);

  // The values kept for this device; none for a missing file. A file that
  // cannot be read, is malformed, names another serial number or holds a
  // value `accepts` refuses gives one line on standard error and no values.
  Values load(const Acceptor& accepts) const;
  // Keeps `value` for `name` (one of kNames) along with the values kept
  // already. On failure writes one line on standard error, the first time
  // for this object, and returns false. Any thread.
  bool keep(const std::string& name, int32_t value);

  // The state folder in use now: the override, else the environment
  // default; empty when neither it nor HOME is set. Any thread.
  static std::string directory();
  // Overrides the folder; empty restores the default. Any thread.
  static void setDirectory(const std::string& directory);
  // Overrides it with an empty folder private to this process (emptied at
  // each call, removed at exit). Any thread.
  static void usePrivateDirectory();
  // This device's file in the folder in use now.
  std::string path() const;

 private:
  std::string serial_;
  std::atomic<bool> warned_{false};
};

}  // namespace zq

#endif
