/*
 * Processes each finished request on the capture thread and writes the outcome to standard output.
 * The provider calls onRequestReady, which counts the request, prints statistics at intervals and
 * then takes one of three paths: an error line, a walk of the GenDC container, or a line
 * describing another payload. The CaptureContext passed as callback data carries the counter,
 * statistics and window from one request to the next.
 */
#include "app/CaptureContext.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "acquire/Enums.h"
#include "app/CaptureEnd.h"
#include "app/DeviceSelection.h"
#include "app/GenDCAnalysis.h"
#include "app/OutputFailure.h"

using zqPALVIX::acquire::Device;
using zqPALVIX::acquire::Property;
using zqPALVIX::acquire::Request;
using zqPALVIX::acquire::Statistics;
using zqPALVIX::acquire::TPayloadType;
using zqPALVIX::acquire::TRequestResult;

namespace {

constexpr uint32_t kRequestsPerStatisticsLine = 100;
// This is 1/1024, so a bandwidth reading of 2048 is printed as 2 MB/s.
constexpr double kMegabytesPerKilobyte = 0.0009765625;

// A statistics property's name and its value as the driver formats it.
struct NamedValue {
  std::string name;
  std::string value;
};

NamedValue namedValue(const Property& property) { return {property.name(), property.readS()}; }

// Everything is read before the line is begun, so that a failing read leaves no half line; the
// line itself goes straight to the stream.
void printStatistics(const CaptureContext& context) {
  const Statistics& statistics = context.statistics();
  const std::string serial = context.serial();
  const NamedValue frames = namedValue(statistics.FramesPerSecond);
  const NamedValue errors = namedValue(statistics.ErrorCount);
  const NamedValue captureTime = namedValue(statistics.CaptureTime_s);
  const std::string bandwidthName = statistics.BandwidthConsumed.name();
  const double bandwidth = statistics.BandwidthConsumed.read() * kMegabytesPerKilobyte;
  std::cout << "Info from " << serial << ": " << frames.name << ": " << frames.value << ", "
            << errors.name << ": " << errors.value << ", " << captureTime.name << ": "
            << captureTime.value << ", " << bandwidthName << ": " << bandwidth << " MB/s"
            << std::endl;
}

void printUnexpectedPayload(const Request& request) {
  std::ostringstream line;
  line << "Non GenDC data has been captured (which is kind of unexpected): Payload type: "
       << request.PayloadType.readS() << ", pixel format: " << request.PixelFormat.readS() << ", "
       << request.OffsetX.read() << "x" << request.OffsetY.read() << "@" << request.Width.read()
       << "x" << request.Height.read();
  std::cout << line.str() << std::endl;
}

void printRequest(const Request& request, CaptureContext& context) {
  // Counting comes before the result check, so failed requests also advance the count and can
  // trigger the statistics line.
  if (context.countRequest() % kRequestsPerStatisticsLine == 0) printStatistics(context);
  if (request.Result.read() != TRequestResult::Ok) {
    std::cout << "Error: " << request.Result.readS() << std::endl;
    return;
  }
  if (request.PayloadType.read() == TPayloadType::GenDC) {
    parseGenDCContainer(request, context);
    return;
  }
  printUnexpectedPayload(request);
}

}  // namespace

// Keeps only a pointer to the device, which serial() uses on each call, so the device must outlive
// the context.
CaptureContext::CaptureContext(Device& device)
    : device_(&device),
      statistics_(&device),
      window_("zqPALVIX_acquire sample, Device " + serialOf(device)) {}

std::string CaptureContext::serial() const { return serialOf(*device_); }

// An exception from a property read is not caught here; it ends the provider's capture thread,
// which reports it.
void onRequestReady(std::shared_ptr<Request> request, void* callbackData) {
  // callbackData must be the CaptureContext given to acquisitionStart, and must live until the
  // capture thread is joined.
  CaptureContext& context = *static_cast<CaptureContext*>(callbackData);
  printRequest(*request, context);
  // The main thread ends the run in order; this thread only tells it.
  if (reportFirstOutputFailure()) wakeCaptureEndWatch();
}

// Beside the callback rather than the walk, so that the walk builds without the driver.
void parseGenDCContainer(const Request& request, CaptureContext& context) {
  // The buffer belongs to the request, which stays locked because onRequestReady holds a handle
  // throughout this call.
  const void* data = request.Data.read();
  const int64_t capturedSize = request.BufferSizeFilled.read();
  // The frame ID is passed as a callable, so it is read only if the walk asks for it.
  walkGenDCContainer(
      data, capturedSize, context.byteOrder(), [&request] { return request.FrameID.read(); },
      [&context](const std::optional<ImagePixels>& pixels, uint32_t format, uint32_t width,
                 uint32_t height) {
        return showImagePart(context.window(), pixels, format, width, height);
      },
      {std::cout, stdout});
}
