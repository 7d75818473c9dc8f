/*
 * Turns recorded containers into a virtual camera whose frames come from RecordedFrames instead of
 * a test pattern. The environment path is loaded into memory first; the first container then fixes
 * the advertised image size and format, and the whole set moves into shared storage that the frame
 * writers read.
 */
#include "cameras/recorded/RecordedCamera.h"

#include <cstdio>
#include <cstdlib>

#include "cameras/recorded/RecordedFrames.h"
#include "cameras/virtual/VirtualCamera.h"
#include "core/PixelFormat.h"
#include "gendc/GenDCReader.h"

namespace zq {
namespace {

constexpr const char* kVariable = "ZQ_RECORDED_CONTAINERS";

// The device's image features follow the first image the recording holds.
VirtualComponent imageComponent(const std::vector<uint8_t>& container) {
  // Mono8 at 640 x 480 stays in force when the view yields no image part.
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
  DeviceDescription& device = spec.device;
  device.serial = "QR000001";
  device.product = "QR-Recorded";
  device.family = "QuadraReplay";
  device.manufacturer = "Varnholt Virtual Cameras";
  device.deviceVersion = "1.0";
  device.firmwareVersion = 0x10000;
  device.kind = "virtual";
  device.interfaceLayouts = {LayoutGenICam};
  device.interfaceLayout = LayoutGenICam;
  // Must run before the move below empties `containers`; front() also needs at least one
  // container.
  spec.components = {imageComponent(containers.front())};
  spec.width = spec.components.front().width;
  spec.height = spec.components.front().height;
  spec.pixelFormat = spec.components.front().pixelFormat;
  device.requestEntries = entryShapeOf(spec.components);
  // The factory's copy of this pointer keeps the bytes alive after the function returns, and the
  // writers it makes read one set while each keeps its own position.
  auto shared = std::make_shared<const RecordedContainers>(std::move(containers));
  return std::make_unique<VirtualCamera>(
      std::move(spec), [shared] { return std::make_unique<RecordedFrames>(shared); });
}

std::unique_ptr<Camera> recordedCameraFromEnvironment() {
  const char* path = std::getenv(kVariable);
  // Unset and empty both mean no recorded device, without a message.
  if (path == nullptr || *path == '\0') return nullptr;
  try {
    return recordedCamera(loadRecordedContainers(path, [](const std::string& line) {
      std::fprintf(stderr, "zqDeviceManager: %s: left out: %s\n", kVariable, line.c_str());
    }));
  } catch (const std::exception& error) {
    // std::bad_alloc ends here as well as the loader's std::runtime_error.
    std::fprintf(stderr, "zqDeviceManager: %s: no recorded-container device: %s\n", kVariable,
                 error.what());
    return nullptr;
  }
}

}  // namespace zq
