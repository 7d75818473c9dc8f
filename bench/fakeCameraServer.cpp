// Aravis' GigE Vision fake camera in a process of its own, so that a benchmark's CPU figures hold
// only the receiving side: fakeCameraServer SERIAL prints "READY" once the camera answers on lo
// and runs until its standard input ends. Exit status 1 when the camera cannot start.
#include <arv.h>

#include <cstdio>

int main(int argc, char** argv) {
  const char* serial = argc > 1 ? argv[1] : "BENCH01";
  ArvGvFakeCamera* camera = arv_gv_fake_camera_new_full("lo", serial, nullptr);
  if (camera == nullptr || !arv_gv_fake_camera_is_running(camera)) {
    std::fprintf(stderr, "fakeCameraServer: the fake camera %s does not run on lo\n", serial);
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
