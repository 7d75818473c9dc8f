#include "cameras/virtual/RecordedCamera.h"

#include <cstdio>
#include <cstdlib>

#include "cameras/virtual/RecordedFrames.h"
#include "cameras/virtual/VirtualCamera.h"
#include "gendc/PixelFormat.h"
#include "core/PrintableText.h"
#include "gendc/GenDCReader.h"

namespace zq {
namespace {

constexpr const char* kVariable = "ZQ_RECORDED_CONTAINERS";

// File names may hold anything, line ends and escape sequences too.
void tell(const char* what, const std::string& line) {
  std::fprintf(stderr, "zqDeviceManager: %s: %s: %s\n", kVariable, what, printable(line).c_str());
}

// The device's image features follow the first image the recording holds.
VirtualComponent imageComponent(const std::vector<uint8_t>& container) {
  VirtualComponent image{"Recorded", gendc::kTypeIntensity, pfnc::Mono8, gendc::kPart2D, 640, 480};
  const gendc::ContainerView view = gendc::readContainer(container.data(), container.size());
  if (const gendc::PartView* part = view.firstImage()) {
    image.pixelFormat = part->format;
    image.width = part->sizeX;
    image.height = part->sizeY;
  }
  return image;
}

}  // namespace

std::unique_ptr<Camera> recordedCamera(RecordedContainers containers) {
  VirtualCameraSpec spec;
  spec.serial = "QR000001";
  spec.product = "QR-Recorded";
  spec.family = "QuadraReplay";
  spec.interfaceLayouts = {LayoutGenICam};
  spec.interfaceLayout = LayoutGenICam;
  spec.genDCComponents = {imageComponent(containers.first)};
  spec.width = spec.genDCComponents.front().width;
  spec.height = spec.genDCComponents.front().height;
  spec.pixelFormat = spec.genDCComponents.front().pixelFormat;
  auto layout = std::make_shared<const FrameReport>(recordedLayout(containers.first));
  // Read again from its file in its turn, like every other frame.
  std::vector<uint8_t>().swap(containers.first);
  auto shared = std::make_shared<const RecordedContainers>(std::move(containers));
  return std::make_unique<VirtualCamera>(std::move(spec), [shared, layout] {
    return recordedFramesFromFiles(shared, layout,
                                   [](const std::string& line) { tell("skipped", line); });
  });
}

std::unique_ptr<Camera> recordedCameraFromEnvironment() {
  const char* path = std::getenv(kVariable);
  if (path == nullptr || *path == '\0') return nullptr;
  try {
    return recordedCamera(
        loadRecordedContainers(path, [](const std::string& line) { tell("left out", line); }));
  } catch (const std::exception& error) {
    tell("no recorded-container device", error.what());
    return nullptr;
  }
}

}  // namespace zq
