#include "cameras/aravis/AravisFrameSource.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "acquisition/RequestValues.h"
#include "core/LastError.h"
#include "core/PixelFormat.h"

namespace zq {
namespace {

constexpr uint64_t kShortFrameIdEnd = 0xFFFF;
constexpr gint kSocketBuffer_bytes = 32 << 20;

int32_t resultOf(ArvBufferStatus status) {
  switch (status) {
    case ARV_BUFFER_STATUS_SUCCESS:
      return ResultOk;
    case ARV_BUFFER_STATUS_TIMEOUT:
      return ResultTimeout;
    case ARV_BUFFER_STATUS_MISSING_PACKETS:
    case ARV_BUFFER_STATUS_WRONG_PACKET_ID:
      return ResultFrameIncomplete;
    case ARV_BUFFER_STATUS_ABORTED:
      return ResultAborted;
    default:
      return ResultError;
  }
}

// The image of a complete frame, or an error for one the buffer could not hold.
void describeImageOf(ArvBuffer* buffer, uint8_t* memory, size_t size, FrameReport& report) {
  const auto pixelFormat = static_cast<uint32_t>(arv_buffer_get_image_pixel_format(buffer));
  const auto width = static_cast<uint32_t>(std::max(0, arv_buffer_get_image_width(buffer)));
  const auto height = static_cast<uint32_t>(std::max(0, arv_buffer_get_image_height(buffer)));
  gint paddingX = 0, paddingY = 0;
  arv_buffer_get_image_padding(buffer, &paddingX, &paddingY);
  const uint64_t linePitch =
      uint64_t{width} * bytesPerPixel(pixelFormat) + static_cast<uint64_t>(std::max(0, paddingX));
  // Aravis clips a frame larger than the buffer without saying so.
  if (linePitch * height > size || linePitch > UINT32_MAX) {
    report.result = ResultError;
    return;
  }
  report.image =
      describeImage(memory, pixelFormat, width, height, static_cast<uint32_t>(linePitch));
}

}  // namespace

bool AravisFrameSource::Layout::operator==(const Layout& other) const {
  return payloadSize == other.payloadSize && width == other.width && height == other.height &&
         pixelFormat == other.pixelFormat;
}

AravisFrameSource::AravisFrameSource(std::shared_ptr<AravisSession> session)
    : session_(std::move(session)) {
  std::string problem = "the camera " + session_->serial() + " is closed";
  session_->run("Creating the stream", [&](ArvCamera* camera) -> ZQResult {
    GError* error = nullptr;
    stream_ = arv_camera_create_stream(camera, &AravisFrameSource::streamEvent, this, &error);
    if (stream_ == nullptr) {
      problem = "no stream from the camera " + session_->serial() + ": " +
                (error != nullptr ? error->message : "no reason given");
      g_clear_error(&error);
      return ZQ_ERR_DEVICE_OPEN_FAILED;
    }
    // Without root the stream reads a plain socket, and a camera sends each
    // frame in one burst: what the socket's buffer cannot hold is lost. The
    // kernel caps the size at net.core.rmem_max. (Aravis' "auto" size follows
    // the frame and shrinks the buffer below the default for small ones.)
    if (ARV_IS_GV_STREAM(stream_)) {
      g_object_set(stream_, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_FIXED,
                   "socket-buffer-size", kSocketBuffer_bytes, nullptr);
    }
    return ZQ_OK;
  });
  if (stream_ == nullptr) throw std::runtime_error(problem);
  refreshLayout();
}

AravisFrameSource::~AravisFrameSource() {
  if (listener_ != 0) session_->removeListener(listener_);
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (lossThread_.joinable()) lossThread_.join();
  // Aravis' end of a stream stops its thread and complains when there is
  // none: a lost camera's stopped thread runs again only for that moment.
  if (!streaming_) arv_stream_start_thread(stream_);
  // Ends Aravis' receiving thread and drops the buffers it still holds.
  g_object_unref(stream_);
  for (auto& [nr, slot] : slots_) {
    if (slot.buffer != nullptr) g_object_unref(slot.buffer);
  }
}

void AravisFrameSource::attach(FrameSink& sink) {
  sink_ = &sink;
  listener_ = session_->addListener([this](AravisSession::Event event) {
    if (event == AravisSession::Event::FeatureWritten) {
      refreshLayout();
    } else {
      std::lock_guard lock(mutex_);
      wake_.notify_all();
    }
  });
  lossThread_ = std::thread(&AravisFrameSource::failLostFrames, this);
}

void AravisFrameSource::refreshLayout() {
  Layout next;
  const ZQResult result = session_->run("PayloadSize", [&](ArvCamera* camera) -> ZQResult {
    GError* error = nullptr;
    next.payloadSize = arv_camera_get_payload(camera, &error);
    if (error != nullptr) return failFromAravis(&error, "PayloadSize of " + session_->serial());
    // A camera without one of these still streams; its frames say what they hold.
    next.width = static_cast<uint32_t>(arv_camera_get_integer(camera, "Width", &error));
    g_clear_error(&error);
    next.height = static_cast<uint32_t>(arv_camera_get_integer(camera, "Height", &error));
    g_clear_error(&error);
    next.pixelFormat = static_cast<uint32_t>(arv_camera_get_pixel_format(camera, &error));
    g_clear_error(&error);
    return ZQ_OK;
  });
  if (result != ZQ_OK) return;  // the last size stays
  {
    std::lock_guard lock(layoutMutex_);
    if (layout_ == next) return;
    layout_ = next;
  }
  if (sink_ != nullptr) sink_->layoutChanged();
}

uint64_t AravisFrameSource::payloadSize() {
  std::lock_guard lock(layoutMutex_);
  return layout_.payloadSize;
}

FrameReport AravisFrameSource::requestLayout() {
  Layout layout;
  {
    std::lock_guard lock(layoutMutex_);
    layout = layout_;
  }
  FrameReport report;
  report.payloadType = PayloadImage;
  report.image = describeImage(nullptr, layout.pixelFormat, layout.width, layout.height,
                               layout.width * bytesPerPixel(layout.pixelFormat));
  return report;
}

ZQResult AravisFrameSource::present() {
  if (!session_->lost()) return ZQ_OK;
  return fail(ZQ_ERR_DEVICE_NOT_FOUND, "The camera " + session_->serial() +
                                           " was lost (it no longer answers): no request can be "
                                           "queued any more");
}

ZQResult AravisFrameSource::start() {
  refreshLayout();
  const std::string subject = "AcquisitionStart of " + session_->serial();
  return session_->run(subject, [&](ArvCamera* camera) -> ZQResult {
    GError* error = nullptr;
    arv_camera_start_acquisition(camera, &error);
    return error != nullptr ? failFromAravis(&error, subject, ZQ_ERR_ACQUISITION_FAILED) : ZQ_OK;
  });
}

ZQResult AravisFrameSource::stop() {
  if (session_->lost()) return ZQ_OK;  // nothing left to stop
  const std::string subject = "AcquisitionStop of " + session_->serial();
  return session_->run(subject, [&](ArvCamera* camera) -> ZQResult {
    GError* error = nullptr;
    arv_camera_stop_acquisition(camera, &error);
    return error != nullptr ? failFromAravis(&error, subject, ZQ_ERR_ACQUISITION_FAILED) : ZQ_OK;
  });
}

void AravisFrameSource::lend(int32_t nr, CaptureBuffer& buffer) {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return !recalling_; });
  // Lost since the queue asked present(): this request still ends once.
  if (session_->lost()) {
    failing_.push_back({nr, buffer.data()});
    wake_.notify_all();
    return;
  }
  Slot& slot = slots_[nr];
  slot.nr = nr;
  if (slot.buffer != nullptr && (slot.memory != buffer.data() || slot.size != buffer.capacity())) {
    g_object_unref(slot.buffer);
    slot.buffer = nullptr;
  }
  if (slot.buffer == nullptr) {
    slot.memory = buffer.data();
    slot.size = buffer.capacity();
    slot.buffer = arv_buffer_new_full(slot.size, slot.memory, &slot, nullptr);
  }
  slot.lent = true;
  ++lentCount_;
  // The stream takes a reference of its own; ours keeps the buffer for the next lending.
  arv_stream_push_buffer(stream_, ARV_BUFFER(g_object_ref(slot.buffer)));
}

