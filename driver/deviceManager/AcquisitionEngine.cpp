/*
 * Plays a described camera on one producer thread, which waits until a frame is due, composes it
 * into a queued request's buffer and marks the request ready. Callers queue, wait for and unlock
 * requests under mutex_, which also guards the slots, the cycle and the current settings; the
 * producer releases it while it composes. A write to a watched property runs a handler that stores
 * the value and then publishes a new settings snapshot. Shutdown joins the producer before it cuts
 * the handlers off from the engine.
 */
#include "AcquisitionEngine.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <type_traits>

#include "ComponentStore.h"
#include "FeatureBuilder.h"
#include "LastError.h"
#include "RequestValues.h"

namespace zq {
namespace {

using std::chrono::steady_clock;

constexpr int32_t kApplicationControlled = 1;
constexpr double kSlowestFrameRate = 0.001;  // keeps frame periods representable
constexpr const char* kFrameRateVariable = "ZQ_VIRTUAL_FRAME_RATE";

// Where each watched value lives: in the GenICam features or a driver list.
constexpr const char* kWatchedNames[] = {"Width",
                                         "Height",
                                         "PixelFormat",
                                         "GenDCStreamingMode",
                                         "AcquisitionFrameRateEnable",
                                         "AcquisitionFrameRate",
                                         "ExposureTime",
                                         "GenDCParserEnable"};

ComponentStore& store() { return ComponentStore::instance(); }

// An invalid base gives an invalid handle, so lookups can be chained and a missing list simply
// leaves its properties unfound.
ZQHandle find(ZQHandle base, const char* name, int32_t depth = INT32_MAX) {
  ZQHandle found = ZQ_INVALID_HANDLE;
  if (base != ZQ_INVALID_HANDLE) store().find(base, name, 0, depth, &found);
  return found;
}

// Converts whatever number the property holds to T. A missing property, a value that is not a
// number and a property removed during the read all give the fallback, so a camera without a
// feature behaves as if it had the default.
template <typename T>
T numberOf(ZQHandle property, T fallback) {
  if (property == ZQ_INVALID_HANDLE) return fallback;
  try {
    return std::visit(
        [&](const auto& value) -> T {
          if constexpr (std::is_arithmetic_v<std::decay_t<decltype(value)>>) {
            return static_cast<T>(value);
          } else {
            return fallback;
          }
        },
        store().value(property));
  } catch (const std::logic_error&) {
    return fallback;  // removed meanwhile
  }
}

// now must not be earlier than origin: a negative difference would wrap to a huge unsigned number.
uint64_t nanosecondsSince(SteadyTime origin, SteadyTime now) {
  return static_cast<uint64_t>(std::chrono::nanoseconds(now - origin).count());
}

FrameReport failedFrame(int32_t result) {
  FrameReport report;
  report.result = result;
  return report;
}

}  // namespace

// The order matters: the environment's frame rate is written before settingsChanged takes the
// first snapshot, and the producer starts last because it uses slots and settings from its first
// pass.
AcquisitionEngine::AcquisitionEngine(const zqtest::DeviceDescription& device,
                                     ZQHandle deviceComponent, const DriverLists& lists)
    : description_(device),
      device_(deviceComponent),
      lists_(lists),
      link_(std::make_shared<Link>()),
      shaping_(FrameShaping::forDevice(deviceComponent)),
      sizer_(device),
      statistics_(lists.statistics),
      composer_(device) {
  // The write handlers share ownership of the link, not of the engine, so a handler that outlives
  // the engine finds a null pointer there instead of a dangling one.
  link_->engine = this;
  const ZQHandle genICam = find(lists_.settings, "Base", 1);
  // Names and handles are paired by index, so kWatchedNames must keep the order of the enumerators
  // that index watched_.
  for (size_t i = 0; i < WatchedCount; ++i) {
    watched_[i] = find(i == GenDCParserEnable ? lists_.systemSettings : genICam, kWatchedNames[i]);
  }
  payloadSize_ = find(genICam, "PayloadSize");
  genDCStatus_ = find(genICam, "GenDCStreamingStatus");
  const ZQHandle behaviour = find(device_, "AcquisitionStartStopBehaviour", 1);
  // Only the value 1 hands start and stop to the application; without the property the fallback 0
  // leaves them to the driver.
  driverControlled_ = numberOf<int32_t>(behaviour, 0) != kApplicationControlled;
  alignment_ = numberOf<uint32_t>(find(lists_.info, "CaptureBufferAlignment", 1), alignment_);
  if (const ZQHandle layout = find(lists_.info, "CurrentRequestLayout", 1);
      layout != ZQ_INVALID_HANDLE) {
    layoutWriter_.emplace(layout);
  }
  buildSlots();
  applyFrameRateDefault();
  watchSettings();
  settingsChanged();
  shaping_->listen([this](bool stalled) {
    std::lock_guard lock(mutex_);
    stalled_ = stalled;
    producerWake_.notify_all();
  });
  try {
    producer_ = std::thread(&AcquisitionEngine::produce, this);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the handlers and the listener that
    // refer to this object must be detached here.
    shutdown();
    throw;
  }
}

AcquisitionEngine::~AcquisitionEngine() { shutdown(); }

// A variable that is unset, not a number, negative, NaN or infinite changes nothing. With 25 the
// rate becomes 25 and the limit is switched on; with 0 the limit is switched off and the rate
// feature keeps its value.
void AcquisitionEngine::applyFrameRateDefault() {
  const char* text = std::getenv(kFrameRateVariable);
  double rate = 0.0;
  // Written as a negation because NaN fails every comparison and would pass a test for rate < 0.
  if (text == nullptr || parseDouble(text, &rate) != ParseStatus::Ok || !(rate >= 0.0) ||
      !std::isfinite(rate)) {
    return;
  }
  PropertyBatch batch;
  if (rate > 0.0) batch.set(watched_[AcquisitionFrameRate], rate);
  batch.set(watched_[AcquisitionFrameRateEnable], int32_t{rate > 0.0 ? 1 : 0});
  batch.flush();
}

void AcquisitionEngine::watchSettings() {
  for (ZQHandle property : watched_) {
    if (property == ZQ_INVALID_HANDLE) continue;
    // The value is stored first because settingsChanged reads it back from the store. The link's
    // mutex stays locked during that call, so shutdown cannot finish while a handler is using the
    // engine.
    store().setWriteHandler(
        property, [link = link_, property](int32_t index, const PropertyValue& value) -> ZQResult {
          try {
            store().setValue(property, value, index);
          } catch (const std::logic_error& error) {
            return fail(ZQ_ERR_INVALID_VALUE,
                        std::string("The value cannot be stored: ") + error.what());
          }
          std::lock_guard lock(link->mutex);
          if (link->engine != nullptr) link->engine->settingsChanged();
          return ZQ_OK;
        });
  }
}

AcquisitionEngine::Settings AcquisitionEngine::readSettings() {
  Settings settings;
  CameraSettings& camera = settings.camera;
  const ImageFormat image = primaryImage(description_);
  camera.width = numberOf<uint32_t>(watched_[Width], image.width);
  camera.height = numberOf<uint32_t>(watched_[Height], image.height);
  camera.pixelFormat = numberOf<uint32_t>(watched_[PixelFormat], image.pixelFormat);
  camera.genDCStreaming = numberOf<int64_t>(watched_[GenDCStreamingMode], 0) != 0;
  camera.genDCParser = numberOf<int32_t>(watched_[GenDCParserEnable], 1) != 0;
  const double rate = numberOf<double>(watched_[AcquisitionFrameRate], 30.0);
  // A rate of zero or less counts as no limit, even with the limit enabled, which also keeps the
  // division below away from it.
  settings.throttled = numberOf<int32_t>(watched_[AcquisitionFrameRateEnable], 1) != 0 && rate > 0;
  if (settings.throttled) {
    // At 30 frames per second the period is 33333333 ns. Rates below 0.001 are raised to it, so no
    // period exceeds 1e12 ns, which is 1000 s.
    settings.framePeriod =
        std::chrono::nanoseconds(std::llround(1e9 / std::max(rate, kSlowestFrameRate)));
  }
  settings.exposureTime_us = numberOf<double>(watched_[ExposureTime], 0.0);
  return settings;
}

void AcquisitionEngine::settingsChanged() {
  // Held from reading to publishing, so that of two concurrent writes the older snapshot cannot
  // replace the newer one. mutex_ is taken only for the final exchange, which keeps the producer
  // running during the size calculation.
  std::lock_guard guard(settingsMutex_);
  Settings settings = readSettings();
  PropertyBatch batch;
  try {
    settings.payloadSize = sizer_.payloadSize(settings.camera);
    if (layoutWriter_) layoutWriter_->frame(batch, sizer_.describe(settings.camera), FrameInfo());
  } catch (const std::exception&) {
    settings.payloadSize = 0;  // a size the camera cannot send; frames then fail
  }
  batch.set(payloadSize_, static_cast<int64_t>(settings.payloadSize));
  batch.set(genDCStatus_, int64_t{settings.camera.genDCStreaming ? 1 : 0});
  batch.flush();
  std::lock_guard lock(mutex_);
  settings_ = settings;
  // Lets a shorter period take effect at once: after a change from 0.001 to 30 frames per second
  // the next frame is due within 33.3 ms instead of up to 1000 s. A frame that is due earlier
  // keeps its time.
  nextFrame_ = std::min(nextFrame_, steady_clock::now() + settings.framePeriod);
  producerWake_.notify_all();
}

// Callers hold mutex_, except the constructor, which runs before the producer exists. The new
// generation number tells finish that a fill started on the old slots no longer belongs to this
// cycle; the shared pointer in Fill keeps such a slot alive.
void AcquisitionEngine::buildSlots() {
  std::vector<std::shared_ptr<Slot>> slots;
  for (ZQHandle entry : children(lists_.requests)) slots.push_back(std::make_shared<Slot>(entry));
  slots_ = std::move(slots);
  cycle_ = RequestCycle(static_cast<int32_t>(slots_.size()));
  ++generation_;
}

ZQResult AcquisitionEngine::closed() const {
  return fail(ZQ_ERR_INVALID_DRIVER_HANDLE, "The device " + description_.serial + " is closed");
}

// Needs mutex_ held. A repeated start returns early, so it does not disturb the rhythm; a real
// start makes the first frame due immediately.
void AcquisitionEngine::startRunning() {
  if (running_) return;
  running_ = true;
  nextFrame_ = steady_clock::now();
  producerWake_.notify_all();
}

ZQResult AcquisitionEngine::setRunning(bool running) {
  if (driverControlled_) {
    return fail(ZQ_ERR_UNSUPPORTED_OPERATION, "The driver starts and stops the acquisition of " +
                                                  description_.serial +
                                                  " itself (AcquisitionStartStopBehaviour)");
  }
  std::lock_guard lock(mutex_);
  if (shutdown_) return closed();
  if (running) {
    startRunning();
  } else {
    // A fill in progress still completes and queued requests stay queued. The producer needs no
    // wake-up, as it checks running_ again after every wait.
    running_ = false;
  }
  return ZQ_OK;
}

ZQResult AcquisitionEngine::start() { return setRunning(true); }

ZQResult AcquisitionEngine::stop() { return setRunning(false); }

ZQResult AcquisitionEngine::requestSingle() {
  std::lock_guard lock(mutex_);
  if (shutdown_) return closed();
  const std::optional<int32_t> nr = cycle_.queue();
  if (!nr) {
    return fail(ZQ_ERR_REQUEST_QUEUE_FULL,
                "No free request: all " + std::to_string(cycle_.size()) +
                    " requests are queued, being filled or held by the application");
  }
  Slot& slot = *slots_[*nr];
  slot.queued = steady_clock::now();
  // lockedBatch_ is shared by the methods that hold mutex_; the producer's unlocked work uses a
  // batch of its own.
  slot.writer.state(lockedBatch_, StateWaiting);
  lockedBatch_.flush();
  // Under driver control the first queued request starts the camera, and a reset stops it again.
  if (driverControlled_) startRunning();
  producerWake_.notify_all();
  return ZQ_OK;
}

void AcquisitionEngine::writeStates(PropertyBatch& batch, RequestEntryState state,
                                    RequestState whereCycleState) const {
  for (int32_t nr = 0; nr < cycle_.size(); ++nr) {
    if (cycle_.state(nr) == whereCycleState) slots_[nr]->writer.state(batch, state);
  }
}

// A fill cannot be interrupted, because deliver writes to the buffer without mutex_, so the reset
// waits for finish to report its end. The wait releases mutex_ and other calls may queue requests
// meanwhile; only requests that are free afterwards are marked idle.
ZQResult AcquisitionEngine::requestReset() {
  std::unique_lock lock(mutex_);
  if (shutdown_) return closed();
  const int32_t takenBack = cycle_.reset();
  // The request being filled comes back when its fill ends, which is soon.
  fillEnded_.wait(lock, [&] { return shutdown_ || !cycle_.filling(); });
  statistics_.aborted(lockedBatch_, takenBack);
  writeStates(lockedBatch_, StateIdle, RequestState::Free);
  lockedBatch_.flush();
  if (driverControlled_) running_ = false;
  return ZQ_OK;
}

ZQResult AcquisitionEngine::requestWaitFor(int32_t timeoutMs, int32_t queue, int32_t* requestNr) {
  if (queue != 0) {
    return fail(ZQ_ERR_INVALID_INPUT_PARAMETER,
                "Result queue " + std::to_string(queue) + " does not exist; there is only queue 0");
  }
  if (timeoutMs < 0) {
    return fail(ZQ_ERR_INVALID_INPUT_PARAMETER, "The time-out must not be negative");
  }
  std::unique_lock lock(mutex_);
  // A time-out of 0 only checks for a ready request. Shutdown ends the wait too, and then wins
  // over a request that is ready.
  readyWake_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return shutdown_ || cycle_.hasReady(); });
  if (shutdown_) return closed();
  const std::optional<int32_t> nr = cycle_.lockReady();
  if (!nr) {
    return fail(ZQ_ERR_WAIT_TIMEOUT,
                "No request became ready within " + std::to_string(timeoutMs) + " ms");
  }
  *requestNr = *nr;
  return ZQ_OK;
}

