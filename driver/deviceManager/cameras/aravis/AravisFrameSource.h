// The frame source of an open Aravis camera: one Aravis stream whose
// buffers are the requests' capture buffers (no copy of the payload). Frames
// are handed to the request queue on Aravis' own receiving thread; a thread
// of ours only fails, once each, the requests a lost camera still held, and
// stops the stream for good. A USB3 Vision stream is sized by the camera's
// stream registers when its thread starts: it is started again whenever they
// changed, and its buffers are exactly the payload it expects.
#ifndef ZQ_DEVICE_MANAGER_ARAVIS_FRAME_SOURCE_H
#define ZQ_DEVICE_MANAGER_ARAVIS_FRAME_SOURCE_H

#include <arv.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "acquisition/FrameSource.h"
#include "cameras/aravis/AravisSession.h"

namespace zq {

class AravisFrameSource final : public FrameSource {
 public:
  // Creates the camera's stream. Throws std::runtime_error naming what
  // failed, std::system_error.
  explicit AravisFrameSource(std::shared_ptr<AravisSession> session);
  ~AravisFrameSource() override;

  void attach(FrameSink& sink) override;
  uint64_t payloadSize() override;
  FrameReport requestLayout() override;
  ZQResult present() override;
  ZQResult start() override;
  ZQResult stop() override;
  void lend(int32_t nr, CaptureBuffer& buffer) override;
  void reclaim() override;

 private:
  // What Aravis' USB3 Vision stream read from the camera when its thread started.
  struct StreamSizes {
    uint64_t payload = 0;
    uint32_t leader = 0;
    uint32_t trailer = 0;
    bool operator==(const StreamSizes& other) const;
  };

  struct Layout {
    uint64_t payloadSize = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = 0;
    bool operator==(const Layout& other) const;
  };

  // One per request number; its ArvBuffers wrap the request's memory and are
  // made again only when that memory changes. Two, lent in turn: Aravis'
  // asynchronous USB mode clears its record of a finished buffer only after
  // our completion callback returns, so the same ArvBuffer lent again at once
  // could have the next frame's record cleared and never come back.
  struct Slot {
    int32_t nr = 0;
    std::array<ArvBuffer*, 2> buffers{};  // our own references
    size_t lentBuffer = 0;                // the one lent last
    CaptureBuffer* capture = nullptr;
    uint8_t* memory = nullptr;
    uint64_t size = 0;
    bool lent = false;
  };

  struct Failed {
    int32_t nr;
    uint8_t* memory;
  };

  void refreshLayout();
  // USB3 Vision only: the stream's thread runs again when the camera's
  // stream sizes differ from those it started with.
  ZQResult followStreamSizes();
  static std::optional<StreamSizes> readStreamSizes(ArvCamera* camera);
  // Makes the slot's other ArvBuffer the one to lend, wrapping its capture
  // buffer at the size the stream takes; false when the memory for it is
  // missing.
  bool wrap(Slot& slot);
  void push(Slot& slot);
  static void streamEvent(void* self, ArvStreamCallbackType type, ArvBuffer* buffer);
  void bufferDone(ArvBuffer* buffer);
  void dropFinishedBuffers();
  void failLostFrames();
  // Takes every lent buffer back from the stream and says which they were.
  // The stream receives again afterwards, unless the camera was lost.
  std::vector<Failed> takeBuffersBack(std::unique_lock<std::mutex>& lock);
  // Runs `deliver` as the sink's only caller, without mutex_.
  template <typename Deliver>
  void handOver(std::unique_lock<std::mutex>& lock, Deliver deliver);
  void deliver(ArvBuffer* buffer, int32_t nr, uint8_t* memory);
  void deliverFailure(const Failed& failed);
  uint64_t extendedFrameId(uint64_t frameId);

  const std::shared_ptr<AravisSession> session_;
  ArvStream* stream_ = nullptr;
  FrameSink* sink_ = nullptr;
  int listener_ = 0;

  std::mutex layoutMutex_;
  Layout layout_;

  std::mutex mutex_;
  std::condition_variable wake_;  // the loss thread's
  std::condition_variable idle_;
  std::map<int32_t, Slot> slots_;
  size_t lentCount_ = 0;
  std::deque<Failed> failing_;  // lent while the camera is lost
  bool streaming_ = true;       // Aravis' receiving thread runs
  bool delivering_ = false;
  bool recalling_ = false;  // the stream is stopped to give its buffers back
  bool ending_ = false;
  bool usb3Vision_ = false;
  std::optional<StreamSizes> streamSizes_;  // USB3 Vision, while the stream runs
  std::atomic<uint64_t> streamPayload_{0};  // of streamSizes_, for payloadSize()
  // Replaced ArvBuffers, kept until the stream's thread next stops: Aravis'
  // asynchronous USB mode keeps its transfers per buffer address.
  std::vector<ArvBuffer*> retired_;

  // Aravis' receiving thread's only.
  uint64_t lastFrameId_ = 0;
  uint64_t frameIdWraps_ = 0;
  std::optional<uint64_t> lastDeliveredId_;
  std::thread lossThread_;
};

}  // namespace zq

#endif
