// What the simulated USB3 Vision camera sends in one frame: a GenDC container made by the
// driver's own GenDC writer (an image component and a metadata component, as the virtual sensor
// fusion camera sends), or the bare image. Tests build the same bytes to compare with.
#ifndef VARNHOLT_TESTS_USB3VISION_FRAMES_H
#define VARNHOLT_TESTS_USB3VISION_FRAMES_H

#include <cstdint>
#include <optional>
#include <vector>

#include "gendc/GenDCWriter.h"

namespace u3v_standin {

constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kBayerRG8 = 0x01080009;
constexpr uint32_t kMetadataBytes = 64;

struct ImageFormat {
  uint32_t width = 640;
  uint32_t height = 480;
  uint32_t pixelFormat = kMono8;
  bool operator==(const ImageFormat& other) const {
    return width == other.width && height == other.height && pixelFormat == other.pixelFormat;
  }
};

// The pixels do not change from frame to frame (a ramp), so that a frame costs the camera its
// descriptor and metadata only; the metadata carries the frame id.
class FrameMaker {
 public:
  // A container's metadata part holds `metadataBytes`.
  FrameMaker(ImageFormat format, bool genDC, uint32_t metadataBytes = kMetadataBytes);

  const ImageFormat& format() const { return format_; }
  bool genDC() const { return layout_.has_value(); }
  uint64_t payloadSize() const;
  // The container's descriptor as the camera announces it before any frame (id 0, time 0).
  std::vector<uint8_t> descriptor() const;
  // Writes frame `id` to out[0, payloadSize()).
  void write(uint64_t id, uint64_t timestampNs, uint8_t* out) const;
  std::vector<uint8_t> frame(uint64_t id, uint64_t timestampNs) const;
  // The image's pixels as the frame holds them.
  const std::vector<uint8_t>& pixels() const { return pixels_; }

 private:
  ImageFormat format_;
  uint32_t metadataBytes_;
  std::optional<zq::gendc::ContainerLayout> layout_;
  std::vector<uint8_t> pixels_;
};

}  // namespace u3v_standin

#endif