ZQResult AcquisitionEngine::requestUnlock(int32_t requestNr) {
  std::lock_guard lock(mutex_);
  if (shutdown_) return closed();
  // slots_ is indexed only after the cycle has accepted the number, so a number that is not held
  // never reaches it.
  if (!cycle_.unlock(requestNr)) {
    return fail(ZQ_ERR_INVALID_REQUEST_NUMBER,
                "Request " + std::to_string(requestNr) + " is not held by the application");
  }
  slots_[requestNr]->writer.state(lockedBatch_, StateIdle);
  lockedBatch_.flush();
  return ZQ_OK;
}

ZQResult AcquisitionEngine::canRebuildRequests() {
  std::lock_guard lock(mutex_);
  if (!cycle_.busy()) return ZQ_OK;
  return fail(ZQ_ERR_DEVICE_BUSY,
              "RequestCount cannot change while requests are queued, being filled or held by the "
              "application; reset the queue and unlock them first");
}

void AcquisitionEngine::requestsRebuilt() {
  std::lock_guard lock(mutex_);
  buildSlots();
}

// Runs from the destructor and from a failed constructor. The flag is set under mutex_ so that no
// waiter can miss it between its check and its sleep, and mutex_ is released before the join
// because the producer needs it to finish.
void AcquisitionEngine::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    shutdown_ = true;
    running_ = false;
  }
  producerWake_.notify_all();
  readyWake_.notify_all();
  fillEnded_.notify_all();
  if (producer_.joinable()) producer_.join();
  shaping_->listen(nullptr);
  FrameShaping::drop(device_);
  // Waits for a handler still inside the engine. mutex_ must not be held here: handlers lock the
  // link first and mutex_ second, so the opposite order could deadlock.
  std::lock_guard lock(link_->mutex);
  link_->engine = nullptr;
}

