// Test-control interface of zqDeviceManager: shapes the driver's component
// tree and devices, injects faults and records the calls made through the
// public interface. Used by tests and tools only, never by app/ or acquire/.
// Every function is thread-safe; none records a call-log entry of its own.
// Functions taking a component handle throw std::invalid_argument for one
// that is not live.
#ifndef ZQ_DEVICE_MANAGER_TEST_CONTROL_H
#define ZQ_DEVICE_MANAGER_TEST_CONTROL_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zqDeviceManager.h"

namespace zqtest {

// Component types as compGetType reports them.
enum ComponentType : int32_t {
  PropertyInt = 0x10001,
  PropertyDouble = 0x10002,
  PropertyString = 0x10003,
  PropertyPointer = 0x10004,
  PropertyInt64 = 0x10005,
  List = 0x20000,
  Method = 0x40000,
};

constexpr int32_t FlagReadable = 0x1;
constexpr int32_t FlagWritable = 0x2;

// Drops every component, device, fault and log entry; the driver is then as
// after process start (not initialised, built-in devices not yet created).
void reset();

// Tree building. parent -1 creates a detached root. Children are appended
// after the existing ones. Each returns the new handle; throws
// std::invalid_argument for a parent that is not a valid list.
ZQHandle createList(ZQHandle parent, const std::string& name);
ZQHandle createProperty(ZQHandle parent, const std::string& name, ComponentType type,
                        int32_t flags = FlagReadable | FlagWritable, uint32_t valueCount = 1);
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

}  // namespace zqtest

#endif
