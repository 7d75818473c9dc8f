// Named access to a device's driver-wide lists: driver information,
// statistics and system settings. Each collection binds its list and members
// once when it is built; values are read from and written to the driver on
// every use. Wrappers only: destroying a collection calls no driver operation.
#ifndef VARNHOLT_ACQUIRE_COLLECTIONS_H
#define VARNHOLT_ACQUIRE_COLLECTIONS_H

#include <cstdint>

#include "acquire/Component.h"
#include "acquire/DeviceComponentLocator.h"
#include "acquire/Enums.h"
#include "acquire/Property.h"

namespace zqPALVIX {
namespace acquire {

class Device;

class ComponentCollection {
 public:
  virtual ~ComponentCollection() = default;

  // The driver list the collection is bound to. Never throws; any thread.
  int32_t listHandle() const noexcept { return listHandle_; }

 protected:
  // Opens device on demand. Throws std::invalid_argument for a null device,
  // PalvixAcquireException when opening fails.
  explicit ComponentCollection(Device* device);

  // Binds the device's list of listType and returns a locator searching it.
  // Throws PalvixAcquireException when the library cannot find the list.
  DeviceComponentLocator bindList(Device* device, TDriverListType listType);

 private:
  int32_t listHandle_ = -1;
};

// Driver and system information. Built on the main thread; throws
// PalvixAcquireException when the device cannot be opened or a lookup fails.
class Info : public ComponentCollection {
 public:
  explicit Info(Device* device);

  PropertyS DeviceDriverVersion;
  PropertyS DriverDate;
  PropertyS DriverVersion;
  EnumPropertyI<TDeviceState> State;
  PropertyS LoadedSettings;
  PropertyS LogFile;
  EnumPropertyI<int> SystemPhysicalProcessorCount;
  EnumPropertyI<int> SystemLogicalProcessorCount;
  EnumPropertyI<int> CaptureBufferAlignment;
  PropertyS RecommendedListsForUIs;
};

// Acquisition counters and timings. Built on the main thread, read on any;
// throws like Info.
class Statistics : public ComponentCollection {
 public:
  explicit Statistics(Device* device);

  Method ResetStatistics;  // "ResetStatistics@i"; bound, never called
  EnumPropertyF<double> CaptureTime_s;
  EnumPropertyF<double> BandwidthConsumed;
  EnumPropertyI<int> ErrorCount;
  EnumPropertyI<int> AbortedRequestsCount;
  EnumPropertyI<int> TimedOutRequestsCount;
  EnumPropertyF<double> FramesPerSecond;
  EnumPropertyI<int> FrameCount;
  EnumPropertyF<double> ImageProcTime_s;
  EnumPropertyF<double> FormatConvertTime_s;
  EnumPropertyF<double> QueueTime_s;
  EnumPropertyI<int> LostImagesCount;
  EnumPropertyI<int> FramesIncompleteCount;
  EnumPropertyF<double> MissingDataAverage_pc;
  EnumPropertyI64 RetransmitCount;
};

// Driver behaviour switches. Built on the main thread; throws like Info. A
// driver without GenDCParserEnable is too old for GenDC capture.
class SystemSettings : public ComponentCollection {
 public:
  explicit SystemSettings(Device* device);

  EnumPropertyI<int> RequestCount;
  EnumPropertyI<TAcquisitionMode> AcquisitionMode;
  EnumPropertyI<int> AcquisitionIdleTimeMax_ms;
  EnumPropertyI<TBoolean> WaitForPendingRequestsOnStopEnable;
  EnumPropertyI<TImageProcessingMode> ImageProcessingMode;
  EnumPropertyI<int> ImageProcessingMaximumThreadCount;
  EnumPropertyI<TImageProcessingOptimization> ImageProcessingOptimization;
  EnumPropertyI<TBoolean> FeaturePollingEnable;
  EnumPropertyI<int> FeaturePollingInterval_ms;
  EnumPropertyI<int> MethodPollingInterval_ms;
  EnumPropertyI<int> MethodPollingMaxRetryCount;
  EnumPropertyI<TBoolean> GenDCParserEnable;
};

}  // namespace acquire
}  // namespace zqPALVIX

#endif  // VARNHOLT_ACQUIRE_COLLECTIONS_H
