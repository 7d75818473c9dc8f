#include "cameras/aravis/AravisFrameSource.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "acquisition/RequestValues.h"
#include "core/LastError.h"
#include "gendc/GenDCLayout.h"
#include "gendc/PixelFormat.h"

namespace zq {
namespace {

constexpr uint64_t kShortFrameIdEnd = 0xFFFF;
constexpr gint kSocketBuffer_bytes = 32 << 20;

// USB3 Vision bootstrap registers: where the stream interface's registers
// are, and the sizes they ask of a host.
constexpr uint64_t kSbrmAddress = 0x01D8;  // in the ABRM
constexpr uint64_t kSirmAddress = 0x0020;  // in the SBRM
constexpr uint64_t kRequiredPayload = 0x0008;
constexpr uint64_t kRequiredLeader = 0x0010;
constexpr uint64_t kRequiredTrailer = 0x0014;

#if ARAVIS_CHECK_VERSION(0, 8, 31)
constexpr int kGenDCPayloadType = ARV_BUFFER_PAYLOAD_TYPE_GENDC_CONTAINER;
#else
// The USB3 Vision leader's own type, which this Aravis passes through.
constexpr int kGenDCPayloadType = 0x1001;
#endif

#if ARAVIS_CHECK_VERSION(0, 8, 29)
// Transfers stay queued while a frame's are completed, so the camera never
// waits for the host between them; the synchronous mode asks for one
// transfer at a time.
constexpr ArvUvUsbMode kUsbMode = ARV_UV_USB_MODE_ASYNC;
#else
// This Aravis' asynchronous mode never completes a buffer.
constexpr ArvUvUsbMode kUsbMode = ARV_UV_USB_MODE_SYNC;
#endif

// Aravis' end of a stream stops its thread and complains when there is none.
// The thread is not started again for that moment (a lost USB3 Vision
// camera's start divides by the payload size it no longer reads, and a
// synchronous one would spin): that one complaint is dropped instead.
void dropStopComplaint(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message != nullptr && std::strstr(message, "stop_thread") != nullptr) return;
  g_log_default_handler(domain, level, message, nullptr);
}

void endStoppedStream(ArvStream* stream) {
  const guint handler =
      g_log_set_handler(nullptr, G_LOG_LEVEL_CRITICAL, &dropStopComplaint, nullptr);
  g_object_unref(stream);
  g_log_remove_handler(nullptr, handler);
}

// A GenDC container as received: it starts with its signature.
bool isContainer(int payloadType, const uint8_t* memory, size_t size) {
  const gendc::Field signature = gendc::container::Signature;
  return payloadType == kGenDCPayloadType && size >= signature.end() &&
         gendc::loadField(memory, signature) == gendc::kSignature;
}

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

bool AravisFrameSource::StreamSizes::operator==(const StreamSizes& other) const {
  return payload == other.payload && leader == other.leader && trailer == other.trailer;
}

bool AravisFrameSource::Layout::operator==(const Layout& other) const {
  return payloadSize == other.payloadSize && width == other.width && height == other.height &&
         pixelFormat == other.pixelFormat;
}

AravisFrameSource::AravisFrameSource(std::shared_ptr<AravisSession> session)
    : session_(std::move(session)) {
  std::string problem = "the camera " + session_->serial() + " is closed";
  session_->run("Creating the stream", [&](ArvCamera* camera) -> ZQResult {
    GError* error = nullptr;
    ArvDevice* device = arv_camera_get_device(camera);
    usb3Vision_ = ARV_IS_UV_DEVICE(device);
    if (usb3Vision_) {
      // Aravis divides by the payload size when it starts the stream.
      const std::optional<StreamSizes> sizes = readStreamSizes(camera);
      if (!sizes || sizes->payload == 0) {
        problem = "the camera " + session_->serial() +
                  " asks for no payload in its stream registers: it cannot stream";
        return ZQ_ERR_DEVICE_OPEN_FAILED;
      }
      arv_uv_device_set_usb_mode(ARV_UV_DEVICE(device), kUsbMode);
    }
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
    // What the new stream's thread just read.
    if (usb3Vision_) streamSizes_ = readStreamSizes(camera);
    return ZQ_OK;
  });
  if (stream_ == nullptr) throw std::runtime_error(problem);
  if (streamSizes_) streamPayload_ = streamSizes_->payload;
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
  // Ends Aravis' receiving thread and drops the buffers it still holds.
  if (streaming_) {
    g_object_unref(stream_);
  } else {
    endStoppedStream(stream_);
  }
  for (auto& [nr, slot] : slots_) {
    for (ArvBuffer* buffer : slot.buffers) {
      if (buffer != nullptr) g_object_unref(buffer);
    }
  }
  for (ArvBuffer* buffer : retired_) g_object_unref(buffer);
}

void AravisFrameSource::attach(FrameSink& sink) {
  sink_ = &sink;
  listener_ = session_->addListener([this](AravisSession::Event event) {
    if (event == AravisSession::Event::FeatureWritten) {
      refreshLayout();
      followStreamSizes();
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
  return std::max(layout_.payloadSize, streamPayload_.load());
}

std::optional<AravisFrameSource::StreamSizes> AravisFrameSource::readStreamSizes(
    ArvCamera* camera) {
  ArvDevice* device = arv_camera_get_device(camera);
  uint64_t sbrm = 0, sirm = 0;
  StreamSizes sizes;
  const bool read =
      arv_device_read_memory(device, kSbrmAddress, sizeof sbrm, &sbrm, nullptr) &&
      arv_device_read_memory(device, sbrm + kSirmAddress, sizeof sirm, &sirm, nullptr) &&
      arv_device_read_memory(device, sirm + kRequiredPayload, sizeof sizes.payload, &sizes.payload,
                             nullptr) &&
      arv_device_read_memory(device, sirm + kRequiredLeader, sizeof sizes.leader, &sizes.leader,
                             nullptr) &&
      arv_device_read_memory(device, sirm + kRequiredTrailer, sizeof sizes.trailer, &sizes.trailer,
                             nullptr);
  if (!read) return std::nullopt;
  // The registers are little-endian, as is every machine this driver runs on.
  return sizes;
}

ZQResult AravisFrameSource::followStreamSizes() {
  if (!usb3Vision_) return ZQ_OK;
  bool changed = false;
  const ZQResult result =
      session_->run("The stream of " + session_->serial(), [&](ArvCamera* camera) -> ZQResult {
        const std::optional<StreamSizes> now = readStreamSizes(camera);
        if (!now) {
          return fail(ZQ_ERR_CANT_ACCESS_DATA, "The stream registers of the camera " +
                                                   session_->serial() + " cannot be read");
        }
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return !recalling_ && !delivering_; });
        if (now == streamSizes_ || !streaming_) return ZQ_OK;
        if (now->payload == 0) {
          return fail(ZQ_ERR_ACQUISITION_FAILED, "The camera " + session_->serial() +
                                                     " asks for no payload in its stream "
                                                     "registers: it cannot stream");
        }
        // The lent buffers go back into the stream once it runs again; what
        // Aravis completes of them meanwhile (aborted) is not theirs.
        std::vector<Slot*> lent;
        for (auto& [nr, slot] : slots_) {
          if (slot.lent) lent.push_back(&slot);
          slot.lent = false;
        }
        lentCount_ = 0;
        recalling_ = true;
        lock.unlock();
        // Joins Aravis' thread, whose last frames come to bufferDone.
        arv_stream_stop_thread(stream_, TRUE);
        arv_stream_start_thread(stream_);
        lock.lock();
        streamSizes_ = now;
        streamPayload_ = now->payload;
        // The stopped thread has let go of every buffer it knew.
        for (ArvBuffer* buffer : retired_) g_object_unref(buffer);
        retired_.clear();
        recalling_ = false;
        for (Slot* slot : lent) {
          ++lentCount_;
          slot->lent = true;
          push(*slot);
        }
        idle_.notify_all();
        changed = true;
        return ZQ_OK;
      });
  if (changed && sink_ != nullptr) sink_->layoutChanged();
  return result;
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
  if (ZQResult result = followStreamSizes(); result != ZQ_OK) return result;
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
  slot.capture = &buffer;
  slot.lent = true;
  ++lentCount_;
  push(slot);
}

bool AravisFrameSource::wrap(Slot& slot) {
  CaptureBuffer& capture = *slot.capture;
  // Aravis' asynchronous USB mode cuts what it is given into transfers: one
  // too many would take the trailer, and every later frame would be out of
  // step.
  const uint64_t size = usb3Vision_ ? streamPayload_.load() : capture.capacity();
  try {
    capture.reserve(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (slot.memory != capture.data() || slot.size != size) {
    for (ArvBuffer*& buffer : slot.buffers) {
      if (buffer != nullptr) retired_.push_back(buffer);
      buffer = nullptr;
    }
    slot.memory = capture.data();
    slot.size = size;
  }
  slot.lentBuffer = 1 - slot.lentBuffer;
  ArvBuffer*& buffer = slot.buffers[slot.lentBuffer];
  if (buffer == nullptr) buffer = arv_buffer_new_full(slot.size, slot.memory, &slot, nullptr);
  return true;
}

void AravisFrameSource::push(Slot& slot) {
  if (!wrap(slot)) {
    slot.lent = false;
    --lentCount_;
    failing_.push_back({slot.nr, slot.capture->data()});
    wake_.notify_all();
    return;
  }
  // The stream takes a reference of its own; ours keeps the buffer for the next lending.
  arv_stream_push_buffer(stream_, ARV_BUFFER(g_object_ref(slot.buffers[slot.lentBuffer])));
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
  for (ArvBuffer* buffer : retired_) g_object_unref(buffer);
  retired_.clear();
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
  if (slot == nullptr || slot->buffers[slot->lentBuffer] != buffer || !slot->lent) return;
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
  } else if (isContainer(payloadType, memory, size)) {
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
