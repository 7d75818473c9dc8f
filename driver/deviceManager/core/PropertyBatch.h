// Values collected for many properties and stored together, so that a frame
// costs one pass over the component store instead of one call per value.
#ifndef ZQ_DEVICE_MANAGER_PROPERTY_BATCH_H
#define ZQ_DEVICE_MANAGER_PROPERTY_BATCH_H

#include <utility>
#include <vector>

#include "core/PropertyValue.h"
#include "zqDeviceManager.h"

namespace zq {

class PropertyBatch {
 public:
  // Collects a value; properties the device lacks (-1) are skipped. Throws
  // std::bad_alloc only while the batch grows beyond its largest size so far.
  void set(ZQHandle property, PropertyValue value) {
    if (property != ZQ_INVALID_HANDLE) values_.emplace_back(property, std::move(value));
  }

  // Stores every value and empties the batch (keeping its memory). A value
  // whose property went away meanwhile (a rebuilt request list) or does not
  // fit it is dropped. Throws std::bad_alloc only. One thread per batch.
  void flush();

 private:
  std::vector<std::pair<ZQHandle, PropertyValue>> values_;
};

}  // namespace zq

#endif
