// One 32-bit property read through the object layer, next to the same read
// straight from the driver, on a feature tree shaped like a camera's.
#include <benchmark/benchmark.h>
#include <zqDeviceManager.h>
#include <zqDeviceManagerTestControl.h>

#include <string>

#include "acquire/ComponentLocator.h"
#include "acquire/Property.h"

namespace {

using zqPALVIX::acquire::ComponentLocator;
using zqPALVIX::acquire::EnumPropertyI;

// About 300 nodes: a setting with "Camera/GenICam" and twelve feature
// categories of two dozen features each; returns the setting's handle.
ZQHandle buildFeatureTree() {
  zqtest::reset();
  const ZQHandle base = zqtest::createList(-1, "Base");
  const ZQHandle genicam = zqtest::createList(zqtest::createList(base, "Camera"), "GenICam");
  for (int category = 0; category < 12; ++category) {
    const ZQHandle list = zqtest::createList(genicam, "Category" + std::to_string(category));
    for (int feature = 0; feature < 24; ++feature) {
      const auto type = feature % 3 == 0 ? ZQ_TYPE_PROPERTY_DOUBLE : ZQ_TYPE_PROPERTY_INT;
      zqtest::createProperty(list, "Feature" + std::to_string(category * 24 + feature), type);
    }
  }
  const ZQHandle width = zqtest::createProperty(zqtest::createList(genicam, "ImageFormatControl"),
                                                "Width", ZQ_TYPE_PROPERTY_INT);
  zqtest::setInt(width, 640);
  return base;
}

EnumPropertyI<int> boundWidth() {
  ComponentLocator locator(buildFeatureTree());
  locator.bindSearchBase(locator.searchBase(), "Camera/GenICam");
  EnumPropertyI<int> width;
  locator.bindByName(width, "Width");
  return width;
}

void objectLayerRead(benchmark::State& state) {
  const EnumPropertyI<int> width = boundWidth();
  for (auto _ : state) benchmark::DoNotOptimize(width.read());
}
BENCHMARK(objectLayerRead);

void driverRead(benchmark::State& state) {
  const ZQHandle width = boundWidth().handle();
  for (auto _ : state) {
    int32_t value = 0;
    benchmark::DoNotOptimize(propReadInt(width, &value, 0));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(driverRead);

}  // namespace

BENCHMARK_MAIN();
