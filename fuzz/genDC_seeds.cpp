// Writes small crafted GenDC containers, and recordings of several back to back, as the seed
// corpus of the fuzz targets.

#include <fstream>
#include <initializer_list>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/GenDCContainerBuilder.h"

using namespace gendc_test;

namespace {

using Bytes = std::vector<uint8_t>;

const ContainerShape kOneImage{0, 0, {{0, 1, 2, 3, {imagePart(kMono8, 4, 3)}}}};

ContainerShape mixed() {
  PartShape padded = imagePart(kMono8, 4, 3);
  padded.paddingY = 4;
  padded.dataSize += 4;
  return {0x0002,
          0,
          {{0x0001, 0, 1, 0, {otherPart(0x4100)}},
           {0, 0, 2, 0, {otherPart(0x41F0), imagePart(kRgb8, 2, 2), padded}},
           {0, 0, 3, 0, {imagePart(kMono16, 3, 2)}}}};
}

Bytes joined(std::initializer_list<Bytes> pieces) {
  Bytes all;
  for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

std::vector<std::pair<std::string, Bytes>> seeds() {
  const Bytes image = buildContainer(kOneImage).bytes;
  const Bytes several = buildContainer(mixed()).bytes;
  const Bytes cut(several.begin(), several.end() - 5);
  const Bytes junk{'n', 'o', 't', ' ', 'G', 'e', 'n', 'D', 'C'};
  return {
      {"empty", buildContainer({0x0002, 0, {}}).bytes},
      {"one-image", image},
      {"mixed", several},
      {"preliminary",
       buildContainer({0, 0x0105, {{0, 0, 0, 0, {imagePart(kMono8, 2, 2), otherPart(0x4000)}}}})
           .bytes},
      // Files as a recording holds them: whole containers back to back, then possibly one cut
      // short or bytes that start none.
      {"recording-two", joined({image, several})},
      {"recording-cut", joined({image, image, cut})},
      {"recording-junk", joined({several, junk})},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: genDC_seeds <folder>" << std::endl;
    return 1;
  }
  for (const auto& [name, bytes] : seeds()) {
    std::ofstream file(std::string(argv[1]) + "/seed-" + name + ".bin", std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) {
      std::cerr << "cannot write seed " << name << " into " << argv[1] << std::endl;
      return 1;
    }
  }
  return 0;
}
