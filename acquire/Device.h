// One device the driver library has enumerated: its handles, its device
// properties bound by name and its user-data group. Devices are created and
// owned by the DeviceManager; everybody else borrows them. The main thread
// builds and opens a device; while capturing only the capture thread uses it.
#ifndef VARNHOLT_ACQUIRE_DEVICE_H
#define VARNHOLT_ACQUIRE_DEVICE_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "acquire/ComponentLocator.h"
#include "acquire/Enums.h"
#include "acquire/Property.h"

namespace zqPALVIX {
namespace acquire {

// Reference-counted inner data of a Device; freed when the count reaches 0.
struct DeviceData {
  int32_t deviceHandle = -1;
  // Handle of the opened driver, -1 while the device is not open.
  int32_t driverHandle = -1;
  // The Device's reference and one per DeviceLifetime.
  std::atomic<int32_t> referenceCount{1};
  // Set when the Device goes, just before the DeviceManager closes the driver library.
  std::atomic<bool> deviceGone{false};
};

class Device;

// Tells objects built on a device whether it still exists: a request handle may keep its
// requests and function interface past the DeviceManager, and once the device has gone the
// driver library is closed and nothing is left for them to unlock or queue. A counted reference
// to the device's inner data. Never throws; any thread.
class DeviceLifetime {
 public:
  explicit DeviceLifetime(const Device& device) noexcept;
  DeviceLifetime(const DeviceLifetime&) = delete;
  DeviceLifetime& operator=(const DeviceLifetime&) = delete;
  ~DeviceLifetime();

  bool deviceGone() const noexcept { return data_->deviceGone; }

 private:
  DeviceData* data_;
};

// The device's "UserData" list, when it has one.
struct UserData {
  // Binds the group below the device; a device without a "UserData" list
  // leaves it unavailable. Throws PalvixAcquireException when the device
  // handle fails the construction test or a lookup fails in the driver.
  explicit UserData(int32_t deviceHandle);

  bool available = false;
  int32_t deviceHandle = -1;
  // Once bound, its search base is the "Entries" list below "UserData".
  ComponentLocator locator;
  EnumPropertyI<TUserDataReconnectBehaviour> ReconnectBehaviour;
  EnumPropertyI<int> MemoryAvailable_bytes;
  EnumPropertyI<int> MemoryConsumed_bytes;
};

class Device {
 public:
  // Binds the user data and the device properties below deviceHandle; a
  // feature the device lacks stays unbound. Throws PalvixAcquireException
  // when the handle fails the construction test or a lookup fails in the
  // driver. Main thread; only the DeviceManager creates devices.
  explicit Device(int32_t deviceHandle);
  // Drops the reference to the inner data and marks it gone for the objects built on the
  // device; the device stays open.
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The library's handle of the device. Never throws; any thread.
  int32_t deviceHandle() const noexcept { return data_->deviceHandle; }
  // The opened driver's handle, asked of the library while it is unknown;
  // -1 while the device is not open. Never opens it. Never throws.
  int32_t driverHandle() const noexcept;
  // Whether the device is open in this process; asks the library every time.
  // Never throws.
  bool isOpen() const noexcept;
  // Opens the device (no test whether it already is). Throws
  // PalvixAcquireException when the library refuses. Main thread.
  void open();
  // Whether this or another process has the device open. Throws
  // PalvixAcquireException when the in-use query fails. Main thread.
  bool isInUse() const;
  // Passes when the device has no "InterfaceLayout" feature or runs the
  // required layout; throws EDeviceManager (-2108) otherwise, and
  // PalvixAcquireException when reading the layout fails. Any thread.
  void validateInterfaceLayout(TDeviceInterfaceLayout required) const;

 private:
  friend class DeviceLifetime;

  struct ReleaseData {
    void operator()(DeviceData* data) const noexcept;
  };
  std::unique_ptr<DeviceData, ReleaseData> data_;

 public:
  UserData userData;

  // Device properties, each bound to its own name (-1 when the device lacks it).
  EnumPropertyI<TDeviceClass> DeviceClass;
  PropertyS Family;
  PropertyS DeviceFamilyName;  // "Family" on devices without it
  PropertyS Product;
  PropertyS DeviceModelName;  // "Product" on devices without it
  EnumPropertyI<TDeviceCapability> Capabilities;
  PropertyS Serial;
  EnumPropertyI<TDeviceState> State;
  EnumPropertyI<int> DeviceID;
  PropertyS DeviceVersion;
  EnumPropertyI<int> FirmwareVersion;
  EnumPropertyI<TDeviceLoadSettings> LoadSettings;
  PropertyS AutoLoadSettingOrder;
  EnumPropertyI<TDeviceInterfaceLayout> InterfaceLayout;
  PropertyS CustomDataDirectory;
  EnumPropertyI<int> DefaultRequestCount;
  EnumPropertyI<int> StreamChannelCount;
  EnumPropertyI<int> ResultQueueCount;
  EnumPropertyI<TBoolean> UserControlledImageProcessingEnable;
  EnumPropertyI<TBoolean> AllowUnrecommendedFeatures;
  EnumPropertyI<TAcquisitionStartStopBehaviour> AcquisitionStartStopBehaviour;
  EnumPropertyI<THWUpdateResult> HWUpdateResult;
  PropertyS Manufacturer;
  PropertyS ManufacturerSpecificInformation;
  EnumPropertyI<TDeviceAccessMode> DesiredAccess;
  EnumPropertyI<TDeviceAccessMode> GrantedAccess;
  EnumPropertyI<TBoolean> AutoNegotiatePacketSize;
  EnumPropertyI<TDeviceAutoNegotiatePacketSizeMode> AutoNegotiatePacketSizeMode;
};

// Opens device unless it is open already: what every object that needs the
// device's driver does when it is built. Throws like Device::open. Main thread.
void openOnDemand(Device& device);

}  // namespace acquire
}  // namespace zqPALVIX

#endif  // VARNHOLT_ACQUIRE_DEVICE_H
