/*
 * A thread of its own takes lent buffers in order, has a writer fill each with one frame and hands
 * the result to the attached sink. Writes to the watched properties arrive through
 * settingsChanged(), which turns them into a Settings copy that the thread uses from the next
 * frame on. mutex_ guards the queue, the flags and the current settings; settingsMutex_ guards
 * their recomputing and is taken first wherever both are held. The sink has to be attached before
 * start(), as the thread calls it without a check.
 */
#include "cameras/virtual/VirtualFrameSource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "acquisition/RequestValues.h"
#include "cameras/virtual/VirtualGenICamFeatures.h"
#include "core/PropertyBatch.h"
#include "core/PropertyLookup.h"
#include "core/PropertyValue.h"

namespace zq {
namespace {

constexpr const char* kFrameRateVariable = "ZQ_VIRTUAL_FRAME_RATE";

// In the order of the Watched enum: the constructor pairs name i with watched_[i], so a name added
// or moved here needs the same change there.
constexpr const char* kWatchedNames[] = {"Width",
                                         "Height",
                                         "PixelFormat",
                                         "GenDCStreamingMode",
                                         "AcquisitionFrameRateEnable",
                                         "AcquisitionFrameRate",
                                         "ExposureTime"};

}  // namespace

// Two writers are made because sizer_ works for threads that change or ask for settings while
// writer_ fills frames on the camera's thread, and a writer serves one thread at a time.
VirtualFrameSource::VirtualFrameSource(const WriterFactory& makeWriter, ImageFormat image,
                                       ZQHandle base)
    : image_(image),
      sizer_(makeWriter()),
      writer_(makeWriter()),
      watch_([this] { settingsChanged(); }) {
  for (size_t i = 0; i < WatchedCount; ++i) watched_[i] = findBelow(base, kWatchedNames[i]);
  payloadSize_ = findBelow(base, "PayloadSize");
  genDCStatus_ = findBelow(base, "GenDCStreamingStatus");
  applyFrameRateDefault();
  // Watching starts before the first read, so a value written in between still leads to a new
  // read.
  for (ZQHandle property : watched_) watch_.watch(property);
  settingsChanged();
  thread_ = std::thread(&VirtualFrameSource::produce, this);
}

VirtualFrameSource::~VirtualFrameSource() {
  watch_.end();
  {
    // Under mutex_, so that the thread cannot check shutdown_, miss the notification and then wait
    // for good.
    std::lock_guard lock(mutex_);
    shutdown_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void VirtualFrameSource::applyFrameRateDefault() {
  const char* text = std::getenv(kFrameRateVariable);
  if (text == nullptr) return;
  double rate = 0.0;
  const bool usable = parseDouble(text, &rate) == ParseStatus::Ok &&
                      (rate == 0.0 || (rate >= kLowestFrameRate && rate <= kHighestFrameRate));
  if (!usable) {
    // The value itself is not echoed: it may hold anything, line breaks too.
    std::fprintf(stderr,
                 "zqDeviceManager: %s is ignored: it takes 0 (frames as fast as requests come) "
                 "or a frame rate from %g to %g Hz\n",
                 kFrameRateVariable, kLowestFrameRate, kHighestFrameRate);
    return;
  }
  PropertyBatch batch;
  if (rate > 0.0) batch.set(watched_[AcquisitionFrameRate], rate);
  // A rate of 0 only switches the limit off and leaves the stored rate alone; 25 stores 25 Hz and
  // switches the limit on.
  batch.set(watched_[AcquisitionFrameRateEnable], int32_t{rate > 0.0 ? 1 : 0});
  batch.flush();
}

VirtualFrameSource::Settings VirtualFrameSource::readSettings() const {
  Settings settings;
  CameraSettings& camera = settings.camera;
  camera.width = numberOf<uint32_t>(watched_[Width], image_.width);
  camera.height = numberOf<uint32_t>(watched_[Height], image_.height);
  camera.pixelFormat = numberOf<uint32_t>(watched_[PixelFormat], image_.pixelFormat);
  camera.genDCStreaming = numberOf<int64_t>(watched_[GenDCStreamingMode], 0) != 0;
  const double rate = numberOf<double>(watched_[AcquisitionFrameRate], 30.0);
  settings.throttled = numberOf<int32_t>(watched_[AcquisitionFrameRateEnable], 1) != 0 && rate > 0;
  if (settings.throttled) {
    // A rate stored past the feature's checks must not make the camera spin through frame
    // periods too short to wait for, missing frames with its lock held.
    const double usable = std::clamp(rate, kLowestFrameRate, kHighestFrameRate);
    // 30 Hz gives 33333333 ns; without a limit the period stays 0.
    settings.framePeriod = std::chrono::nanoseconds(std::llround(1e9 / usable));
  }
  settings.exposureTime_us = numberOf<double>(watched_[ExposureTime], 0.0);
  return settings;
}

// Holds settingsMutex_ from reading to storing, so that of two changes at once the older values
// cannot overwrite the newer. The sink is called after both locks are released, which lets
// layoutChanged() call requestLayout() or payloadSize().
void VirtualFrameSource::settingsChanged() {
  FrameSink* sink = nullptr;
  {
    std::lock_guard guard(settingsMutex_);
    Settings settings = readSettings();
    try {
      settings.payloadSize = sizer_->payloadSize(settings.camera);
    } catch (const std::exception&) {
      settings.payloadSize = 0;  // a size the camera cannot send; frames then fail
    }
    PropertyBatch batch;
    // Neither property is among the watched ones, so these writes do not lead back here while
    // settingsMutex_ is held.
    batch.set(payloadSize_, static_cast<int64_t>(settings.payloadSize));
    batch.set(genDCStatus_, int64_t{settings.camera.genDCStreaming ? 1 : 0});
    batch.flush();
    std::lock_guard lock(mutex_);
    settings_ = settings;
    // Going from 1 Hz to 100 Hz, a frame still 900 ms away moves to 10 ms from now; with a slower
    // rate the planned frame keeps its time.
    nextFrame_ = std::min(nextFrame_, Clock::now() + settings.framePeriod);
    sink = sink_;
  }
  wake_.notify_all();
  if (sink != nullptr) sink->layoutChanged();
}

void VirtualFrameSource::attach(FrameSink& sink) {
  std::lock_guard guard(settingsMutex_);
  std::lock_guard lock(mutex_);
  sink_ = &sink;
}

uint64_t VirtualFrameSource::payloadSize() {
  std::lock_guard lock(mutex_);
  return settings_.payloadSize;
}

FrameReport VirtualFrameSource::requestLayout() {
  std::lock_guard guard(settingsMutex_);
  CameraSettings camera;
  {
    std::lock_guard lock(mutex_);
    camera = settings_.camera;
  }
  return sizer_->describe(camera);
}

ZQResult VirtualFrameSource::start() {
  {
    std::lock_guard lock(mutex_);
    if (running_) return ZQ_OK;
    running_ = true;
    nextFrame_ = Clock::now();
  }
  wake_.notify_all();
  return ZQ_OK;
}

ZQResult VirtualFrameSource::stop() {
  std::lock_guard lock(mutex_);
  running_ = false;
  return ZQ_OK;
}

void VirtualFrameSource::lend(int32_t nr, CaptureBuffer& buffer) {
  {
    std::lock_guard lock(mutex_);
    lent_.push_back({nr, &buffer});
  }
  wake_.notify_all();
}

// Drops the waiting buffers without a frameDone() and waits for the one being filled. filling_ is
// cleared only after the sink's frameDone() has returned, so a call from inside it would wait
// forever.
void VirtualFrameSource::reclaim() {
  std::unique_lock lock(mutex_);
  lent_.clear();
  fillEnded_.wait(lock, [&] { return !filling_; });
}

bool VirtualFrameSource::frameDue(std::unique_lock<std::mutex>& lock) {
  if (!running_) {
    wake_.wait(lock);
    return false;
  }
  if (!settings_.throttled) {
    if (!lent_.empty()) return true;
    wake_.wait(lock);
    return false;
  }
  const Clock::time_point now = Clock::now();
  if (now < nextFrame_) {
    wake_.wait_until(lock, nextFrame_);
    return false;
  }
  // A camera that fell behind (a slow fill) picks its rhythm up again from now.
  const Clock::time_point following = nextFrame_ + settings_.framePeriod;
  // With a period of 10 ms and a frame due at 100, waking at 105 plans 110, while waking at 125
  // plans 135.
  nextFrame_ = following < now ? now + settings_.framePeriod : following;
  if (!lent_.empty()) return true;
  ++frameId_;  // the camera sent a frame nobody had a buffer for
  lock.unlock();
  sink_->frameMissed(1);
  lock.lock();
  return false;
}

void VirtualFrameSource::produce() {
  std::unique_lock lock(mutex_);
  while (!shutdown_) {
    if (!frameDue(lock)) continue;
    const Lent lent = lent_.front();
    lent_.pop_front();
    const Settings settings = settings_;
    const uint64_t frameId = ++frameId_;
    // Set before unlocking, so that a reclaim() coming now waits for this buffer, which is no
    // longer in lent_.
    filling_ = true;
    lock.unlock();
    deliver(lent, settings, frameId);
    lock.lock();
    filling_ = false;
    fillEnded_.notify_all();
  }
}

void VirtualFrameSource::deliver(const Lent& lent, const Settings& settings, uint64_t frameId) {
  frame_.fillStarted = Clock::now();
  sink_->frameFilling(lent.nr);
  frame_.frameId = frameId;
  frame_.timestampNs =
      static_cast<uint64_t>(std::chrono::nanoseconds(frame_.fillStarted - origin_).count());
  frame_.exposureTime_us = settings.exposureTime_us;
  FrameReport& report = frame_.report;
  report.result = ResultOk;
  report.payloadType = PayloadUnknown;
  report.filled = 0;
  report.image = ImageReport();
  report.parts.clear();
  report.imageAverage = 0.0;
  report.parsed = false;
  report.parseTime = {};
  try {
    writer_->write(*lent.buffer, settings.camera, {frameId, frame_.timestampNs, 0, 0}, report);
  } catch (const std::bad_alloc&) {
    report.result = ResultNoMemory;
  } catch (const std::exception&) {
    report.result = ResultError;
  }
  // A writer may fail after filling in part of the report, so that part is dropped; the sink still
  // gets a frameDone() for its frameFilling().
  if (report.result != ResultOk) {
    report.payloadType = PayloadUnknown;
    report.filled = 0;
    report.image = rawImage(lent.buffer->data(), 0);
    report.parts.clear();
  }
  sink_->frameDone(lent.nr, frame_);
}

}  // namespace zq
