// What a virtual camera is: the device it shows and the frames it sends
// (a GenDC container of components, or plain images).
#ifndef ZQ_DEVICE_MANAGER_VIRTUAL_CAMERA_SPEC_H
#define ZQ_DEVICE_MANAGER_VIRTUAL_CAMERA_SPEC_H

#include <cstdint>
#include <string>
#include <vector>

#include "device/DeviceDescription.h"

namespace zq {

// One component of the GenDC containers a camera sends.
struct VirtualComponent {
  std::string name;            // e.g. "Intensity"
  uint64_t typeId = 1;         // ComponentIDValue: 1 Intensity, 4 Range, 0x8000+ device-specific
  uint32_t pixelFormat = 0;    // PFNC code
  uint16_t partType = 0x4200;  // 0x4200 2D image, 0x4100 1D data, 0x4000..0x40FF metadata
  uint32_t width = 0;          // pixels per line, samples or bytes
  uint32_t height = 1;
};

// The device a virtual camera shows and the frames it sends. Starts as a
// virtual camera of the house maker; the camera works out its request
// entries from its components.
struct VirtualCameraSpec : DeviceDescription {
  VirtualCameraSpec();

  // Empty: a camera without GenDC (no GenDCStreamingMode feature); it sends
  // plain images of width x height in pixelFormat. A GenDC camera's plain
  // image (Width, Height, PixelFormat) is its first 2D component.
  std::vector<VirtualComponent> genDCComponents;
  uint32_t width = 1280;
  uint32_t height = 960;
  uint32_t pixelFormat = 0x01080001;  // Mono8
  // Name of the PTP clock identity feature ("PtpClockID" or "PtpClockId"); empty: no PTP.
  std::string ptpClockIdName = "PtpClockID";
};

// The image a camera sends when GenDC streaming is off.
struct ImageFormat {
  uint32_t width;
  uint32_t height;
  uint32_t pixelFormat;
};
ImageFormat primaryImage(const VirtualCameraSpec& camera);

// The request entries of a camera sending these components.
RequestEntryShape entryShapeOf(const std::vector<VirtualComponent>& components);

// The cameras managerInit offers when nothing else is configured.
std::vector<VirtualCameraSpec> builtInVirtualCameras();

}  // namespace zq

#endif
