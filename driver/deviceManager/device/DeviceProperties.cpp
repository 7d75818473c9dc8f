/*
 * Builds the property list that stands for one device below the manager's handle. The list is
 * named after the serial number and filled group by group: identity first, then state, then driver
 * behaviour, and last a nested user data list if the description asks for one. Values come from
 * the DeviceDescription or are constants written here, and enumerated integers carry one of the
 * dictionaries below. A separate lookup by name tells which of these properties hold still while
 * the device is open. Nothing is remembered here between calls; the results live in the
 * ComponentStore.
 */
#include "device/DeviceProperties.h"

#include <algorithm>
#include <array>

#include "core/ComponentStore.h"
#include "core/FeatureBuilder.h"

namespace zq {
namespace {

// Each dictionary pairs the integers a property can hold with their names. An initial value given
// further down has to be one of these keys: DeviceClass starts at 1, which reads "Camera".
const Dictionary kDeviceClass = {
    {0, "Generic"}, {1, "Camera"}, {2, "IntelligentCamera"}, {3, "FrameGrabber"}, {4, "3DCamera"}};
const Dictionary kDeviceState = {
    {0, "Absent"}, {1, "Present"}, {2, "Initializing"}, {3, "Unreachable"}, {4, "PowerDown"}};
const Dictionary kCapabilities = {{0, "None"}, {1, "HotPlug"}, {2, "Reconnect"}};
const Dictionary kLoadSettings = {{0, "Default"}, {1, "UserSetDefault"}, {2, "None"}};
const Dictionary kAccessMode = {{0, "None"}, {1, "ReadOnly"}, {2, "Control"}, {3, "Exclusive"}};
const Dictionary kStartStopBehaviour = {{0, "DriverControlled"}, {1, "ApplicationControlled"}};
const Dictionary kUpdateResult = {{0, "NoUpdatePerformed"}, {1, "UpdateOk"}, {2, "UpdateFailed"}};
const Dictionary kPacketSizeMode = {{0, "HighToLow"}, {1, "LowToHigh"}};
const Dictionary kReconnectBehaviour = {{0, "Off"}, {1, "On"}};

// The names must be spelled exactly as in state() and behaviour(), where the properties are
// created. A property renamed there but not here would no longer count as fixed while the device
// is open.
constexpr std::array kFixedWhileOpen = {"InterfaceLayout", "AcquisitionStartStopBehaviour",
                                        "DesiredAccess", "DeviceID", "LoadSettings"};

// Keeps the order of `layouts`, one entry per element, so a repeated number would give a repeated
// entry. A number that matches neither constant still gets a name, made from "Layout" and the
// number itself.
Dictionary layoutDictionary(const std::vector<int32_t>& layouts) {
  Dictionary dictionary;
  for (int32_t layout : layouts) {
    if (layout == LayoutGenICam) {
      dictionary.push_back({layout, "GenICam"});
    } else if (layout == LayoutDeviceSpecific) {
      dictionary.push_back({layout, "DeviceSpecific"});
    } else {
      dictionary.push_back({layout, "Layout" + std::to_string(layout)});
    }
  }
  return dictionary;
}

// With `genICamNames` set, family and product appear twice, the second time under the GenICam name
// directly behind the first. Both copies are taken from the same string, so they start out equal.
std::vector<Feature> identity(const DeviceDescription& device) {
  std::vector<Feature> features = {
      Feature::int32("DeviceClass", 1).withDictionary(kDeviceClass),
      Feature::text("Family", device.family),
  };
  if (device.genICamNames) features.push_back(Feature::text("DeviceFamilyName", device.family));
  features.push_back(Feature::text("Product", device.product));
  if (device.genICamNames) features.push_back(Feature::text("DeviceModelName", device.product));
  return features;
}

std::vector<Feature> state(const DeviceDescription& device) {
  std::vector<Feature> features = {
      Feature::int32("Capabilities", 2).withDictionary(kCapabilities),
      Feature::text("Serial", device.serial),
      Feature::int32("State", 1).withDictionary(kDeviceState),
      Feature::int32("DeviceID", 0).writable().withLimits(int32_t{0}, int32_t{250}),
      Feature::text("DeviceVersion", device.deviceVersion),
      Feature::int32("FirmwareVersion", device.firmwareVersion),
      Feature::int32("LoadSettings", 0).writable().withDictionary(kLoadSettings),
      Feature::text("AutoLoadSettingOrder", "Default").writable(),
  };
  // A device without a choice of layouts has no InterfaceLayout property at all, rather than one
  // with an empty dictionary. Code that looks it up has to expect that it is missing.
  if (!device.interfaceLayouts.empty()) {
    features.push_back(Feature::int32("InterfaceLayout", device.interfaceLayout)
                           .writable()
                           .withDictionary(layoutDictionary(device.interfaceLayouts)));
  }
  return features;
}

// A transport other than GigEVision is described as "USB3 Vision" in
// ManufacturerSpecificInformation, so a further transport needs a case of its own there.
// DesiredAccess starts at 3, "Exclusive", while GrantedAccess starts at 0, "None".
std::vector<Feature> behaviour(const DeviceDescription& device) {
  std::vector<Feature> features = {
      Feature::text("CustomDataDirectory", "").writable(),
      Feature::int32("DefaultRequestCount", device.requestCount)
          .writable()
          .withLimits(int32_t{1}, int32_t{256}),
      Feature::int32("StreamChannelCount", 1),
      Feature::int32("ResultQueueCount", 1).writable().withLimits(int32_t{1}, int32_t{8}),
      Feature::boolean("UserControlledImageProcessingEnable", false).writable(),
      Feature::boolean("AllowUnrecommendedFeatures", false).writable(),
      Feature::int32("AcquisitionStartStopBehaviour", 0)
          .writable()
          .withDictionary(kStartStopBehaviour),
      Feature::int32("HWUpdateResult", 0).withDictionary(kUpdateResult),
      Feature::text("Manufacturer", device.manufacturer),
      Feature::text("ManufacturerSpecificInformation",
                    (device.transport == Transport::GigEVision ? "GigE Vision " : "USB3 Vision ") +
                        device.kind + " camera"),
      Feature::int32("DesiredAccess", 3).writable().withDictionary(kAccessMode),
      Feature::int32("GrantedAccess", 0).withDictionary(kAccessMode),
  };
  // Packet size negotiation is offered for GigE Vision devices only; other transports do not get
  // these two properties.
  if (device.transport == Transport::GigEVision) {
    features.push_back(Feature::boolean("AutoNegotiatePacketSize", true).writable());
    features.push_back(Feature::int32("AutoNegotiatePacketSizeMode", 0)
                           .writable()
                           .withDictionary(kPacketSizeMode));
  }
  return features;
}

// The list "Entries" is created without content, below "UserData" and behind its three properties.
void buildUserData(ZQHandle deviceList) {
  const ZQHandle userData = ComponentStore::instance().createList(deviceList, "UserData");
  addFeatures(
      userData,
      {
          Feature::int32("ReconnectBehaviour", 0).writable().withDictionary(kReconnectBehaviour),
          Feature::int32("MemoryAvailable_bytes", 4096),
          Feature::int32("MemoryConsumed_bytes", 0),
      });
  ComponentStore::instance().createList(userData, "Entries");
}

}  // namespace

// Compares the whole name by content and case. A path or a name with a prefix does not match.
bool isFixedWhileOpen(const std::string& devicePropertyName) {
  return std::find(kFixedWhileOpen.begin(), kFixedWhileOpen.end(), devicePropertyName) !=
         kFixedWhileOpen.end();
}

// The list has to exist first, since its handle is the parent for everything that follows. The
// returned handle is that of the device's list, not of the manager.
ZQHandle buildDeviceComponent(ZQHandle manager, const DeviceDescription& device) {
  const ZQHandle list = ComponentStore::instance().createList(manager, device.serial);
  addFeatures(list, identity(device));
  addFeatures(list, state(device));
  addFeatures(list, behaviour(device));
  // Last, so that name searches meet the device's own properties first.
  if (device.userData) buildUserData(list);
  return list;
}

}  // namespace zq
