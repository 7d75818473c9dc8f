/*
 * Turns a received GenDC container into a frame report, and predicts the same report for a layout
 * without data. Both start from the plain GenDC description and, with parsing on, swap in the
 * first image found, so a request layout and its frames agree on payload type.
 */
#include "acquisition/ContainerParse.h"

#include <algorithm>
#include <limits>

#include "acquisition/RequestValues.h"
#include "gendc/PixelFormat.h"
#include "gendc/GenDCReader.h"
#include "gendc/GenDCWriter.h"

namespace zq {
namespace {

// Line pitches are reported as int32: a wider line is cut to what fits instead of wrapping.
uint32_t reportedLinePitch(uint32_t width, uint32_t format, uint64_t padding) {
  // Widened to 64 bits before multiplying, so a huge width reaches the clamp below unwrapped.
  const uint64_t pitch = uint64_t{width} * bytesPerPixel(format) + padding;
  return static_cast<uint32_t>(std::min<uint64_t>(pitch, std::numeric_limits<int32_t>::max()));
}

}  // namespace

void describeContainer(FrameReport& report, uint8_t* data, uint64_t filled, bool parse) {
  report.payloadType = PayloadGenDC;
  report.filled = static_cast<int64_t>(filled);
  // Stays in force when parsing is off or no image is found: the whole container as one line of
  // bytes.
  report.image = rawImage(data, filled);
  report.parts.clear();
  const auto started = std::chrono::steady_clock::now();
  const gendc::ContainerView view = gendc::readContainer(data, filled);
  for (const gendc::PartView& part : view.parts) {
    report.parts.push_back({data + part.dataOffset, part.dataSize, part.headerType, part.format,
                            part.sizeX, part.sizeY});
  }
  if (!parse) return;
  report.parsed = true;
  // Covers reading the container and listing its parts, not describing the image.
  report.parseTime = std::chrono::steady_clock::now() - started;
  const gendc::PartView* image = view.firstImage();
  if (image == nullptr) {
    report.result = ResultContainerUnreadable;
    return;
  }
  report.payloadType = PayloadImage;
  report.image = describeImage(data + image->dataOffset, image->format, image->sizeX, image->sizeY,
                               reportedLinePitch(image->sizeX, image->format, image->paddingX));
}

FrameReport parsedLayout(FrameReport layout, bool parse) {
  if (!parse || layout.payloadType != PayloadGenDC) return layout;
  for (const PartReport& part : layout.parts) {
    if (part.type != gendc::kPart2D) continue;
    layout.payloadType = PayloadImage;
    // PartReport carries no line padding, hence 0 here: at two bytes per pixel, width 5 gives
    // pitch 10, while a frame padded by 6 reports 16.
    layout.image = describeImage(nullptr, part.format, part.width, part.height,
                                 reportedLinePitch(part.width, part.format, 0));
    break;
  }
  return layout;
}

}  // namespace zq
