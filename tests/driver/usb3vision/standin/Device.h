// The simulated USB3 Vision camera behind the libusb stand-in: its identity, its register map
// (bootstrap, stream interface and manifest registers, a GenICam description of its own and the
// registers of its features), its control protocol and the device transfers of each frame. Not
// thread-safe: the stand-in calls it under one lock.
#ifndef VARNHOLT_TESTS_USB3VISION_DEVICE_H
#define VARNHOLT_TESTS_USB3VISION_DEVICE_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Frames.h"

namespace u3v_standin {

// Strings of the USB descriptors; the GUID's index is in the control interface's extra
// descriptor.
enum StringIndex : uint8_t { kManufacturerString = 1, kProductString, kSerialString, kGuidString };
const char* usbString(uint8_t index);

constexpr const char* kSerial = "VU000001";
constexpr const char* kManufacturer = "Varnholt Test Devices";
constexpr const char* kModel = "VU-Sim-USB3";

// Feature registers, as the GenICam description maps them.
namespace reg {
constexpr uint64_t kFeatures = 0x100000;
constexpr uint64_t kWidth = kFeatures + 0x00;
constexpr uint64_t kHeight = kFeatures + 0x04;
constexpr uint64_t kPixelFormat = kFeatures + 0x08;
constexpr uint64_t kPayloadSize = kFeatures + 0x0C;
constexpr uint64_t kAcquisitionStart = kFeatures + 0x10;
constexpr uint64_t kAcquisitionStop = kFeatures + 0x14;
constexpr uint64_t kFrameRate = kFeatures + 0x18;  // IEEE double
constexpr uint64_t kGenDCStreamingMode = kFeatures + 0x20;
constexpr uint64_t kFeaturesEnd = kFeatures + 0x24;
constexpr uint64_t kGenDCDescriptor = 0x101000;
}  // namespace reg

// One transfer of the stream endpoint as the device sends it: it ends with a short (or
// zero-length) packet, so a host transfer never takes bytes of two of them.
struct DeviceTransfer {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  size_t offset = 0;
  size_t size = 0;
};

class Device {
 public:
  // U3V_STANDIN_GENICAM=plain: the description without GenDCStreamingMode.
  // U3V_STANDIN_SHORT_EVERY=<n>: every n-th container (by frame id) has a metadata part of half
  // the size, so it is shorter than the stream registers announce.
  Device();

  // The acknowledgement of one command packet of the control channel; nothing for bytes that
  // are no command.
  std::vector<uint8_t> answer(const uint8_t* packet, size_t size);

  // Acquisition started and the stream interface enabled.
  bool streaming() const { return acquiring_ && (sirmControl() & 1) != 0; }
  std::chrono::nanoseconds framePeriod() const;
  // Leader, payload pieces (as large as the host set in SIRM) and trailer of the next frame.
  std::vector<DeviceTransfer> nextFrame(uint64_t timestampNs);

 private:
  struct Region {
    uint64_t base;
    std::vector<uint8_t> bytes;
  };
  uint16_t access(bool write, uint64_t address, uint8_t* data, size_t size);
  void refresh();
  bool writable(uint64_t address, size_t size) const;
  void written(uint64_t address);
  uint32_t u32(uint64_t address) const;
  void setU32(uint64_t address, uint32_t value);
  void setU64(uint64_t address, uint64_t value);
  uint32_t sirmControl() const;
  FrameMaker& maker();
  const FrameMaker& makerOf(uint64_t frameId);
  std::shared_ptr<std::vector<uint8_t>> payloadBuffer(size_t size);

  bool genDCDescription_;
  std::vector<Region> regions_;
  bool acquiring_ = false;
  uint64_t nextFrameId_ = 1;
  std::optional<FrameMaker> maker_;
  uint64_t shortEvery_ = 0;
  std::optional<FrameMaker> shortMaker_;
  std::optional<ImageFormat> describedFormat_;  // of the GenDCDescriptor register's bytes
  std::vector<std::shared_ptr<std::vector<uint8_t>>> pool_;
};

}  // namespace u3v_standin

#endif
