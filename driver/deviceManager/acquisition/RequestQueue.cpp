/*
 * Takes each request through its round: requestSingle() picks a free one and lends its buffer to
 * the source, frameFilling() and frameDone() report its progress from the source's threads,
 * requestWaitFor() hands it to the application and requestUnlock() frees it. The request number is
 * the index into slots_ throughout. Each mutex that guards property writes has its own batch,
 * collected and flushed while that mutex is held. Where locks nest, the order is controlMutex_,
 * frameMutex_, mutex_, statisticsMutex_.
 */
#include "acquisition/RequestQueue.h"

#include <new>
#include <stdexcept>

#include "acquisition/ContainerParse.h"
#include "acquisition/RequestValues.h"
#include "core/FeatureBuilder.h"
#include "core/LastError.h"
#include "core/PropertyLookup.h"

namespace zq {
namespace {

using std::chrono::steady_clock;

}  // namespace

// The move empties the parameter, so everything after it, statistics_ included, reads setup_.
RequestQueue::RequestQueue(std::unique_ptr<FrameSource> source, Setup setup)
    : setup_(std::move(setup)),
      watch_([this] {
        // Any number but 0 turns parsing on. The layout is written again because parsedLayout()
        // depends on this setting.
        parse_ = numberOf<int32_t>(parserEnable_, 1) != 0;
        layoutChanged();
      }),
      source_(std::move(source)),
      statistics_(setup_.statistics) {
  parserEnable_ = findBelow(setup_.systemSettings, "GenDCParserEnable", 1);
  parse_ = numberOf<int32_t>(parserEnable_, 1) != 0;
  alignment_ = numberOf<uint32_t>(findBelow(setup_.info, "CaptureBufferAlignment", 1), alignment_);
  if (const ZQHandle layout = findBelow(setup_.info, "CurrentRequestLayout", 1);
      layout != ZQ_INVALID_HANDLE) {
    layoutWriter_.emplace(layout);
  }
  // Slots and layout writer must exist before attach(), which makes this object known to the
  // source as the receiver of its callbacks.
  buildSlots();
  watch_.watch(parserEnable_);
  source_->attach(*this);
  layoutChanged();
}

RequestQueue::~RequestQueue() { shutdown(); }

void RequestQueue::buildSlots() {
  // Built aside, so that running out of memory leaves the present slots in place.
  std::vector<std::shared_ptr<Slot>> slots;
  for (ZQHandle entry : children(setup_.requests)) slots.push_back(std::make_shared<Slot>(entry));
  slots_ = std::move(slots);
  // Slots and cycle change together: numbers from the cycle index slots_ without a check.
  cycle_ = RequestCycle(static_cast<int32_t>(slots_.size()));
}

ZQResult RequestQueue::closed() const {
  return fail(ZQ_ERR_INVALID_DRIVER_HANDLE, "The device " + setup_.serial + " is closed");
}

void RequestQueue::layoutChanged() {
  if (!layoutWriter_) return;
  // Held for as long as source_ is used: shutdown() sets sourceGone_ under this lock before it
  // destroys the source.
  std::lock_guard guard(layoutMutex_);
  if (sourceGone_) return;
  PropertyBatch batch;
  try {
    // A layout belongs to no frame, so number, time stamp and exposure stay at 0.
    layoutWriter_->frame(batch, parsedLayout(source_->requestLayout(), parse_), FrameInfo());
  } catch (const std::exception&) {
    return;  // frames the camera cannot describe now; they will fail
  }
  batch.flush();
}

ZQResult RequestQueue::setRunning(bool running) {
  if (setup_.driverControlled) {
    return fail(ZQ_ERR_UNSUPPORTED_OPERATION, "The driver starts and stops the acquisition of " +
                                                  setup_.serial +
                                                  " itself (AcquisitionStartStopBehaviour)");
  }
  std::lock_guard control(controlMutex_);
  {
    // Let go before the source is called, so completions that need mutex_ are not held up.
    // shutdown_ cannot change meanwhile, as shutdown() needs controlMutex_ to set it.
    std::lock_guard lock(mutex_);
    if (shutdown_) return closed();
  }
  // Starting or stopping twice succeeds without reaching the source.
  if (running == running_) return ZQ_OK;
  if (ZQResult result = running ? source_->start() : source_->stop(); result != ZQ_OK) {
    return result;
  }
  // Changed on success only, so a start or stop that failed can be tried again.
  running_ = running;
  return ZQ_OK;
}

ZQResult RequestQueue::start() { return setRunning(true); }

ZQResult RequestQueue::stop() { return setRunning(false); }

ZQResult RequestQueue::requestSingle() {
  std::lock_guard control(controlMutex_);
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return closed();
  }
  // Queued on a lost camera, a request could only fail at once, and be queued again.
  if (ZQResult gone = source_->present(); gone != ZQ_OK) return gone;
  int32_t nr = 0;
  {
    std::lock_guard lock(mutex_);
    const std::optional<int32_t> queued = cycle_.queue();
    if (!queued) {
      return fail(ZQ_ERR_REQUEST_QUEUE_FULL,
                  "No free request: all " + std::to_string(cycle_.size()) +
                      " requests are queued, being filled or held by the application");
    }
    nr = *queued;
    // frameDone() passes this on as the beginning of the request's timing.
    slots_[nr]->queued = steady_clock::now();
  }
  // Outside mutex_, so that completions do not wait for the store: only this
  // call, under controlMutex_, writes the state of a request it just queued.
  slots_[nr]->writer.state(controlBatch_, StateWaiting);
  controlBatch_.flush();
  // requestReset() clears running_, so the first request after a reset starts the camera again.
  if (setup_.driverControlled && !running_) {
    // A camera that does not start leaves the request queued, as a stalled one would.
    running_ = source_->start() == ZQ_OK;
  }
  CaptureBuffer& buffer = slots_[nr]->buffer;
  try {
    buffer.reserve(source_->payloadSize(), alignment_);
  } catch (const std::bad_alloc&) {
    // The request is queued already, so the shortage is reported as a finished frame with
    // ResultNoMemory; this call itself succeeds and requestWaitFor() delivers the failure.
    failFrame(nr, ResultNoMemory);
    return ZQ_OK;
  }
  // The last step, since from here on the source may complete the request on another thread.
  source_->lend(nr, buffer);
  return ZQ_OK;
}

