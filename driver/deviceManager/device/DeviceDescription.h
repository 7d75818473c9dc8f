// What the driver knows of a device before it is opened, whatever kind of
// camera it is: identity, transport, the driver settings it starts with and
// the shape of its request entries.
#ifndef ZQ_DEVICE_MANAGER_DEVICE_DESCRIPTION_H
#define ZQ_DEVICE_MANAGER_DEVICE_DESCRIPTION_H

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/RequestEntry.h"
#include "zqDeviceManager.h"

namespace zq {

enum class Transport { USB3Vision, GigEVision };

// InterfaceLayout values.
constexpr int32_t LayoutDeviceSpecific = 1;
constexpr int32_t LayoutGenICam = 2;

struct DeviceDescription {
  std::string serial;
  std::string product;
  std::string family;
  std::string manufacturer;
  std::string deviceVersion;
  int32_t firmwareVersion = 0;
  Transport transport = Transport::USB3Vision;
  // What kind of camera the driver talks to, e.g. "virtual"; in the driver's
  // version text and the manufacturer's information.
  std::string kind;
  // Also offers "DeviceFamilyName" and "DeviceModelName" besides "Family" and "Product".
  bool genICamNames = true;
  // Values of the InterfaceLayout dictionary; empty: no InterfaceLayout property.
  std::vector<int32_t> interfaceLayouts = {LayoutDeviceSpecific, LayoutGenICam};
  int32_t interfaceLayout = LayoutDeviceSpecific;
  // Keeps the InterfaceLayout and AcquisitionStartStopBehaviour a client
  // writes from one process to the next (device/KeptSettings.h);
  // interfaceLayout and the driver-controlled behaviour are then only the
  // first-run settings.
  bool keepsSettings = false;
  bool userData = true;
  bool currentRequestLayout = true;
  int32_t requestCount = 4;
  RequestEntryShape requestEntries;
};

}  // namespace zq

#endif
