// Writes small crafted GenDC containers as the seed corpus of genDCWalk_fuzz.

#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/GenDCContainerBuilder.h"

using namespace gendc_test;

namespace {

// The braces list a container's own fields first, then its components, each ending in its list of
// parts, so the "empty" seed is a container with no components at all.
std::vector<std::pair<std::string, ContainerShape>> seeds() {
  PartShape padded = imagePart(kMono8, 4, 3);
  // The padding and the data size are separate fields of the shape, so both are raised by the same
  // 4; raising one alone would leave a size that disagrees with the padding.
  padded.paddingY = 4;
  padded.dataSize += 4;
  return {
      {"empty", {0x0002, 0, {}}},
      {"one-image", {0, 0, {{0, 1, 2, 3, {imagePart(kMono8, 4, 3)}}}}},
      {"mixed",
       {0x0002,
        0,
        {{0x0001, 0, 1, 0, {otherPart(0x4100)}},
         {0, 0, 2, 0, {otherPart(0x41F0), imagePart(kRgb8, 2, 2), padded}},
         {0, 0, 3, 0, {imagePart(kMono16, 3, 2)}}}}},
      {"preliminary", {0, 0x0105, {{0, 0, 0, 0, {imagePart(kMono8, 2, 2), otherPart(0x4000)}}}}},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: genDCWalk_seeds <folder>" << std::endl;
    return 1;
  }
  for (const auto& [name, shape] : seeds()) {
    const std::vector<uint8_t> bytes = buildContainer(shape).bytes;
    std::ofstream file(std::string(argv[1]) + "/seed-" + name + ".bin", std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // A stream that failed to open ignores the write and stays failed, so a missing folder, which
    // is not created here, ends up in this branch too.
    if (!file) {
      std::cerr << "cannot write seed " << name << " into " << argv[1] << std::endl;
      return 1;
    }
  }
  return 0;
}