// Returns true only when a frame is due and a request is queued for it, with the lock still held.
// After every wait it returns false, so that the loop in produce checks shutdown_ and all
// conditions afresh.
bool AcquisitionEngine::frameDue(std::unique_lock<std::mutex>& lock, PropertyBatch& batch) {
  if (!running_ || stalled_) {
    producerWake_.wait(lock);
    return false;
  }
  // Without a limit the camera waits for a request, so no frame is lost for want of one.
  if (!settings_.throttled) {
    if (cycle_.hasQueued()) return true;
    producerWake_.wait(lock);
    return false;
  }
  const SteadyTime now = steady_clock::now();
  if (now < nextFrame_) {
    producerWake_.wait_until(lock, nextFrame_);
    return false;
  }
  // A camera that fell behind (a slow fill) picks its rhythm up again from now.
  const SteadyTime following = nextFrame_ + settings_.framePeriod;
  // With a period of 40 ms and a frame due at 100 ms, a check at 110 ms plans the next for 140 ms
  // and so keeps the grid. A check at 200 ms plans it for 240 ms, so missed frames are not made up
  // in a burst.
  nextFrame_ = following < now ? now + settings_.framePeriod : following;
  if (cycle_.hasQueued()) return true;
  ++frameId_;  // the camera sent a frame nobody had a request for
  statistics_.lost(batch);
  batch.flush();
  return false;
}

