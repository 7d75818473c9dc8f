/*
 * Holds one shared session between connect and disconnect and passes it to the feature table and
 * the frame source; both need a successful connect first and throw std::logic_error otherwise.
 */
#include "cameras/aravis/AravisCamera.h"

#include <stdexcept>

#include "cameras/aravis/AravisFeatures.h"
#include "cameras/aravis/AravisFrameSource.h"

namespace zq {

AravisCamera::AravisCamera(DeviceDescription description, std::string deviceId)
    : description_(std::move(description)), deviceId_(std::move(deviceId)) {}

ZQResult AravisCamera::connect() {
  return AravisSession::open(deviceId_, description_.serial, &session_);
}

void AravisCamera::disconnect() {
  // Closed explicitly, because other holders of the session may remain and dropping this pointer
  // alone would not end it.
  if (session_) session_->close();
  session_.reset();
}

void AravisCamera::buildFeatures(ZQHandle base) {
  if (!session_) throw std::logic_error("the camera " + description_.serial + " is not connected");
  buildAravisFeatures(base, session_);
}

std::unique_ptr<FrameSource> AravisCamera::openSource(ZQHandle, ZQHandle) {
  if (!session_) throw std::logic_error("the camera " + description_.serial + " is not connected");
  return std::make_unique<AravisFrameSource>(session_);
}

}  // namespace zq