std::vector<AravisFrameSource::Failed> AravisFrameSource::takeBuffersBack(
    std::unique_lock<std::mutex>& lock) {
  idle_.wait(lock, [&] { return !recalling_ && !delivering_; });
  std::vector<Failed> taken;
  for (auto& [nr, slot] : slots_) {
    if (slot.lent) taken.push_back({nr, slot.memory});
    slot.lent = false;
  }
  lentCount_ = 0;
  const bool lost = session_->lost();
  if (!streaming_ || (taken.empty() && !lost)) return taken;
  // Stopping the stream joins Aravis' thread, whose last frames may still
  // come to bufferDone: it must find mutex_ free.
  recalling_ = true;
  lock.unlock();
  // Drops the stream's buffers, the one being filled included, and lets the
  // stream receive again for the next ones. Started on a lost camera, the
  // thread would read registers that no longer answer, and a USB3 Vision
  // one would spin.
  arv_stream_stop_thread(stream_, TRUE);
  if (!lost) arv_stream_start_thread(stream_);
  lock.lock();
  streaming_ = !lost;
  recalling_ = false;
  idle_.notify_all();
  return taken;
}

void AravisFrameSource::reclaim() {
  std::unique_lock lock(mutex_);
  takeBuffersBack(lock);
  failing_.clear();
  idle_.wait(lock, [&] { return !delivering_; });
}

template <typename Deliver>
void AravisFrameSource::handOver(std::unique_lock<std::mutex>& lock, Deliver deliver) {
  delivering_ = true;
  lock.unlock();
  deliver();
  lock.lock();
  delivering_ = false;
  idle_.notify_all();
}