// Uses the normal completion, so entry, statistics and wake-up are handled as for a real frame.
// The caller must hold neither frameMutex_ nor mutex_, which frameDone() takes.
void RequestQueue::failFrame(int32_t nr, int32_t result) {
  SourceFrame frame;
  frame.report.result = result;
  frame.report.image = rawImage(slots_[nr]->buffer.data(), 0);
  frame.fillStarted = steady_clock::now();
  frameDone(nr, frame);
}

// Needs mutex_ held for the cycle, and leaves the flush to the caller.
void RequestQueue::writeStates(PropertyBatch& batch, RequestEntryState state,
                               RequestState whereCycleState) const {
  for (int32_t nr = 0; nr < cycle_.size(); ++nr) {
    if (cycle_.state(nr) == whereCycleState) slots_[nr]->writer.state(batch, state);
  }
}

ZQResult RequestQueue::requestReset() {
  std::lock_guard control(controlMutex_);
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return closed();
  }
  // An acquisition that the application started itself goes on running through a reset.
  if (setup_.driverControlled && running_) {
    source_->stop();
    running_ = false;
  }
  // Before mutex_ is taken, because a completion still under way needs that lock, and before the
  // cycle frees the requests whose buffers the source has.
  source_->reclaim();
  std::lock_guard lock(mutex_);
  const int32_t takenBack = cycle_.reset();
  {
    std::lock_guard statisticsLock(statisticsMutex_);
    statistics_.aborted(statisticsBatch_, takenBack);
    statisticsBatch_.flush();
  }
  // Follows the reset so that the requests it freed are included; those already free are written
  // Idle once more.
  writeStates(lockedBatch_, StateIdle, RequestState::Free);
  lockedBatch_.flush();
  return ZQ_OK;
}

ZQResult RequestQueue::requestWaitFor(int32_t timeoutMs, int32_t queue, int32_t* requestNr) {
  if (queue != 0) {
    return fail(ZQ_ERR_INVALID_INPUT_PARAMETER,
                "Result queue " + std::to_string(queue) + " does not exist; there is only queue 0");
  }
  if (timeoutMs < 0) {
    return fail(ZQ_ERR_INVALID_INPUT_PARAMETER, "The time-out must not be negative");
  }
  std::unique_lock lock(mutex_);
  // The condition is tested before any waiting, so a time-out of 0 polls, and a wake-up without a
  // ready request does not end the wait.
  readyWake_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return shutdown_ || cycle_.hasReady(); });
  // Closing wins over a ready request, which is then no longer handed out.
  if (shutdown_) return closed();
  const std::optional<int32_t> nr = cycle_.lockReady();
  if (!nr) {
    return fail(ZQ_ERR_WAIT_TIMEOUT,
                "No request became ready within " + std::to_string(timeoutMs) + " ms");
  }
  *requestNr = *nr;
  return ZQ_OK;
}

