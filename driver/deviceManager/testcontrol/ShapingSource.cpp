#include "testcontrol/ShapingSource.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "acquisition/RequestValues.h"
#include "core/DeviceRegistry.h"
#include "gendc/GenDCLayout.h"
#include "gendc/GenDCWriter.h"

namespace zq {

// The shapes and stall of one device, kept until its camera takes them.
class FrameShaping {
 public:
  static std::shared_ptr<FrameShaping> forDevice(ZQHandle device) {
    std::lock_guard lock(allMutex());
    // Creates the entry on first use, so test and source share one object whichever comes first.
    std::shared_ptr<FrameShaping>& shaping = all()[device];
    if (!shaping) shaping = std::make_shared<FrameShaping>();
    return shaping;
  }

  static void drop(ZQHandle device) {
    std::lock_guard lock(allMutex());
    // Removes the map entry only; holders of the pointer keep the old object, and the next
    // forDevice() starts with no shapes and no stall.
    all().erase(device);
  }

  void add(const std::vector<zqtest::FrameShape>& frames) {
    std::lock_guard lock(mutex_);
    pending_.insert(pending_.end(), frames.begin(), frames.end());
  }

  std::optional<zqtest::FrameShape> takeNext() {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return std::nullopt;
    std::optional<zqtest::FrameShape> next(std::move(pending_.front()));
    pending_.pop_front();
    return next;
  }

  void setStalled(bool stalled) {
    std::shared_ptr<ShapingSource::Gate> gate;
    {
      std::lock_guard lock(mutex_);
      stalled_ = stalled;
      // The gate is copied out and mutex_ released before the gate is locked, because attach()
      // takes the two in the opposite order and nesting them here could deadlock.
      gate = gate_;
    }
    if (!gate) return;
    std::lock_guard gateLock(gate->mutex);
    // The source is null before attach() and once its destructor has begun; the stall is then only
    // remembered.
    if (gate->source != nullptr) gate->source->applyStall(stalled);
  }

  // The open source of the device (null: none); returns the stall now.
  bool connect(std::shared_ptr<ShapingSource::Gate> gate) {
    // Storing the gate and reading the stall under one lock loses no change: a concurrent
    // setStalled() either finds the new gate or has its value returned here.
    std::lock_guard lock(mutex_);
    gate_ = std::move(gate);
    return stalled_;
  }

 private:
  static std::mutex& allMutex() {
    // Never deleted, so mutex and map remain usable while other statics are destroyed at exit.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
  }
  static std::map<ZQHandle, std::shared_ptr<FrameShaping>>& all() {
    static auto* shapings = new std::map<ZQHandle, std::shared_ptr<FrameShaping>>;
    return *shapings;
  }

  std::mutex mutex_;
  std::deque<zqtest::FrameShape> pending_;
  bool stalled_ = false;
  std::shared_ptr<ShapingSource::Gate> gate_;
};

namespace {

using gendc::loadLittleEndian;
using gendc::storeLittleEndian;

// The wrapped camera: everything as the camera does, the source shapeable.
class ShapeableCamera final : public Camera {
 public:
  explicit ShapeableCamera(std::unique_ptr<Camera> camera) : camera_(std::move(camera)) {}

  const DeviceDescription& description() const override { return camera_->description(); }
  void created(ZQHandle device) override { camera_->created(device); }
  ZQResult connect() override { return camera_->connect(); }
  void disconnect() override { camera_->disconnect(); }
  void buildFeatures(ZQHandle base) override { camera_->buildFeatures(base); }
  void opened(ZQHandle driverRoot) override { camera_->opened(driverRoot); }
  std::unique_ptr<FrameSource> openSource(ZQHandle device, ZQHandle base) override {
    return std::make_unique<ShapingSource>(camera_->openSource(device, base), device);
  }

