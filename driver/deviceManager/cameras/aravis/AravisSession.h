// One open Aravis camera: the ArvCamera this process controls, shared by the
// camera's GenICam features and its frame source. Every access to the
// camera's node tree goes through run(), one at a time, and fails with a
// clear text once the device closed or the camera was lost.
#ifndef ZQ_DEVICE_MANAGER_ARAVIS_SESSION_H
#define ZQ_DEVICE_MANAGER_ARAVIS_SESSION_H

#include <arv.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zqDeviceManager.h"

namespace zq {

// Aravis keeps its device lists in process-wide state that is not
// thread-safe: listing and opening by id take this lock.
std::mutex& aravisSystemMutex();

// Records `*error` as the last error, with `subject` (the feature or
// operation) in front of Aravis' text, and frees it. The code follows the
// error unless `code` is given. Any thread.
ZQResult failFromAravis(GError** error, const std::string& subject, ZQResult code = ZQ_OK);

class AravisSession : public std::enable_shared_from_this<AravisSession> {
 public:
  enum class Event { FeatureWritten, Lost };
  using Listener = std::function<void(Event)>;

  // Opens the camera Aravis lists as `deviceId` and takes control of it: 0,
  // or ZQ_ERR_DEVICE_BUSY when another application controls it, or
  // ZQ_ERR_DEVICE_OPEN_FAILED; the last error names the camera.
  static ZQResult open(const std::string& deviceId, const std::string& serial,
                       std::shared_ptr<AravisSession>* session);
  ~AravisSession();
  AravisSession(const AravisSession&) = delete;
  AravisSession& operator=(const AravisSession&) = delete;

  // Releases the camera and with it the control; later accesses fail. Any thread.
  void close();

  const std::string& serial() const { return serial_; }
  bool isGigEVision() const { return gigEVision_; }
  // The camera stopped answering (control lost); nothing is sent to it any more.
  bool lost() const { return lost_; }

  // Runs call(ArvCamera*) -> ZQResult under the session's lock, or fails
  // naming `subject` when the camera is closed or lost.
  template <typename Call>
  ZQResult run(const std::string& subject, Call call) {
    std::lock_guard lock(mutex_);
    if (ZQResult result = usable(subject); result != ZQ_OK) return result;
    return call(camera_);
  }

  // Listeners run on the thread that wrote a feature or noticed the loss,
  // without the session's lock. removeListener waits for a running call.
  int addListener(Listener listener);
  void removeListener(int id);
  void notify(Event event);

 private:
  AravisSession(ArvCamera* camera, std::string serial);
  ZQResult usable(const std::string& subject) const;
  void watchControl();
  static void controlLost(ArvDevice* device, gpointer data);

  const std::string serial_;
  bool gigEVision_ = false;
  std::atomic<bool> lost_{false};
  gulong controlLostHandler_ = 0;

  mutable std::mutex mutex_;
  ArvCamera* camera_ = nullptr;  // null once closed

  std::mutex listenersMutex_;  // held while listeners run
  std::vector<std::pair<int, Listener>> listeners_;
  int nextListener_ = 1;
};

}  // namespace zq

#endif