ZQResult RequestQueue::requestUnlock(int32_t requestNr) {
  std::lock_guard lock(mutex_);
  if (shutdown_) return closed();
  if (!cycle_.unlock(requestNr)) {
    return fail(ZQ_ERR_INVALID_REQUEST_NUMBER,
                "Request " + std::to_string(requestNr) + " is not held by the application");
  }
  // Flushed under mutex_: requestSingle() cannot queue the freed request, and write Waiting,
  // before this Idle is out.
  slots_[requestNr]->writer.state(lockedBatch_, StateIdle);
  lockedBatch_.flush();
  return ZQ_OK;
}

ZQResult RequestQueue::rebuildRequests(const std::function<ZQResult()>& rebuildEntries) {
  std::lock_guard control(controlMutex_);
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return closed();
    if (cycle_.busy()) {
      return fail(ZQ_ERR_DEVICE_BUSY,
                  "RequestCount cannot change while requests are queued, being filled or held by "
                  "the application; reset the queue and unlock them first");
    }
  }
  // No request is queued, so the source holds no buffer; none can be lent
  // before the new slots exist.
  if (ZQResult result = rebuildEntries(); result != ZQ_OK) return result;
  // controlMutex_ has kept requests, resets and shutdown away since the check above; mutex_ is
  // needed only for the exchange itself.
  std::lock_guard lock(mutex_);
  buildSlots();
  return ZQ_OK;
}

void RequestQueue::shutdown() {
  watch_.end();
  std::lock_guard control(controlMutex_);
  {
    std::lock_guard lock(mutex_);
    // A second call ends here, such as the destructor's after an explicit shutdown.
    if (shutdown_) return;
    shutdown_ = true;
  }
  readyWake_.notify_all();
  if (running_) source_->stop();
  running_ = false;
  source_->reclaim();
  {
    // Waits for a layout write under way and bars later ones, so that none meets a destroyed
    // source.
    std::lock_guard guard(layoutMutex_);
    sourceGone_ = true;
  }
  source_.reset();
}

void RequestQueue::frameFilling(int32_t nr) {
  std::lock_guard frameLock(frameMutex_);
  slots_[nr]->writer.state(frameBatch_, StateCapturing);
  frameBatch_.flush();
}

void RequestQueue::frameDone(int32_t nr, SourceFrame& frame) {
  std::lock_guard frameLock(frameMutex_);
  Slot& slot = *slots_[nr];
  FrameReport& report = frame.report;
  // Only a GenDC container that arrived without error is parsed; other reports are used as the
  // source filled them in.
  if (report.result == ResultOk && report.payloadType == PayloadGenDC) {
    describeContainer(report, slot.buffer.data(), static_cast<uint64_t>(report.filled), parse_);
  }
  FrameInfo info;
  info.frameId = frame.frameId;
  // Counts each completion, failed ones included, while frameId is the source's own number.
  info.frameNr = frameNr_++;
  info.timestampNs = frame.timestampNs;
  info.exposureTime_us = frame.exposureTime_us;
  info.parserUsed = report.parsed;
  info.processingTime_us = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(report.parseTime).count());
  slot.writer.frame(frameBatch_, report, info);
  slot.writer.state(frameBatch_, StateReady);
  RequestTiming timing;
  timing.queued = slot.queued;
  timing.fillStarted = frame.fillStarted;
  timing.done = steady_clock::now();
  timing.processing_s = std::chrono::duration<double>(report.parseTime).count();
  {
    std::lock_guard statisticsLock(statisticsMutex_);
    statistics_.delivered(frameBatch_, timing, static_cast<uint64_t>(report.filled),
                          report.result != ResultOk);
  }
  // Before the cycle makes the request ready: a waiter must not receive an entry that still shows
  // the previous frame.
  frameBatch_.flush();
  {
    std::lock_guard lock(mutex_);
    // Refused when the cycle no longer expects the frame, for example after a reset; the Ready
    // flushed above is then taken back.
    if (!cycle_.complete(nr)) {
      slot.writer.state(lockedBatch_, StateIdle);  // not queued: nobody waits for it
      lockedBatch_.flush();
      return;
    }
  }
  // After the unlock: a waiter woken under mutex_ would only block on it again.
  readyWake_.notify_one();
}

void RequestQueue::frameMissed(uint64_t frames) {
  // A missed frame belongs to no request, so the statistics lock is enough.
  std::lock_guard statisticsLock(statisticsMutex_);
  statistics_.lost(statisticsBatch_, frames);
  statisticsBatch_.flush();
}

}  // namespace zq
