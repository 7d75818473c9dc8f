/*
 * Binds a device's properties by name when it is built, and afterwards tracks whether its driver
 * is open. The open state is a cached driver handle in DeviceData: open() and isOpen() write it,
 * and driverHandle() fills it while it is -1. That data is shared by reference count with
 * DeviceLifetime objects, which can outlive the Device and read from it that the device has gone.
 */
#include "acquire/Device.h"

#include <zqDeviceManager.h>

#include "acquire/Exceptions.h"
#include "acquire/MemberBinding.h"

namespace zqPALVIX {
namespace acquire {

// Looks the group up before moving the search base, so a device without a "UserData" list returns
// early with available false, its properties unbound and the locator still searching from the
// device.
UserData::UserData(int32_t deviceHandle) : deviceHandle(deviceHandle), locator(deviceHandle) {
  const int32_t userDataList = locator.findComponent("UserData");
  if (userDataList == -1) return;
  if ((Component(userDataList).type() & toUnderlying(TComponentKind::List)) == 0) return;
  locator.bindSearchBase(deviceHandle, "UserData");
  // Must run while the search base is "UserData"; after the move to "Entries" below, these names
  // would be searched for one level too deep.
  bindMembers(locator, {{ReconnectBehaviour, "ReconnectBehaviour"},
                        {MemoryAvailable_bytes, "MemoryAvailable_bytes"},
                        {MemoryConsumed_bytes, "MemoryConsumed_bytes"}});
  locator.bindSearchBase(locator.searchBase(), "Entries");
  available = true;
}

// Tests the result of the atomic decrement itself, so one release alone sees 0 and deletes. A
// Device with two lifetimes counts 3; when the Device goes first the count drops to 2, and the
// last lifetime frees the data.
void Device::ReleaseData::operator()(DeviceData* data) const noexcept {
  if (--data->referenceCount == 0) delete data;
}

// Needs a living Device, since it copies the raw pointer before adding its own reference.
DeviceLifetime::DeviceLifetime(const Device& device) noexcept : data_(device.data_.get()) {
  ++data_->referenceCount;
}

DeviceLifetime::~DeviceLifetime() { Device::ReleaseData()(data_); }

// The data starts with a count of 1, the Device's own reference, and driver handle -1. If a later
// binding throws, data_ is already constructed and its deleter frees the data.
Device::Device(int32_t deviceHandle)
    : data_(new DeviceData{deviceHandle, -1}), userData(deviceHandle) {
  const ComponentLocator locator(deviceHandle);
  // A third string names the fallback: DeviceFamilyName is bound to "Family" on a device that
  // lacks its own feature.
  bindMembers(locator,
              {{DeviceClass, "DeviceClass"},
               {Family, "Family"},
               {DeviceFamilyName, "DeviceFamilyName", "Family"},
               {Product, "Product"},
               {DeviceModelName, "DeviceModelName", "Product"},
               {Capabilities, "Capabilities"},
               {Serial, "Serial"},
               {State, "State"},
               {DeviceID, "DeviceID"},
               {DeviceVersion, "DeviceVersion"},
               {FirmwareVersion, "FirmwareVersion"},
               {LoadSettings, "LoadSettings"},
               {AutoLoadSettingOrder, "AutoLoadSettingOrder"},
               {InterfaceLayout, "InterfaceLayout"},
               {CustomDataDirectory, "CustomDataDirectory"},
               {DefaultRequestCount, "DefaultRequestCount"},
               {StreamChannelCount, "StreamChannelCount"},
               {ResultQueueCount, "ResultQueueCount"},
               {UserControlledImageProcessingEnable, "UserControlledImageProcessingEnable"},
               {AllowUnrecommendedFeatures, "AllowUnrecommendedFeatures"},
               {AcquisitionStartStopBehaviour, "AcquisitionStartStopBehaviour"},
               {HWUpdateResult, "HWUpdateResult"},
               {Manufacturer, "Manufacturer"},
               {ManufacturerSpecificInformation, "ManufacturerSpecificInformation"},
               {DesiredAccess, "DesiredAccess"},
               {GrantedAccess, "GrantedAccess"},
               {AutoNegotiatePacketSize, "AutoNegotiatePacketSize"},
               {AutoNegotiatePacketSizeMode, "AutoNegotiatePacketSizeMode"}});
}

// The body runs before the members are destroyed, so the flag is set while this Device still holds
// its reference.
Device::~Device() { data_->deviceGone = true; }

int32_t Device::driverHandle() const noexcept {
  // The library leaves the handle untouched when it fails: still -1, not open.
  if (data_->driverHandle == -1) deviceGetDriverHandle(data_->deviceHandle, &data_->driverHandle);
  return data_->driverHandle;
}

bool Device::isOpen() const noexcept {
  // A device the library no longer answers for is not open, whatever was cached.
  if (deviceGetDriverHandle(data_->deviceHandle, &data_->driverHandle) != 0) {
    data_->driverHandle = -1;
  }
  return data_->driverHandle != -1;
}

// Stores the handle in the shared cache, so driverHandle() can answer afterwards without asking
// the library.
void Device::open() {
  const int32_t result = deviceOpen(data_->deviceHandle, &data_->driverHandle);
  if (result != 0) raiseError("zqPALVIX::acquire::Device::open", 6425, result, -1);
}

// An open in this process settles the question; only otherwise is the library's in-use flag read.
bool Device::isInUse() const {
  if (isOpen()) return true;
  int32_t inUse = 0;
  uint64_t size = sizeof(inUse);
  const int32_t result = deviceGetInfo(data_->deviceHandle, ZQ_INFO_IN_USE, &inUse, &size);
  if (result != 0) raiseError("zqPALVIX::acquire::Device::isInUse", 6392, result, -1);
  return inUse != 0;
}

// A device without the feature has no layout to compare and passes. One running GenICam (2) raises
// when DeviceSpecific (1) is required.
void Device::validateInterfaceLayout(TDeviceInterfaceLayout required) const {
  if (!InterfaceLayout.isValid()) return;
  if (InterfaceLayout.read() == required) return;
  raiseDeviceManagerError(
      "zqPALVIX::acquire::Device::validateInterfaceLayout", 6506, ZQ_ERR_INTERFACE_LAYOUT,
      "The current interface layout does not support the current operation or object "
      "instantiation. Refer to the API documentation for details about different interface "
      "layouts");
}

void openOnDemand(Device& device) {
  if (!device.isOpen()) device.open();
}

}  // namespace acquire
}  // namespace zqPALVIX
