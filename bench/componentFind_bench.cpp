// compFind by name and by path in a realistic feature tree, and one propReadInt.
#include <benchmark/benchmark.h>

#include <string>

#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

// The largest int32_t, passed as the last argument of the searches by name; the search by path
// passes 0 there.
constexpr int32_t kAnyDepth = 2147483647;

// Base/Camera/GenICam with 8 categories of 5 sub-categories of 6 features
// (about 300 components), as a GenICam device presents its feature tree.
struct FeatureTree {
  // Builds 8 x 5 x 6 = 240 integer properties under 8 + 40 + 3 = 51 lists, 291 components in all.
  // The reset comes first because the handles kept here belong to the tree built after it.
  FeatureTree() {
    zqtest::reset();
    base = zqtest::createList(-1, "Base");
    const ZQHandle genicam = zqtest::createList(zqtest::createList(base, "Camera"), "GenICam");
    for (int c = 0; c < 8; ++c) {
      const ZQHandle category = zqtest::createList(genicam, "Category" + std::to_string(c));
      for (int s = 0; s < 5; ++s) {
        const std::string prefix = "C" + std::to_string(c) + "S" + std::to_string(s);
        const ZQHandle sub = zqtest::createList(category, prefix);
        for (int f = 0; f < 6; ++f) {
          // Overwritten on each pass, so it ends as the handle of C7S4Feature5, which
          // BM_PropReadInt reads.
          last = zqtest::createProperty(sub, prefix + "Feature" + std::to_string(f),
                                        ZQ_TYPE_PROPERTY_INT);
        }
      }
    }
    zqtest::setInt(last, 42);
  }
  ~FeatureTree() { zqtest::reset(); }

  ZQHandle base = -1;
  ZQHandle last = -1;
};

// In order of creation, 2 x 6 + 3 = 15 features precede this one.
void BM_CompFindByNameFirstCategory(benchmark::State& state) {
  FeatureTree tree;
  ZQHandle found;
  for (auto _ : state) {
    compFind(tree.base, "C0S2Feature3", &found, 0, kAnyDepth);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_CompFindByNameFirstCategory);

// The feature created last: the other 239 precede it.
void BM_CompFindByNameLastFeature(benchmark::State& state) {
  FeatureTree tree;
  ZQHandle found;
  for (auto _ : state) {
    compFind(tree.base, "C7S4Feature5", &found, 0, kAnyDepth);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_CompFindByNameLastFeature);

void BM_CompFindByNameMissing(benchmark::State& state) {
  FeatureTree tree;
  ZQHandle found;
  for (auto _ : state) {
    compFind(tree.base, "NoSuchFeature", &found, 0, kAnyDepth);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_CompFindByNameMissing);

// The path starts below the handle searched from, so it leaves out "Base".
void BM_CompFindByPath(benchmark::State& state) {
  FeatureTree tree;
  ZQHandle found;
  for (auto _ : state) {
    compFind(tree.base, "Camera/GenICam", &found, 12, 0);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_CompFindByPath);

// The tree's constructor has already kept the handle, so the loop times the read without any
// search.
void BM_PropReadInt(benchmark::State& state) {
  FeatureTree tree;
  int32_t value;
  for (auto _ : state) {
    propReadInt(tree.last, &value, 0);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_PropReadInt);

}  // namespace

BENCHMARK_MAIN();
