// Test-control interface of zqDeviceManager: shapes the driver's component
// tree and devices, injects faults and records the calls made through the
// public interface. Used by tests and tools only, never by app/ or acquire/.
// Every function is thread-safe; none records a call-log entry of its own.
// Functions taking a component handle throw std::invalid_argument for one
// that is not live. Its users need the driver's own headers on their include
// path (zqDeviceManagerInternals): devices are described in the virtual
// camera's own terms.
#ifndef ZQ_DEVICE_MANAGER_TEST_CONTROL_H
#define ZQ_DEVICE_MANAGER_TEST_CONTROL_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cameras/virtual/VirtualCameraSpec.h"
#include "zqDeviceManager.h"

namespace zqtest {

// Drops every component, device, fault and log entry; the driver is then as
// after process start (not initialised, built-in devices not yet created).
void reset();

// Tree building. parent -1 creates a detached root. Children are appended
// after the existing ones. Each returns the new handle; throws
// std::invalid_argument for a parent that is not a valid list.
ZQHandle createList(ZQHandle parent, const std::string& name);
ZQHandle createProperty(ZQHandle parent, const std::string& name, ZQComponentType type,
                        int32_t flags = ZQ_FLAG_READABLE | ZQ_FLAG_WRITABLE,
                        uint32_t valueCount = 1);
// A method's name includes its signature, e.g. "ResetStatistics@i".
ZQHandle createMethod(ZQHandle parent, const std::string& name);
// Removes the component and everything below it; its handles fail
// compCheckHandle from then on, even if the slot is reused.
void removeComponent(ZQHandle component);
void setFlags(ZQHandle component, int32_t flags);

// Value set-up, bypassing flags, dictionaries and limits. index -1 / -2
// defines the maximum / minimum limit constant. Numbers convert to the
// property's type when they fit exactly; otherwise these throw
// std::invalid_argument, and std::out_of_range for an index beyond the
// property's value count.
void setInt(ZQHandle property, int32_t value, int32_t index = 0);
void setInt64(ZQHandle property, int64_t value, int32_t index = 0);
void setDouble(ZQHandle property, double value, int32_t index = 0);
void setString(ZQHandle property, const std::string& value, int32_t index = 0);
void setPointer(ZQHandle property, void* value, int32_t index = 0);
void clearLimit(ZQHandle property, int32_t index);
void setDictionary(ZQHandle property, const std::vector<std::pair<int32_t, std::string>>& entries);

// Faults: the named public operation (e.g. "compFind") fails with `code`.
// times: how many calls fail (-1: every call). handle: only calls whose
// first handle argument equals it (-1: any). Faults are consumed in order.
void failOperation(const std::string& operation, ZQResult code, int32_t times = 1,
                   ZQHandle handle = ZQ_INVALID_HANDLE);
void clearFaults();

// Call log of public operations, one entry per call, formatted as
// name(arg, arg, ...) with numbers in decimal, texts in double quotes and
// null pointers as null, e.g. compFind(12, "Serial", out, 0, 2147483647).
// Out-parameters appear as out, an allocator callback as callback and a
// wildcard character as a one-character text. Logging is off until enabled.
void enableCallLog(bool enabled);
void clearCallLog();
std::vector<std::string> callLog();
// Number of logged calls of one operation.
size_t callCount(const std::string& operation);

// ---- devices ------------------------------------------------------------
// The driver's devices are virtual GenDC cameras described by a
// DeviceDescription. Without configuration managerInit creates the built-in
// set (builtInDevices()); configureDevices replaces it, addDevice plugs one in
// while the manager runs. reset() restores the built-in set, points the
// device lock files at a directory private to this process and the kept
// camera settings at a fresh folder private to it, and forgets camera kinds
// added at run time.

using zq::LayoutDeviceSpecific;
using zq::LayoutGenICam;
using zq::Transport;

// A change to every component of a device's trees (device properties, GenICam
// features, driver lists) that bears `name`.
struct FeatureOverride {
  std::string name;
  bool remove = false;
  std::optional<int32_t> flags;
  // An empty dictionary removes the translation dictionary.
  std::optional<std::vector<std::pair<int32_t, std::string>>> dictionary;
  // Limit constants; numbers convert to the property type when exact.
  std::optional<double> minimum;
  std::optional<double> maximum;
};

// A virtual camera in the driver's own terms (its request entries follow
// from its components), and what only tests do to a device.
struct DeviceDescription : zq::VirtualCameraSpec {
  // Reported as opened by another process, without one.
  bool inUseElsewhere = false;
  std::vector<FeatureOverride> overrides;
  // Run, after the overrides, when the device's component (below the
  // manager) is built, and when deviceOpen has built the driver lists (with
  // the lists' root).
  std::function<void(ZQHandle device)> onCreated;
  std::function<void(ZQHandle driverRoot)> onOpened;
  // Not null: the camera sends these recorded containers in turn, looping,
  // each as it is (payload type GenDC), instead of frames of its own.
  std::shared_ptr<const std::vector<std::vector<uint8_t>>> recordedContainers;
};

// The devices managerInit creates when nothing else is configured, as tests
// describe them: unlike the built-in devices they keep no settings.
std::vector<DeviceDescription> builtInDevices();
// The devices the next managerInit creates instead of the built-in set
// (empty: no devices). Takes effect at the next managerInit.
void configureDevices(std::vector<DeviceDescription> devices);
// Plugs a device in while the manager runs: it gets the next device index and
// the manager's changed counter moves. Returns its device handle. Throws
// std::logic_error when the manager is not initialised and
// std::invalid_argument for an empty or already present serial number.
ZQHandle addDevice(const DeviceDescription& device);
// Reports the device as opened (or no longer opened) by another process.
// Throws std::invalid_argument for an unknown serial number.
void setInUseElsewhere(const std::string& serial, bool inUse);
// Directory of the per-serial device lock files from now on; empty: back to
// the driver's default (ZQ_DEVICE_LOCK_DIR, else $XDG_RUNTIME_DIR, else
// /tmp/zqDeviceManager-<uid>).
void setDeviceLockDirectory(const std::string& directory);
// The lock file a device with this serial number uses now.
std::string deviceLockFile(const std::string& serial);

// ---- frame shaping ------------------------------------------------------
// Shapes the frames an open device's camera sends next, one shape per frame
// in order; the frames after them are normal again. Fields left at their
// defaults change nothing.
struct FrameShape {
  // Preliminary marking: the container's VariableFields.
  uint16_t variableFields = 0;
  // Bit i marks component i invalid (and sets the container's flag for it).
  uint32_t invalidComponents = 0;
  // The transfer ends inside the descriptor: BufferSizeFilled is one byte
  // short of DescriptorSize.
  bool descriptorLargerThanData = false;
  // A container without components.
  bool noComponents = false;
  // Non-zero: the request fails with this "Result" value and no data.
  int32_t result = 0;
  // Not empty: the buffer holds exactly these bytes, delivered as a GenDC
  // container.
  std::vector<uint8_t> bytes;
};

// Queues shapes for the next frames of the device (a device handle). Throws
// std::invalid_argument for a handle that is no device.
void shapeNextFrames(ZQHandle device, const std::vector<FrameShape>& frames);
// A stalled camera sends nothing: queued requests stay queued until it
// resumes. Throws std::invalid_argument for a handle that is no device.
void stallCamera(ZQHandle device, bool stalled);

}  // namespace zqtest

#endif
