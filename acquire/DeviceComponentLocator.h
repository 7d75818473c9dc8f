// A locator anchored at one of a device's driver lists (settings, requests,
// info, statistics, system settings), selected by type and optionally name.
#ifndef VARNHOLT_ACQUIRE_DEVICE_COMPONENT_LOCATOR_H
#define VARNHOLT_ACQUIRE_DEVICE_COMPONENT_LOCATOR_H

#include <cstdint>
#include <string>

#include "acquire/ComponentLocator.h"

namespace zqPALVIX {
namespace acquire {

class Device;

class DeviceComponentLocator : public ComponentLocatorBase {
 public:
  // Both handles -1; no driver call.
  DeviceComponentLocator() = default;
  // bindSearchBaseList(device, listType, name).
  DeviceComponentLocator(Device* device, TDriverListType listType,
                         const std::string& name = std::string());

  // Opens device on demand and anchors at its driver list of listType (and
  // name, when given); returns the list's handle. Throws std::invalid_argument
  // for a null device and PalvixAcquireException when opening or the lookup
  // fails. Main thread.
  int32_t bindSearchBaseList(Device* device, TDriverListType listType,
                             const std::string& name = std::string());
};

}  // namespace acquire
}  // namespace zqPALVIX

#endif  // VARNHOLT_ACQUIRE_DEVICE_COMPONENT_LOCATOR_H
