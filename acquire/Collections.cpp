/*
 * Turns three of a device's driver lists into objects whose members act as named fields. The base
 * constructor rejects a null device and opens it on demand; only then does a derived constructor
 * body get its list from bindList and pass the returned locator to bindMembers with a table
 * pairing members with driver names. The locator is a temporary that lasts just for that call,
 * while listHandle_ and the bound members stay. An exception in any of these steps leaves no
 * collection behind.
 */
#include "acquire/Collections.h"

#include <stdexcept>

#include "acquire/Device.h"
#include "acquire/MemberBinding.h"

namespace zqPALVIX {
namespace acquire {

// Runs before the derived class's members and body are constructed, so the device is open before a
// list is looked up. The null test has to precede openOnDemand, which takes a reference.
ComponentCollection::ComponentCollection(Device* device) {
  if (device == nullptr) throw std::invalid_argument("A collection needs a device");
  openOnDemand(*device);
}

// The locator's constructor repeats the null test and the open on demand; on a device that is
// already open this costs one more library query. A failed lookup throws before listHandle_ is
// assigned, so the old value stays.
DeviceComponentLocator ComponentCollection::bindList(Device* device, TDriverListType listType) {
  DeviceComponentLocator locator(device, listType);
  listHandle_ = locator.searchBase();
  return locator;
}

Info::Info(Device* device) : ComponentCollection(device) {
  bindMembers(bindList(device, TDriverListType::Info),
              {{DeviceDriverVersion, "DeviceDriverVersion"},
               {DriverDate, "DriverDate"},
               {DriverVersion, "DriverVersion"},
               {State, "State"},
               {LoadedSettings, "LoadedSettings"},
               {LogFile, "LogFile"},
               {SystemPhysicalProcessorCount, "SystemPhysicalProcessorCount"},
               {SystemLogicalProcessorCount, "SystemLogicalProcessorCount"},
               {CaptureBufferAlignment, "CaptureBufferAlignment"},
               {RecommendedListsForUIs, "RecommendedListsForUIs"}});
}

// ResetStatistics is the one member in these tables whose driver name differs from its own: it is
// looked up with the "@i" suffix.
Statistics::Statistics(Device* device) : ComponentCollection(device) {
  bindMembers(bindList(device, TDriverListType::Statistics),
              {{ResetStatistics, "ResetStatistics@i"},
               {CaptureTime_s, "CaptureTime_s"},
               {BandwidthConsumed, "BandwidthConsumed"},
               {ErrorCount, "ErrorCount"},
               {AbortedRequestsCount, "AbortedRequestsCount"},
               {TimedOutRequestsCount, "TimedOutRequestsCount"},
               {FramesPerSecond, "FramesPerSecond"},
               {FrameCount, "FrameCount"},
               {ImageProcTime_s, "ImageProcTime_s"},
               {FormatConvertTime_s, "FormatConvertTime_s"},
               {QueueTime_s, "QueueTime_s"},
               {LostImagesCount, "LostImagesCount"},
               {FramesIncompleteCount, "FramesIncompleteCount"},
               {MissingDataAverage_pc, "MissingDataAverage_pc"},
               {RetransmitCount, "RetransmitCount"}});
}

// WaitForPendingRequestsOnStopEnable is looked up last, after GenDCParserEnable.
SystemSettings::SystemSettings(Device* device) : ComponentCollection(device) {
  bindMembers(bindList(device, TDriverListType::SystemSettings),
              {{RequestCount, "RequestCount"},
               {AcquisitionMode, "AcquisitionMode"},
               {AcquisitionIdleTimeMax_ms, "AcquisitionIdleTimeMax_ms"},
               {ImageProcessingMode, "ImageProcessingMode"},
               {ImageProcessingMaximumThreadCount, "ImageProcessingMaximumThreadCount"},
               {ImageProcessingOptimization, "ImageProcessingOptimization"},
               {FeaturePollingEnable, "FeaturePollingEnable"},
               {FeaturePollingInterval_ms, "FeaturePollingInterval_ms"},
               {MethodPollingInterval_ms, "MethodPollingInterval_ms"},
               {MethodPollingMaxRetryCount, "MethodPollingMaxRetryCount"},
               {GenDCParserEnable, "GenDCParserEnable"},
               {WaitForPendingRequestsOnStopEnable, "WaitForPendingRequestsOnStopEnable"}});
}

}  // namespace acquire
}  // namespace zqPALVIX
