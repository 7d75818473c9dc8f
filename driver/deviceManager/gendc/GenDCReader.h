// The driver's own GenDC parser: takes a captured container apart into its
// parts, reading nothing outside the captured bytes.
#ifndef ZQ_DEVICE_MANAGER_GENDC_READER_H
#define ZQ_DEVICE_MANAGER_GENDC_READER_H

#include <cstdint>
#include <string>
#include <vector>

namespace zq::gendc {

struct PartView {
  uint32_t component;  // index of the component holding the part
  uint16_t headerType;
  uint32_t format;
  uint64_t dataOffset;  // from the container start; data lies inside the capture
  uint64_t dataSize;
  uint32_t sizeX;  // 2D parts only, else 0
  uint32_t sizeY;
  uint16_t paddingX;
  bool componentInvalid;
};

struct ContainerView {
  bool ok = false;
  std::string problem;  // why the container was refused, when not ok
  std::vector<PartView> parts;

  // The first 2D image part of a valid component with a usable size, or null.
  const PartView* firstImage() const;
};

// Reads the descriptor of the container in data[0, size). Parts whose
// headers or data lie outside the capture make the container refused.
// Throws std::bad_alloc only; any thread.
ContainerView readContainer(const uint8_t* data, uint64_t size);

}  // namespace zq::gendc

#endif
