/*
 * Keeps one FrameShaping per device handle in a process-wide map, where the test-control functions
 * at the end and the device's camera meet. Shapes queue up in order and takeNext hands each out
 * once; a stall is passed straight to the listener. The map and each shaping have separate locks.
 */
#include "FrameShaping.h"

#include <map>
#include <stdexcept>

#include "DeviceRegistry.h"

namespace zq {
namespace {

struct Shapings {
  std::mutex mutex;
  std::map<ZQHandle, std::shared_ptr<FrameShaping>> byDevice;
};

Shapings& shapings() {
  // Never freed, so threads still running at exit find a valid map.
  static Shapings* all = new Shapings;
  return *all;
}

}  // namespace

std::shared_ptr<FrameShaping> FrameShaping::forDevice(ZQHandle device) {
  Shapings& all = shapings();
  std::lock_guard lock(all.mutex);
  // A new handle gets an empty entry that is filled under the same lock, so two first callers
  // share one object.
  std::shared_ptr<FrameShaping>& shaping = all.byDevice[device];
  if (!shaping) shaping = std::make_shared<FrameShaping>();
  return shaping;
}

void FrameShaping::drop(ZQHandle device) {
  Shapings& all = shapings();
  std::lock_guard lock(all.mutex);
  // Whoever still holds the shared pointer keeps the old object; the next forDevice starts afresh
  // with nothing queued.
  all.byDevice.erase(device);
}

void FrameShaping::add(const std::vector<zqtest::FrameShape>& frames) {
  std::lock_guard lock(mutex_);
  pending_.insert(pending_.end(), frames.begin(), frames.end());
}

std::optional<zqtest::FrameShape> FrameShaping::takeNext() {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return std::nullopt;
  std::optional<zqtest::FrameShape> next(std::move(pending_.front()));
  pending_.pop_front();
  return next;
}

void FrameShaping::setStalled(bool stalled) {
  std::lock_guard lock(mutex_);
  stalled_ = stalled;
  if (listener_) listener_(stalled);
}

void FrameShaping::listen(StallListener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
  // Setting and telling happen under one lock, so no stall change can slip in between.
  if (listener_) listener_(stalled_);
}

}  // namespace zq

namespace zqtest {
namespace {

std::shared_ptr<zq::FrameShaping> shapingOf(ZQHandle device) {
  // Checked first because forDevice would create an entry for any handle, even a mistyped one.
  if (!zq::DeviceRegistry::instance().byDevice(device)) {
    throw std::invalid_argument("handle " + std::to_string(device) + " is no device");
  }
  return zq::FrameShaping::forDevice(device);
}

}  // namespace

void shapeNextFrames(ZQHandle device, const std::vector<FrameShape>& frames) {
  shapingOf(device)->add(frames);
}

void stallCamera(ZQHandle device, bool stalled) { shapingOf(device)->setStalled(stalled); }

}  // namespace zqtest