void AravisFrameSource::failLostFrames() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    if (session_->lost() && streaming_) {
      for (const Failed& failed : takeBuffersBack(lock)) failing_.push_back(failed);
      continue;
    }
    if (failing_.empty()) {
      wake_.wait(lock);
      continue;
    }
    idle_.wait(lock, [&] { return !delivering_; });
    if (failing_.empty()) continue;  // reclaimed meanwhile
    const Failed failed = failing_.front();
    failing_.pop_front();
    handOver(lock, [&] { deliverFailure(failed); });
  }
}

void AravisFrameSource::streamEvent(void* self, ArvStreamCallbackType type, ArvBuffer* buffer) {
  if (type == ARV_STREAM_CALLBACK_TYPE_BUFFER_DONE && buffer != nullptr) {
    static_cast<AravisFrameSource*>(self)->bufferDone(buffer);
  }
}

void AravisFrameSource::dropFinishedBuffers() {
  // Aravis also queues every finished buffer for a pop that never comes; that
  // reference is dropped here. It may be a buffer lent again meanwhile:
  // nothing but the reference is touched.
  while (ArvBuffer* finished = arv_stream_try_pop_buffer(stream_)) g_object_unref(finished);
}

void AravisFrameSource::bufferDone(ArvBuffer* buffer) {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return !delivering_; });  // a lost camera's failure
  auto* slot = static_cast<Slot*>(const_cast<void*>(arv_buffer_get_user_data(buffer)));
  // Not lent: taken back, or the stream ends.
  if (slot == nullptr || slot->buffer != buffer || !slot->lent) return;
  slot->lent = false;
  --lentCount_;
  const int32_t nr = slot->nr;
  uint8_t* memory = slot->memory;
  handOver(lock, [&] {
    dropFinishedBuffers();
    deliver(buffer, nr, memory);
  });
}

uint64_t AravisFrameSource::extendedFrameId(uint64_t frameId) {
  // GigE Vision's 16-bit block ids run 65535 -> 1; counted on past that.
  if (frameId < lastFrameId_ && lastFrameId_ <= kShortFrameIdEnd &&
      lastFrameId_ - frameId > kShortFrameIdEnd / 2) {
    ++frameIdWraps_;
  }
  lastFrameId_ = frameId;
  return frameId + frameIdWraps_ * kShortFrameIdEnd;
}

void AravisFrameSource::deliver(ArvBuffer* buffer, int32_t nr, uint8_t* memory) {
  SourceFrame frame;
  frame.fillStarted = std::chrono::steady_clock::now();
  frame.frameId = extendedFrameId(arv_buffer_get_frame_id(buffer));
  // Frames that reached no buffer leave a gap in the ids. (Aravis' underrun
  // counter counts their packets, not them.) Ids that go back, as after a
  // camera restarts, are no loss.
  const uint64_t missed = lastDeliveredId_ && frame.frameId > *lastDeliveredId_
                              ? frame.frameId - *lastDeliveredId_ - 1
                              : 0;
  lastDeliveredId_ = frame.frameId;
  frame.timestampNs = arv_buffer_get_timestamp(buffer);
  if (frame.timestampNs == 0) frame.timestampNs = arv_buffer_get_system_timestamp(buffer);
  FrameReport& report = frame.report;
  report.result = resultOf(arv_buffer_get_status(buffer));
  size_t size = 0;
  arv_buffer_get_data(buffer, &size);  // always `memory`: the buffer wraps it
  report.filled = static_cast<int64_t>(size);
  report.image = rawImage(memory, report.result == ResultOk ? size : 0);
  const int payloadType = static_cast<int>(arv_buffer_get_payload_type(buffer));
  const bool image = payloadType == ARV_BUFFER_PAYLOAD_TYPE_IMAGE ||
                     payloadType == ARV_BUFFER_PAYLOAD_TYPE_EXTENDED_CHUNK_DATA;
  if (image) {
    report.payloadType = PayloadImage;
  } else if (payloadType == ARV_BUFFER_PAYLOAD_TYPE_MULTIPART) {
    report.payloadType = PayloadMultiPart;
  } else if (payloadType == PayloadGenDC) {
    report.payloadType = PayloadGenDC;  // handed over as received: the queue reads it
  } else {
    report.payloadType = PayloadUnknown;
  }
  // A frame that failed may lack its leader: Aravis then knows no image to ask about.
  if (image && report.result == ResultOk) describeImageOf(buffer, memory, size, report);
  if (report.result != ResultOk) {
    report.image = rawImage(memory, 0);
  }
  if (missed > 0) sink_->frameMissed(missed);
  sink_->frameDone(nr, frame);
}

void AravisFrameSource::deliverFailure(const Failed& failed) {
  SourceFrame frame;
  frame.fillStarted = std::chrono::steady_clock::now();
  frame.report.result = ResultError;
  frame.report.image = rawImage(failed.memory, 0);
  sink_->frameDone(failed.nr, frame);
}

}  // namespace zq