 private:
  const std::unique_ptr<Camera> camera_;
};

// Marks the components whose bit is set invalid, as a camera would have.
void markInvalid(uint8_t* data, uint64_t filled, uint32_t invalid) {
  namespace c = gendc::container;
  const uint16_t flags = loadLittleEndian<uint16_t>(data + c::Flags.offset);
  // The container flag is needed too, since readContainer() ignores component flags without it.
  storeLittleEndian<uint16_t>(data + c::Flags.offset, flags | gendc::kContainerMayHoldInvalid);
  const uint32_t count = loadLittleEndian<uint32_t>(data + c::ComponentCount.offset);
  for (uint32_t i = 0; i < std::min<uint32_t>(count, 32); ++i) {
    // Offset table entries are 8 bytes wide: a mask of 4 selects i = 2, whose entry starts 16
    // bytes into the table.
    const uint64_t at = c::kFixedSize + 8 * uint64_t{i};
    if ((invalid >> i & 1u) == 0 || at + 8 > filled) continue;
    const uint64_t header = loadLittleEndian<uint64_t>(data + at);
    // The offset comes from the data, so it is compared by subtraction, which cannot wrap.
    if (header > filled || filled - header < gendc::component::Flags.end()) continue;
    storeLittleEndian<uint16_t>(data + header + gendc::component::Flags.offset,
                                gendc::kComponentInvalid);
  }
}

void applyShape(const zqtest::FrameShape& shape, CaptureBuffer& buffer, SourceFrame& frame) {
  FrameReport& report = frame.report;
  // The cases exclude each other in this order: a failing result, then replacement bytes, then
  // edits to the delivered container.
  if (shape.result != ResultOk) {
    report = FrameReport();
    report.result = shape.result;
    report.image = rawImage(buffer.data(), 0);
    return;
  }
  if (!shape.bytes.empty()) {
    // Grows the buffer if needed and does not ask for less than it has; data() is fetched
    // afterwards, as growing may move the storage.
    buffer.reserve(std::max<uint64_t>(buffer.capacity(), shape.bytes.size()));
    std::copy(shape.bytes.begin(), shape.bytes.end(), buffer.data());
    report = FrameReport();
    report.payloadType = PayloadGenDC;
    report.filled = static_cast<int64_t>(shape.bytes.size());
    return;
  }
  namespace c = gendc::container;
  uint8_t* data = buffer.data();
  // The edits below need a container header; other payloads pass unchanged, though their shape is
  // used up.
  if (report.payloadType != PayloadGenDC || report.filled < c::kFixedSize) return;
  if (shape.noComponents) {
    // The frame id is read before writeDescriptor() overwrites the header that holds it.
    const gendc::FrameFields fields{loadLittleEndian<uint64_t>(data + c::Id.offset),
                                    frame.timestampNs, shape.variableFields,
                                    shape.invalidComponents};
    const gendc::ContainerLayout empty({});
    gendc::writeDescriptor(empty, fields, data);
    report.filled = empty.totalSize();
    report.imageAverage = 0.0;
  } else {
    storeLittleEndian<uint16_t>(data + c::VariableFields.offset, shape.variableFields);
    if (shape.invalidComponents != 0) {
      markInvalid(data, static_cast<uint64_t>(report.filled), shape.invalidComponents);
    }
  }
  // Done last, because the branch above may have written a new descriptor size. A descriptor of
  // 256 bytes is reported as 255 filled, which readContainer() refuses when given that size.
  if (shape.descriptorLargerThanData) {
    report.filled = int64_t{loadLittleEndian<uint32_t>(data + c::DescriptorSize.offset)} - 1;
  }
}

}  // namespace

std::unique_ptr<Camera> shapeable(std::unique_ptr<Camera> camera) {
  return std::make_unique<ShapeableCamera>(std::move(camera));
}

ShapingSource::ShapingSource(std::unique_ptr<FrameSource> inner, ZQHandle device)
    : inner_(std::move(inner)),
      device_(device),
      shaping_(FrameShaping::forDevice(device)),
      gate_(std::make_shared<Gate>()) {}

ShapingSource::~ShapingSource() {
  {
    // Waits for a running applyStall() to finish; later ones see null and leave the dying source
    // alone.
    std::lock_guard lock(gate_->mutex);
    gate_->source = nullptr;
  }
  shaping_->connect(nullptr);
  // Shapes and stall not yet used end with the source and do not carry over to the next one
  // opened.
  FrameShaping::drop(device_);
}

void ShapingSource::attach(FrameSink& sink) {
  // Set before the inner source is attached, so a callback from it finds a sink.
  sink_ = &sink;
  inner_->attach(*this);
  // Held across connect(), so a stall ordered meanwhile is applied after stalled_ has its first
  // value, not overwritten by it.
  std::lock_guard lock(gate_->mutex);
  gate_->source = this;
  stalled_ = shaping_->connect(gate_);
}

void ShapingSource::lend(int32_t nr, CaptureBuffer& buffer) {
  std::lock_guard lock(gate_->mutex);
  if (stalled_) {
    held_.push_back({nr, &buffer});
    return;
  }
  {
    // Recorded before the inner source gets the buffer, as the frame may finish at once and
    // frameDone() must find it. The lock is released before the call for the same reason.
    std::lock_guard innerLock(mutex_);
    withInner_.push_back({nr, &buffer});
  }
  inner_->lend(nr, buffer);
}

void ShapingSource::reclaim() {
  std::lock_guard lock(gate_->mutex);
  // Runs without mutex_, so frames that finish during the call can still look up their buffers;
  // the lists are cleared afterwards.
  inner_->reclaim();
  held_.clear();
  std::lock_guard innerLock(mutex_);
  withInner_.clear();
}

void ShapingSource::applyStall(bool stalled) {
  if (stalled == stalled_) return;
  stalled_ = stalled;
  if (stalled) {
    // The frame being filled arrives; the camera keeps the rest until it resumes.
    inner_->reclaim();
    std::lock_guard innerLock(mutex_);
    // Keeps lending order. With buffers 2, 3 and 4 lent and 2 arriving during the reclaim, 3 and 4
    // are held; 5 lent later queues behind them, and resuming lends 3, 4, 5.
    held_.insert(held_.begin(), withInner_.begin(), withInner_.end());
    withInner_.clear();
    return;
  }
  std::deque<Lent> resumed;
  resumed.swap(held_);
  for (const Lent& lent : resumed) {
    {
      std::lock_guard innerLock(mutex_);
      withInner_.push_back(lent);
    }
    inner_->lend(lent.nr, *lent.buffer);
  }
}

void ShapingSource::frameDone(int32_t nr, SourceFrame& frame) {
  CaptureBuffer* buffer = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(withInner_.begin(), withInner_.end(),
                                    [nr](const Lent& lent) { return lent.nr == nr; });
    if (found != withInner_.end()) {
      buffer = found->buffer;
      withInner_.erase(found);
    }
  }
  // A frame whose number is not in the list passes unchanged and uses up no shape.
  if (buffer != nullptr) {
    if (const std::optional<zqtest::FrameShape> shape = shaping_->takeNext()) {
      applyShape(*shape, *buffer, frame);
    }
  }
  // Called after mutex_ is released, since a sink that lends the buffer again needs that lock.
  sink_->frameDone(nr, frame);
}

void ShapingSource::frameMissed(uint64_t frames) {
  // Frames missed during a stall are not reported. stalled_ is atomic because it is read here
  // without the gate.
  if (!stalled_) sink_->frameMissed(frames);
}

}  // namespace zq

namespace zqtest {
namespace {

std::shared_ptr<zq::FrameShaping> shapingOf(ZQHandle device) {
  // Checked first, so a wrong handle leaves no entry in the shaping map.
  if (!zq::DeviceRegistry::instance().byDevice(device)) {
    throw std::invalid_argument("handle " + std::to_string(device) + " is no device");
  }
  return zq::FrameShaping::forDevice(device);
}

}  // namespace

void shapeNextFrames(ZQHandle device, const std::vector<FrameShape>& frames) {
  shapingOf(device)->add(frames);
}

// Works without an open source too: the stall is stored and takes effect in attach().
void stallCamera(ZQHandle device, bool stalled) { shapingOf(device)->setStalled(stalled); }

}  // namespace zqtest
