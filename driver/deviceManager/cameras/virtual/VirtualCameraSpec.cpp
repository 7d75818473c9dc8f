/*
 * Describes the built-in virtual cameras as data and derives the primary image and the request
 * entry shape from such descriptions. Each builder starts from the device defaults in
 * virtualDevice and changes what sets its camera apart; builtInVirtualCameras then fills in the
 * entry shape from the finished component lists.
 */
#include "cameras/virtual/VirtualCameraSpec.h"

#include <algorithm>

#include "core/PixelFormat.h"
#include "gendc/GenDCWriter.h"

namespace zq {
namespace {

// Both ends belong to the range that entryShapeOf tests for.
constexpr uint16_t kFirstMetadataPart = 0x4000;
constexpr uint16_t kLastMetadataPart = 0x40FF;

DeviceDescription virtualDevice(std::string serial, std::string product, std::string family,
                                std::string version) {
  DeviceDescription device;
  device.serial = std::move(serial);
  device.product = std::move(product);
  device.family = std::move(family);
  device.manufacturer = "Varnholt Virtual Cameras";
  device.deviceVersion = std::move(version);
  device.firmwareVersion = 0x10000;
  device.kind = "virtual";
  device.keepsSettings = true;
  return device;
}

VirtualCameraSpec genDCCamera() {
  VirtualCameraSpec camera;
  camera.device = virtualDevice("QD000001", "QD-GenDC-1280M", "QuadraDC", "2.1");
  // Captures when named on a fresh machine (the usage text's s=QD*);
  // QS000003 still starts in the device-specific layout for the device list
  // to switch.
  camera.device.interfaceLayout = LayoutGenICam;
  camera.components = {{"Intensity", 1, pfnc::Mono8, gendc::kPart2D, 1280, 960}};
  return camera;
}

VirtualCameraSpec sensorFusionCamera() {
  VirtualCameraSpec camera;
  camera.device = virtualDevice("QD000002", "QD-Fusion-1280C", "QuadraDC", "2.3");
  camera.device.transport = Transport::GigEVision;
  camera.device.interfaceLayouts = {LayoutGenICam};
  camera.device.interfaceLayout = LayoutGenICam;
  camera.pixelFormat = pfnc::BayerRG8;
  camera.ptpClockIdName = "PtpClockId";
  // Order matters: primaryImage takes the first 2D component, here Colour at 1280 x 960, and not
  // Range. The four components also give four part slots.
  camera.components = {
      {"Colour", 1, pfnc::BayerRG8, gendc::kPart2D, 1280, 960},
      {"Range", 4, pfnc::Coord3D_C16, gendc::kPart2D, 640, 480},
      {"Samples", 0x8001, pfnc::Data16, gendc::kPart1D, 1024, 1},
      {"Metadata", 0x8002, pfnc::Data8, gendc::kPartChunkMetadata, 256, 1},
  };
  return camera;
}

VirtualCameraSpec imageCamera() {
  VirtualCameraSpec camera;
  camera.device = virtualDevice("QS000003", "QS-1920M", "QuadraScan", "1.4");
  camera.device.genICamNames = false;
  // Width and height count for primaryImage only while the camera has no 2D component.
  camera.width = 1920;
  camera.height = 1080;
  return camera;
}

VirtualCameraSpec olderCamera() {
  VirtualCameraSpec camera;
  camera.device = virtualDevice("QL000004", "QL-640M", "QuadraLegacy", "0.9");
  camera.device.firmwareVersion = 0x0902;
  camera.device.genICamNames = false;
  // Replaces the whole list, which leaves the device-specific layout as the one choice.
  camera.device.interfaceLayouts = {LayoutDeviceSpecific};
  camera.device.userData = false;
  camera.device.currentRequestLayout = false;
  camera.width = 640;
  camera.height = 480;
  camera.ptpClockIdName.clear();
  return camera;
}

}  // namespace

ImageFormat primaryImage(const VirtualCameraSpec& camera) {
  for (const VirtualComponent& component : camera.components) {
    if (component.partType == gendc::kPart2D) {
      return {component.width, component.height, component.pixelFormat};
    }
  }
  // Reached when no component is 2D, which includes an empty list.
  return {camera.width, camera.height, camera.pixelFormat};
}

RequestEntryShape entryShapeOf(const std::vector<VirtualComponent>& components) {
  RequestEntryShape shape;
  // One part in the metadata range is enough; for an empty list any_of gives false.
  shape.chunkData = std::any_of(components.begin(), components.end(), [](const auto& c) {
    return c.partType >= kFirstMetadataPart && c.partType <= kLastMetadataPart;
  });
  shape.processingResults = !components.empty();
  // A camera without components still gets one slot: 0 components give 1, 4 give 4.
  shape.partSlots = static_cast<int32_t>(std::max<size_t>(1, components.size()));
  return shape;
}

std::vector<VirtualCameraSpec> builtInVirtualCameras() {
  std::vector<VirtualCameraSpec> cameras = {genDCCamera(), sensorFusionCamera(), imageCamera(),
                                            olderCamera()};
  // Runs after the builders have finished their lists, so the shape follows the components and a
  // changed list needs no second edit.
  for (VirtualCameraSpec& camera : cameras) {
    camera.device.requestEntries = entryShapeOf(camera.components);
  }
  return cameras;
}

}  // namespace zq
