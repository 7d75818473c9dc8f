// zqtest: shapes the driver for tests, bypassing validation and the call log.
#include "core/ComponentStore.h"
#include "core/DeviceRegistry.h"
#include "core/LastError.h"
#include "testcontrol/CallRecorder.h"
#include "testcontrol/TestDevices.h"
#include "zqDeviceManagerTestControl.h"

namespace zqtest {
namespace {

// The component functions below all go through this accessor to one store, so what a test builds
// here persists until it is removed or reset() runs.
zq::ComponentStore& store() { return zq::ComponentStore::instance(); }

}  // namespace

// Ends with resetTestDevices, which also installs the test wiring if nothing has yet, so the first
// managerInit after a reset already goes through it.
void reset() {
  zq::DeviceRegistry::instance().close();
  store().removeAll();
  zq::CallRecorder::instance().reset();
  zq::forgetAllErrors();
  zq::resetTestDevices();
}

ZQHandle createList(ZQHandle parent, const std::string& name) {
  return store().createList(parent, name);
}

ZQHandle createProperty(ZQHandle parent, const std::string& name, ZQComponentType type,
                        int32_t flags, uint32_t valueCount) {
  return store().createProperty(parent, name, type, flags, valueCount);
}

ZQHandle createMethod(ZQHandle parent, const std::string& name) {
  return store().createMethod(parent, name);
}

void removeComponent(ZQHandle component) { store().remove(component); }

void setFlags(ZQHandle component, int32_t flags) { store().setFlags(component, flags); }

// The setters from here to setPointer differ only in the type of value they hand to setValue. Keep
// each parameter's type as it is: widening int32_t to int64_t here would pass the store another
// kind of value.
void setInt(ZQHandle property, int32_t value, int32_t index) {
  store().setValue(property, value, index);
}

void setInt64(ZQHandle property, int64_t value, int32_t index) {
  store().setValue(property, value, index);
}

void setDouble(ZQHandle property, double value, int32_t index) {
  store().setValue(property, value, index);
}

void setString(ZQHandle property, const std::string& value, int32_t index) {
  store().setValue(property, value, index);
}

void setPointer(ZQHandle property, void* value, int32_t index) {
  store().setValue(property, value, index);
}

void clearLimit(ZQHandle property, int32_t index) { store().clearLimit(property, index); }

void setDictionary(ZQHandle property, const std::vector<std::pair<int32_t, std::string>>& entries) {
  store().setDictionary(property, entries);
}

// Nothing fails during this call. The fault is handed to the CallRecorder, the same instance that
// clearFaults and the call log functions use.
void failOperation(const std::string& operation, ZQResult code, int32_t times, ZQHandle handle) {
  zq::CallRecorder::instance().addFault(operation, code, times, handle);
}

void clearFaults() { zq::CallRecorder::instance().clearFaults(); }

void enableCallLog(bool enabled) { zq::CallRecorder::instance().enableLog(enabled); }

void clearCallLog() { zq::CallRecorder::instance().clearLog(); }

// Returned by value, so a log a test has fetched stays unchanged when more calls are recorded or
// clearCallLog runs.
std::vector<std::string> callLog() { return zq::CallRecorder::instance().log(); }

size_t callCount(const std::string& operation) { return zq::CallRecorder::instance().count(operation); }

}  // namespace zqtest
