#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "acquire/Collections.h"
#include "acquire/Device.h"
#include "acquire/Request.h"
#include "app/DisplayWindow.h"
#include "app/HostByteOrder.h"

// What the application keeps per opened device while capturing: the device, the number of
// requests seen, the device's statistics, the host byte order and the display window.
class CaptureContext {
 public:
  // Binds the device's statistics and opens the window "zqPALVIX_acquire sample, Device <serial>".
  // Throws PalvixAcquireException when the statistics or the serial number cannot be read. Main
  // thread, before the capture thread starts.
  explicit CaptureContext(zqPALVIX::acquire::Device& device);
  // Closes the window, then drops the statistics. Main thread, after the capture thread ended.
  ~CaptureContext() = default;

  CaptureContext(const CaptureContext&) = delete;
  CaptureContext& operator=(const CaptureContext&) = delete;

  // The device's serial number, read from the driver. Throws PalvixAcquireException; any thread.
  std::string serial() const;
  // Counts one more request and returns the count, which wraps modulo 2^32. Throws nothing;
  // capture thread.
  uint32_t countRequest() noexcept { return ++requestCounter_; }

  // Throw nothing; the capture thread while it runs.
  const zqPALVIX::acquire::Statistics& statistics() const { return statistics_; }
  const HostByteOrder& byteOrder() const { return byteOrderMap_; }
  DisplayWindow& window() { return window_; }

  // Little-endian value to host order. Throw nothing; any thread.
  uint16_t toHostOrder(uint16_t value) const { return byteOrderMap_.toHostOrder(value); }
  uint32_t toHostOrder(uint32_t value) const { return byteOrderMap_.toHostOrder(value); }
  uint64_t toHostOrder(uint64_t value) const { return byteOrderMap_.toHostOrder(value); }

 private:
  zqPALVIX::acquire::Device* device_;
  uint32_t requestCounter_ = 0;
  zqPALVIX::acquire::Statistics statistics_;
  HostByteOrder byteOrderMap_;
  // Last member: destroyed first.
  DisplayWindow window_;
};

// The request callback of the capture run; callbackData is the CaptureContext. Prints the
// statistics line at every 100th request, "Error: " and the result for a failed request, the
// container of a GenDC payload (parseGenDCContainer) and one line for any other payload. When
// standard output has failed, reports it (once per process) and wakes the main thread's wait for
// the end of the run. Throws PalvixAcquireException when a driver read fails. Capture thread.
void onRequestReady(std::shared_ptr<zqPALVIX::acquire::Request> request, void* callbackData);
