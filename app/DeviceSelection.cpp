/*
 * Lets the user pick a device on the console and returns it, or null when there is none, none is
 * supported or the answer is not on the list. Listing is more than output: it filters the devices,
 * switches the settings of those it shows and collects their numbers, against which the answer is
 * then checked. Numbers are the device manager's own indices, so the list may have gaps. Text
 * reported by a device for its serial, product and family is escaped before it is shown.
 */
#include "app/DeviceSelection.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "acquire/Enums.h"
#include "acquire/Property.h"

using zqPALVIX::acquire::Device;
using zqPALVIX::acquire::DeviceManager;
using zqPALVIX::acquire::EnumPropertyI;
using zqPALVIX::acquire::Property;
using zqPALVIX::acquire::TAcquisitionStartStopBehaviour;
using zqPALVIX::acquire::TComponentStringParam;
using zqPALVIX::acquire::TDeviceInterfaceLayout;

namespace {

std::string valueText(const Property& property) {
  return property.compGetStringParam(TComponentStringParam::ValueText);
}

// Texts a device reports may hold anything, line ends and terminal escape sequences too: bytes
// outside printable ASCII as \xNN (\n for a line end), a backslash as \\.
std::string printable(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : text) {
    // Plain char may be signed, and a negative value would fail the range test and index kHex
    // wrongly. Byte 0x1B gives the digits 1 and B and is shown as \x1B.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\n') {
      shown += {'\\', c == '\n' ? 'n' : c};
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    }
  }
  return shown;
}

// The start both device lists share: "[number]: serial (product, family".
std::string deviceSummary(uint32_t number, const Device& device) {
  // The bracket stays open: selectableLine adds more fields before closing it, listAllDevices
  // closes it at once.
  return "[" + std::to_string(number) + "]: " + serialOf(device) + " (" +
         printable(valueText(device.Product)) + ", " + printable(valueText(device.Family));
}

template <typename T>
void writeWherePossible(const EnumPropertyI<T>& property, T value) {
  // A property that is missing, read-only or without this value is passed over silently, so the
  // device is still listed with the setting it has.
  if (property.isValid() && property.isWritable() && property.acceptsValue(value)) {
    property.write(value);
  }
}

// One line of the selectable list; switches the device on the way.
std::string selectableLine(uint32_t number, Device& device, bool forceGenICamLayout) {
  std::string line = deviceSummary(number, device);
  const auto& layout = device.InterfaceLayout;
  if (layout.isValid()) {
    // Written before the read below, so the line shows the layout now in force.
    if (forceGenICamLayout) writeWherePossible(layout, TDeviceInterfaceLayout::GenICam);
    line += ", interface layout: " + layout.readS();
  }
  const auto& behaviour = device.AcquisitionStartStopBehaviour;
  if (behaviour.isValid()) {
    // Done for each device listed, whether or not it is chosen later. With this value in place,
    // startAcquisitionIfNeeded and stopAcquisitionIfNeeded call the driver.
    writeWherePossible(behaviour, TAcquisitionStartStopBehaviour::ApplicationControlled);
    line += ", acquisition start/stop behaviour: " + behaviour.readS();
  }
  // A layout that cannot be written hints at another user of the device.
  if (layout.isValid() && !layout.isWritable() && device.isInUse()) {
    line += ", !!!ALREADY IN USE!!!";
  }
  return line + ")";
}

std::set<uint32_t> listSelectableDevices(DeviceManager& deviceManager, uint32_t deviceCount,
                                         SupportedDeviceCheck supportedCheck,
                                         bool forceGenICamLayout) {
  std::set<uint32_t> listed;
  for (uint32_t number = 0; number < deviceCount; ++number) {
    Device* device = deviceManager.getDevice(number);
    // The null test comes first because the check takes a reference. Without a check function,
    // every device found is listed.
    if (device == nullptr || (supportedCheck != nullptr && !supportedCheck(*device))) continue;
    std::cout << selectableLine(number, *device, forceGenICamLayout) << std::endl;
    // Keeps the index, not the position in the list: if device 1 of three is unsupported, 0 and 2
    // are listed and the answer 1 is refused.
    listed.insert(number);
  }
  return listed;
}

// Only reads from the devices, so unlike the selectable list it leaves their settings as they are.
void listAllDevices(DeviceManager& deviceManager, uint32_t deviceCount) {
  std::cout << deviceManager.deviceCount() << " devices have been detected:" << std::endl;
  for (uint32_t number = 0; number < deviceCount; ++number) {
    const Device* device = deviceManager.getDevice(number);
    if (device != nullptr) std::cout << "  " << deviceSummary(number, *device) << ")" << std::endl;
  }
  std::cout << "However none of these devices seems to be supported by this sample." << std::endl
            << std::endl;
}

// Text that is no number reads as 0. The rest of the line goes too: left in the stream, or with
// the stream failed, it would end the later wait for ENTER at once.
uint32_t readAnswer() {
  // At end of input the extraction leaves this untouched, so it needs a value. A number too large
  // for the type reads as 4294967295, which is never listed, as listed numbers stay below the
  // device count.
  uint32_t answer = 0;
  std::cin >> answer;
  // Has to precede ignore, which extracts nothing from a failed stream.
  std::cin.clear();
  std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  return answer;
}

}  // namespace

Device* promptForDevice(DeviceManager& deviceManager, SupportedDeviceCheck supportedCheck,
                        bool silent, bool forceGenICamLayout) {
  const uint32_t deviceCount = deviceManager.deviceCount();
  if (deviceCount == 0) {
    std::cout << "No compliant device found!" << std::endl;
    return nullptr;
  }
  const std::set<uint32_t> listed =
      listSelectableDevices(deviceManager, deviceCount, supportedCheck, forceGenICamLayout);
  if (listed.empty()) {
    listAllDevices(deviceManager, deviceCount);
    return nullptr;
  }
  std::cout << std::endl
            << "Please enter the number in front of the listed device followed by [ENTER] to "
               "open it: "
            << std::flush;
  const uint32_t answer = readAnswer();
  if (listed.count(answer) == 0) {
    std::cout << "Invalid selection!" << std::endl;
    return nullptr;
  }
  // The silent flag drops only this confirmation; the list, the prompt and the refusals are
  // printed regardless.
  if (!silent) std::cout << "Using device number " << answer << "." << std::endl;
  return deviceManager.getDevice(answer);
}

bool isDeviceSupported(const Device& device) {
  if (!device.InterfaceLayout.isValid()) return false;
  std::vector<TDeviceInterfaceLayout> layouts;
  // Asks which layouts the device offers, not which one is set: a device now in another layout
  // passes, and selectableLine can then switch it.
  device.InterfaceLayout.getTranslationDictValues(layouts);
  return std::find(layouts.begin(), layouts.end(), TDeviceInterfaceLayout::GenICam) !=
         layouts.end();
}

// Meant for display, not for looking a device up: a backslash in the serial comes out doubled.
std::string serialOf(const Device& device) { return printable(valueText(device.Serial)); }
