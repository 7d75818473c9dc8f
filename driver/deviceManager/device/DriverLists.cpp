/*
 * Builds the tree of lists that an opened device offers and hands back the handles of its main
 * nodes. The helper functions each return a table of Feature values with names, start values,
 * limits and dictionaries, and buildDriverLists turns these tables into lists in the
 * ComponentStore singleton. The camera's own features come in through a callback, and the request
 * entries are built one by one from the device description. Creation runs from parent to child,
 * since each list needs its parent's handle. Nothing is cached here: the caller keeps the returned
 * struct and removes the tree through its root.
 */
#include "device/DriverLists.h"

#include <algorithm>
#include <thread>

#include "acquisition/RequestEntry.h"
#include "core/ComponentStore.h"
#include "core/FeatureBuilder.h"

namespace zq {
namespace {

constexpr const char* kDriverVersion = "1.0.0";
// Upper limit of the writable RequestCount property. It binds the property only: buildDriverLists
// creates as many entries as its argument says, so callers pass a count from 1 to 256.
constexpr int32_t kMaxRequestCount = 256;

const Dictionary kDeviceState = {
    {0, "Absent"}, {1, "Present"}, {2, "Initializing"}, {3, "Unreachable"}, {4, "PowerDown"}};
const Dictionary kAcquisitionMode = {{1, "Continuous"}};
const Dictionary kProcessingMode = {{0, "Default"}, {1, "ProcessLatestOnly"}};
const Dictionary kProcessingOptimization = {{0, "MaximizeSpeed"}, {1, "MinimizeMemoryUsage"}};
const Dictionary kMemoryMode = {{0, "Default"}, {1, "Pool"}};

// hardware_concurrency may return 0 when the number is unknown. Raising that to 1 keeps the range
// 1 to processorCount(), used for the thread count setting, from being empty.
int32_t processorCount() {
  return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

// None of these is marked writable. A device of kind "K" with serial "S1" gets the
// DeviceDriverVersion "1.0.0 (K S1)", while DriverVersion stays the bare "1.0.0".
std::vector<Feature> infoProperties(const DeviceDescription& device) {
  return {
      Feature::text("DeviceDriverVersion",
                    std::string(kDriverVersion) + " (" + device.kind + " " + device.serial + ")"),
      Feature::text("DriverDate", "2025-01-20"),
      Feature::text("DriverVersion", kDriverVersion),
      Feature::int32("State", 1).withDictionary(kDeviceState),
      Feature::text("LoadedSettings", "Default"),
      Feature::text("LogFile", ""),
      Feature::int32("SystemPhysicalProcessorCount", processorCount()),
      Feature::int32("SystemLogicalProcessorCount", processorCount()),
      Feature::int32("CaptureBufferAlignment", 64),
      Feature::text("RecommendedListsForUIs", "Setting/Base/Camera/GenICam|SystemSettings|Info"),
  };
}

std::vector<Feature> statisticsProperties() {
  return {
      Feature::method("ResetStatistics@i"),       Feature::real("CaptureTime_s", 0.0),
      Feature::real("BandwidthConsumed", 0.0),    Feature::int32("ErrorCount", 0),
      Feature::int32("AbortedRequestsCount", 0),  Feature::int32("TimedOutRequestsCount", 0),
      Feature::real("FramesPerSecond", 0.0),      Feature::int32("FrameCount", 0),
      Feature::real("ImageProcTime_s", 0.0),      Feature::real("FormatConvertTime_s", 0.0),
      Feature::real("QueueTime_s", 0.0),          Feature::int32("LostImagesCount", 0),
      Feature::int32("FramesIncompleteCount", 0), Feature::real("MissingDataAverage_pc", 0.0),
      Feature::int64("RetransmitCount", 0),
  };
}

// The start value of RequestCount is the count the entries are built with, so property and request
// list agree from the beginning. ImageProcessingMaximumThreadCount starts at its upper limit, the
// processor count.
std::vector<Feature> systemSettingsProperties(int32_t requestCount) {
  return {
      Feature::int32("RequestCount", requestCount)
          .writable()
          .withLimits(int32_t{1}, kMaxRequestCount),
      Feature::int32("AcquisitionMode", 1).writable().withDictionary(kAcquisitionMode),
      Feature::int32("AcquisitionIdleTimeMax_ms", 0)
          .writable()
          .withLimits(int32_t{0}, int32_t{60000}),
      Feature::boolean("WaitForPendingRequestsOnStopEnable", false).writable(),
      Feature::int32("ImageProcessingMode", 0).writable().withDictionary(kProcessingMode),
      Feature::int32("ImageProcessingMaximumThreadCount", processorCount())
          .writable()
          .withLimits(int32_t{1}, processorCount()),
      Feature::int32("ImageProcessingOptimization", 0)
          .writable()
          .withDictionary(kProcessingOptimization),
      Feature::boolean("FeaturePollingEnable", true).writable(),
      Feature::int32("FeaturePollingInterval_ms", 200)
          .writable()
          .withLimits(int32_t{10}, int32_t{10000}),
      Feature::int32("MethodPollingInterval_ms", 100)
          .writable()
          .withLimits(int32_t{10}, int32_t{10000}),
      Feature::int32("MethodPollingMaxRetryCount", 10)
          .writable()
          .withLimits(int32_t{0}, int32_t{1000}),
      Feature::boolean("GenDCParserEnable", true).writable(),
  };
}

std::vector<Feature> auxiliaryProperties() {
  return {
      Feature::int32("Mode", 0).writable().withDictionary(kMemoryMode),
      Feature::int32("PoolBlockCount", 0),
      Feature::int64("PoolBlockSize_bytes", 0),
  };
}

}  // namespace

DriverLists buildDriverLists(const DeviceDescription& device, int32_t requestCount,
                             const std::function<void(ZQHandle base)>& buildFeatures) {
  ComponentStore& store = ComponentStore::instance();
  DriverLists lists;
  // The invalid handle as parent leaves this root detached from the manager's own tree. Every
  // other list built below hangs under it, directly or through "Setting" and "Info".
  lists.root = store.createList(ZQ_INVALID_HANDLE, device.serial);
  lists.settings = store.createList(lists.root, "Setting");
  lists.base = store.createList(lists.settings, "Base");
  // Runs while only the root, "Setting" and "Base" exist, so the callback can't count on the
  // request, info or system settings lists. An exception from it ends the build here.
  buildFeatures(lists.base);
  lists.requests = store.createList(lists.root, "Request");
  // Numbers start at 0: a count of 3 builds the entries for 0, 1 and 2, and a count of 0 leaves
  // the request list empty.
  for (int32_t number = 0; number < requestCount; ++number) {
    buildRequestEntry(lists.requests, requestEntryName(number), device.requestEntries);
  }
  lists.auxiliary = addList(lists.root, "ImageMemoryManager", auxiliaryProperties());
  lists.info = addList(lists.root, "Info", infoProperties(device));
  // Last in the info list, so that name searches there meet the info properties first.
  if (device.currentRequestLayout)
    buildRequestEntry(lists.info, "CurrentRequestLayout", device.requestEntries);
  lists.statistics = addList(lists.root, "Statistics", statisticsProperties());
  lists.systemSettings =
      addList(lists.root, "SystemSettings", systemSettingsProperties(requestCount));
  // Fetches the handle of the property that addList has just created, so that the struct offers it
  // directly. This has to follow the creation of the system settings list.
  store.find(lists.systemSettings, "RequestCount", ZQ_SEARCH_BY_NAME, 1, &lists.requestCount);
  return lists;
}

}  // namespace zq