void AcquisitionEngine::produce() {
  PropertyBatch batch;
  std::unique_lock lock(mutex_);
  while (!shutdown_) {
    if (!frameDue(lock, batch)) continue;
    // startFill has a request to give, because frameDue returned true and the lock has not been
    // released since.
    const int32_t nr = *cycle_.startFill();
    // Copies under the lock all that deliver needs, so settings changes and rebuilt slots do not
    // affect a running fill. A lost frame raises only frameId_: filled, lost, filled gives ids
    // that differ by 2 and frame numbers that differ by 1.
    const Fill current{nr, slots_[nr], generation_, settings_, ++frameId_, frameNr_++};
    lock.unlock();
    deliver(current, batch);
    lock.lock();
    finish(current);
  }
}

// Runs on the producer thread without mutex_, so callers can queue, wait and unlock during a long
// fill.
void AcquisitionEngine::deliver(const Fill& fill, PropertyBatch& batch) {
  RequestTiming timing;
  timing.queued = fill.slot->queued;
  timing.fillStarted = steady_clock::now();
  fill.slot->writer.state(batch, StateCapturing);
  batch.flush();
  // Taken once per fill, so a frame lost for want of a request uses up no shape.
  const std::optional<zqtest::FrameShape> shape = shaping_->takeNext();
  const CameraSettings& camera = fill.settings.camera;
  const uint64_t timestampNs = nanosecondsSince(origin_, timing.fillStarted);
  FrameReport report;
  // An exception that left the thread would end the process. It becomes a failed result instead,
  // and the request is still handed over with that result.
  try {
    report = composer_.compose(fill.slot->buffer, fill.settings.payloadSize, alignment_, camera,
                               {fill.frameId, timestampNs, 0, 0}, shape);
  } catch (const std::bad_alloc&) {
    report = failedFrame(ResultNoMemory);
  } catch (const std::exception&) {
    report = failedFrame(ResultError);
  }
  FrameInfo info;
  info.frameId = fill.frameId;
  info.frameNr = fill.frameNr;
  info.timestampNs = timestampNs;
  info.exposureTime_us = fill.settings.exposureTime_us;
  info.parserUsed = report.parsed;
  info.processingTime_us = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(report.parseTime).count());
  fill.slot->writer.frame(batch, report, info);
  fill.slot->writer.state(batch, StateReady);
  timing.done = steady_clock::now();
  timing.processing_s = std::chrono::duration<double>(report.parseTime).count();
  // Counted as delivered also when a reset takes the request back meanwhile.
  statistics_.delivered(batch, timing, static_cast<uint64_t>(report.filled),
                        report.result != ResultOk);
  // Has to precede finish, which lets a waiting caller take the request: the values must be in
  // place by then.
  batch.flush();
}

// The generation is compared first, so that a number from replaced slots is never given to the new
// cycle. When the request was taken back, nobody is told it is ready and the StateReady written by
// deliver is replaced by StateIdle.
void AcquisitionEngine::finish(const Fill& fill) {
  if (fill.generation == generation_ && cycle_.finishFill(fill.nr)) {
    readyWake_.notify_one();
  } else {
    fill.slot->writer.state(lockedBatch_, StateIdle);  // taken back by a reset meanwhile
    lockedBatch_.flush();
  }
  fillEnded_.notify_all();
}

namespace {

// Every device opened from now on gets an engine.
const bool registered = [] {
  // Runs during static initialization; the constant exists only to trigger this call.
  setAcquisitionFactory([](const zqtest::DeviceDescription& device, ZQHandle deviceComponent,
                           const DriverLists& lists) -> std::unique_ptr<DeviceAcquisition> {
    return std::make_unique<AcquisitionEngine>(device, deviceComponent, lists);
  });
  return true;
}();

}  // namespace

}  // namespace zq
