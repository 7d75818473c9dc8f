/*
 * Looks up one of a device's driver lists and makes it both the anchor and the search base, so
 * that the inherited searches run inside that list.
 */
#include "acquire/DeviceComponentLocator.h"

#include <zqDeviceManager.h>

#include <stdexcept>

#include "acquire/Device.h"
#include "acquire/Exceptions.h"

namespace zqPALVIX {
namespace acquire {

DeviceComponentLocator::DeviceComponentLocator(Device* device, TDriverListType listType,
                                               const std::string& name) {
  bindSearchBaseList(device, listType, name);
}

int32_t DeviceComponentLocator::bindSearchBaseList(Device* device, TDriverListType listType,
                                                   const std::string& name) {
  // The null test protects the dereference below, and opening must come before driverHandle(),
  // which would otherwise yield -1 for a closed device. An empty name is passed as a null pointer,
  // leaving the list type to select the list. If the lookup fails, the locator keeps its earlier
  // handles.
  if (device == nullptr) throw std::invalid_argument("A device list needs a device");
  openOnDemand(*device);
  int32_t list = -1;
  const int32_t result =
      driverFindList(device->driverHandle(), name.empty() ? nullptr : name.c_str(),
                     toUnderlying(listType), 0, &list);
  if (result != 0) {
    raiseError("zqPALVIX::acquire::DeviceComponentLocator::bindSearchBaseList", 8095, result, -1);
  }
  anchor(list, list);
  return list;
}

}  // namespace acquire
}  // namespace zqPALVIX
