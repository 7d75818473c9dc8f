#include "RequestEntry.h"

#include "ComponentStore.h"
#include "FeatureBuilder.h"

namespace zq {
namespace {

const Dictionary kResult = {{0, "OK"}, {1, "Timeout"}, {2, "Aborted"}, {3, "Error"}};
const Dictionary kState = {{0, "Idle"}, {1, "Waiting"}, {2, "Capturing"}, {3, "Ready"}};
const Dictionary kPayloadType = {{0, "Unknown"}, {1, "Image"}, {11, "GenDC"}};
const Dictionary kImagePixelFormat = {{0, "Raw"}, {1, "Mono8"}, {2, "BayerRG8"}, {3, "Mono16"}};

std::vector<Feature> entryProperties() {
  return {
      Feature::int32("Result", 0).withDictionary(kResult),
      Feature::int32("State", 0).withDictionary(kState),
      Feature::int64("BufferSizeFilled", 0),
      Feature::int32("PayloadType", 0).withDictionary(kPayloadType),
  };
}

std::vector<Feature> infoProperties() {
  return {
      Feature::int64("FrameID", 0),         Feature::int64("FrameNr", 0),
      Feature::int32("ExposeTime_us", 0),   Feature::int64("TimeStamp_us", 0),
      Feature::real("MissingData_pc", 0.0),
  };
}

std::vector<Feature> imageProperties() {
  return {
      Feature::int32("PixelFormat", 0).withDictionary(kImagePixelFormat),
      Feature::pointer("Data"),
      Feature::int32("Size", 0),
      Feature::int32("LinePitch", 0),
      Feature::int32("BytesPerPixel", 0),
      Feature::int32("OffsetX", 0),
      Feature::int32("OffsetY", 0),
      Feature::int32("Width", 0),
      Feature::int32("Height", 0),
  };
}

}  // namespace

std::string requestEntryName(int32_t requestNumber) {
  return "Entry " + std::to_string(requestNumber);
}

ZQHandle buildRequestEntry(ZQHandle parent, const std::string& name) {
  ComponentStore& store = ComponentStore::instance();
  const ZQHandle entry = store.createList(parent, name);
  addFeatures(entry, entryProperties());
  addFeatures(store.createList(entry, "Info"), infoProperties());
  addFeatures(store.createList(entry, "Image"), imageProperties());
  return entry;
}

}  // namespace zq
