#pragma once

#include <string>

#include "acquire/Device.h"
#include "acquire/DeviceManager.h"

// Tells whether a device can be offered for selection.
using SupportedDeviceCheck = bool (*)(const zqPALVIX::acquire::Device& device);

// Lists the devices that pass supportedCheck (every device when it is null) on standard output,
// switching each listed device to application-controlled acquisition start/stop and, with
// forceGenICamLayout, to the GenICam interface layout where it can, then asks for a number on
// standard input. Returns the chosen device, owned by deviceManager, or null when there is none
// to choose or the answer names no listed device. After the answer the rest of its input line is
// discarded and the stream is usable again. Throws what the device manager and property access
// throw. Main thread.
zqPALVIX::acquire::Device* promptForDevice(zqPALVIX::acquire::DeviceManager& deviceManager,
                                           SupportedDeviceCheck supportedCheck, bool silent,
                                           bool forceGenICamLayout);

// The device's serial number as the driver shows it, fit for a line of output: bytes outside
// printable ASCII as \xNN (\n for a line end), a backslash as \\. Throws PalvixAcquireException
// when it cannot be read. Any thread.
std::string serialOf(const zqPALVIX::acquire::Device& device);

// True when the device can run the GenICam interface layout; only reads. Throws
// PalvixAcquireException when the layout's dictionary cannot be read. Any thread.
bool isDeviceSupported(const zqPALVIX::acquire::Device& device);
