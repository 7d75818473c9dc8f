// Follows writes made through the public interface to some properties: each
// such write stores the value and then runs one callback, until the watch
// ends. Ending waits for a callback in progress, so the callback may use its
// owner's members freely.
#ifndef ZQ_DEVICE_MANAGER_PROPERTY_WATCH_H
#define ZQ_DEVICE_MANAGER_PROPERTY_WATCH_H

#include <functional>
#include <memory>
#include <mutex>

#include "zqDeviceManager.h"

namespace zq {

class PropertyWatch {
 public:
  // `changed` runs on the writing thread without the store's lock.
  explicit PropertyWatch(std::function<void()> changed);
  ~PropertyWatch() { end(); }
  PropertyWatch(const PropertyWatch&) = delete;
  PropertyWatch& operator=(const PropertyWatch&) = delete;

  // Ignores -1. Throws std::invalid_argument for a handle that is no property.
  void watch(ZQHandle property);
  // Later writes only store their value. Any thread but the callback's.
  void end();

 private:
  struct Link {
    std::mutex mutex;
    std::function<void()> changed;
  };
  std::shared_ptr<Link> link_;
};

}  // namespace zq

#endif
