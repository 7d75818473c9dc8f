#include "cameras/virtual/VirtualCameraSpec.h"

#include <algorithm>

#include "gendc/PixelFormat.h"
#include "gendc/GenDCWriter.h"

namespace zq {
namespace {

// Both ends belong to the range that entryShapeOf tests for.
constexpr uint16_t kFirstMetadataPart = 0x4000;
constexpr uint16_t kLastMetadataPart = 0x40FF;

// A built-in camera, whose settings are kept from one process to the next.
VirtualCameraSpec builtInCamera(std::string serial, std::string product, std::string family,
                                std::string version) {
  VirtualCameraSpec camera;
  camera.serial = std::move(serial);
  camera.product = std::move(product);
  camera.family = std::move(family);
  camera.deviceVersion = std::move(version);
  camera.keepsSettings = true;
  return camera;
}

VirtualCameraSpec genDCCamera() {
  VirtualCameraSpec camera = builtInCamera("QD000001", "QD-GenDC-1280M", "QuadraDC", "2.1");
  // Captures when named on a fresh machine (the usage text's s=QD*);
  // QS000003 still starts in the device-specific layout for the device list
  // to switch.
  camera.interfaceLayout = LayoutGenICam;
  camera.genDCComponents = {{"Intensity", 1, pfnc::Mono8, gendc::kPart2D, 1280, 960}};
  return camera;
}

VirtualCameraSpec sensorFusionCamera() {
  VirtualCameraSpec camera = builtInCamera("QD000002", "QD-Fusion-1280C", "QuadraDC", "2.3");
  camera.transport = Transport::GigEVision;
  camera.interfaceLayouts = {LayoutGenICam};
  camera.interfaceLayout = LayoutGenICam;
  camera.pixelFormat = pfnc::BayerRG8;
  camera.ptpClockIdName = "PtpClockId";
  camera.genDCComponents = {
      {"Colour", 1, pfnc::BayerRG8, gendc::kPart2D, 1280, 960},
      {"Range", 4, pfnc::Coord3D_C16, gendc::kPart2D, 640, 480},
      {"Samples", 0x8001, pfnc::Data16, gendc::kPart1D, 1024, 1},
      {"Metadata", 0x8002, pfnc::Data8, gendc::kPartChunkMetadata, 256, 1},
  };
  return camera;
}

VirtualCameraSpec imageCamera() {
  VirtualCameraSpec camera = builtInCamera("QS000003", "QS-1920M", "QuadraScan", "1.4");
  camera.genICamNames = false;
  camera.width = 1920;
  camera.height = 1080;
  return camera;
}

VirtualCameraSpec olderCamera() {
  VirtualCameraSpec camera = builtInCamera("QL000004", "QL-640M", "QuadraLegacy", "0.9");
  camera.firmwareVersion = 0x0902;
  camera.genICamNames = false;
  camera.interfaceLayouts = {LayoutDeviceSpecific};
  camera.userData = false;
  camera.currentRequestLayout = false;
  camera.width = 640;
  camera.height = 480;
  camera.ptpClockIdName.clear();
  return camera;
}

}  // namespace

VirtualCameraSpec::VirtualCameraSpec() {
  manufacturer = "Varnholt Virtual Cameras";
  deviceVersion = "1.0";
  firmwareVersion = 0x10000;
  kind = "virtual";
}

ImageFormat primaryImage(const VirtualCameraSpec& camera) {
  for (const VirtualComponent& component : camera.genDCComponents) {
    if (component.partType == gendc::kPart2D) {
      return {component.width, component.height, component.pixelFormat};
    }
  }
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
  return {genDCCamera(), sensorFusionCamera(), imageCamera(), olderCamera()};
}

}  // namespace zq
