#include "cameras/virtual/VirtualCamera.h"

#include "cameras/virtual/VirtualFrames.h"
#include "cameras/virtual/VirtualGenICamFeatures.h"

namespace zq {

namespace {

VirtualCameraSpec withRequestEntries(VirtualCameraSpec spec) {
  spec.requestEntries = entryShapeOf(spec.genDCComponents);
  return spec;
}

}  // namespace

VirtualCamera::VirtualCamera(VirtualCameraSpec spec)
    : VirtualCamera(spec, [components = spec.genDCComponents] {
        return std::make_unique<VirtualFrames>(components);
      }) {}

VirtualCamera::VirtualCamera(VirtualCameraSpec spec, VirtualFrameSource::WriterFactory frames)
    : spec_(withRequestEntries(std::move(spec))), frames_(std::move(frames)) {}

void VirtualCamera::buildFeatures(ZQHandle base) { buildVirtualGenICamFeatures(base, spec_); }

std::unique_ptr<FrameSource> VirtualCamera::openSource(ZQHandle, ZQHandle base) {
  return std::make_unique<VirtualFrameSource>(frames_, primaryImage(spec_), base);
}

std::vector<std::unique_ptr<Camera>> builtInCameras() {
  std::vector<std::unique_ptr<Camera>> cameras;
  for (VirtualCameraSpec& spec : builtInVirtualCameras()) {
    cameras.push_back(std::make_unique<VirtualCamera>(std::move(spec)));
  }
  return cameras;
}

}  // namespace zq
