// Aravis' GigE Vision fake camera in a process of its own, for tests that kill that process to
// lose the camera: lostCameraServer SERIAL prints "READY" once the camera answers on lo and runs
// until its standard input ends or it is killed. Its description is Aravis' own plus an Off/On
// GenDCStreamingMode that changes nothing, so that varnholt goes on to capture its images.
// Exit status 1 when the camera cannot start.
#include <arv.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// In the fake camera's register space, which Aravis' description leaves unused there.
constexpr const char* kStreamingModeNodes = R"(
  <Enumeration Name="GenDCStreamingMode" NameSpace="Standard">
    <EnumEntry Name="Off" NameSpace="Standard"><Value>0</Value></EnumEntry>
    <EnumEntry Name="On" NameSpace="Standard"><Value>1</Value></EnumEntry>
    <pValue>GenDCStreamingModeRegister</pValue>
  </Enumeration>
  <IntReg Name="GenDCStreamingModeRegister" NameSpace="Custom">
    <Address>0x8000</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
)";

// The description with the streaming mode in a file of its own; empty when it cannot be made.
std::string writeDescription() {
  GBytes* bytes = g_resources_lookup_data("/org/aravis/arv-fake-camera.xml",
                                          G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string description(data, size);
  g_bytes_unref(bytes);
  const std::string end = "</RegisterDescription>";
  const size_t at = description.rfind(end);
  if (at == std::string::npos) return {};
  description.insert(at, kStreamingModeNodes);

  char path[] = "/tmp/lostCameraServer-XXXXXX.xml";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return {};
  const bool written =
      write(fd, description.data(), description.size()) == static_cast<ssize_t>(description.size());
  close(fd);
  if (!written) {
    unlink(path);
    return {};
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const char* serial = argc > 1 ? argv[1] : "LOST01";
  const std::string description = writeDescription();
  if (description.empty()) {
    std::fprintf(stderr, "lostCameraServer: cannot write the camera's description\n");
    return 1;
  }
  ArvGvFakeCamera* camera = arv_gv_fake_camera_new_full("lo", serial, description.c_str());
  // Read when the camera starts: the file is not needed after that, also when the process is
  // killed.
  unlink(description.c_str());
  if (camera == nullptr || !arv_gv_fake_camera_is_running(camera)) {
    std::fprintf(stderr, "lostCameraServer: the fake camera %s does not run on lo\n", serial);
    return 1;
  }
  std::puts("READY");
  std::fflush(stdout);
  // The camera runs on threads of its own; no main loop is needed.
  while (std::getchar() != EOF) {
  }
  g_object_unref(camera);
  return 0;
}
