// Frame shapes and camera stalls that tests order through the test-control
// interface, kept per device until its camera takes them.
#ifndef ZQ_DEVICE_MANAGER_FRAME_SHAPING_H
#define ZQ_DEVICE_MANAGER_FRAME_SHAPING_H

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace zq {

class FrameShaping {
 public:
  // Told whenever the stall changes; runs under the shaping's lock, so it
  // must not call back into the shaping.
  using StallListener = std::function<void(bool stalled)>;

  // The shaping of a device handle, created on first use. Any thread.
  static std::shared_ptr<FrameShaping> forDevice(ZQHandle device);
  // Forgets the device's shaping (the device closed). Any thread.
  static void drop(ZQHandle device);

  // Any thread; throw std::bad_alloc only.
  void add(const std::vector<zqtest::FrameShape>& frames);
  std::optional<zqtest::FrameShape> takeNext();
  void setStalled(bool stalled);
  // Sets the listener and tells it the current stall at once; an empty one removes it.
  void listen(StallListener listener);

 private:
  std::mutex mutex_;
  std::deque<zqtest::FrameShape> pending_;
  bool stalled_ = false;
  StallListener listener_;
};

}  // namespace zq

#endif
