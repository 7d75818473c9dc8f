// The simulated camera through Aravis' own API, which needs nothing of the driver: it is found as
// a USB3 Vision device, its GenICam description loads, its plain images arrive whole through
// arv_stream in each USB mode the installed Aravis can run, and unplugged it is lost to Aravis as
// a device is.
#include <arv.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Frames.h"
#include "StandIn.h"

namespace {

struct Mode {
  const char* name;
  ArvUvUsbMode mode;
};

// The Aravis version is tested when this is compiled, so the list is fixed in the binary. It is
// never empty, because the synchronous mode is always in it.
std::vector<Mode> usableModes() {
  std::vector<Mode> modes = {{"synchronous", ARV_UV_USB_MODE_SYNC}};
  // Before 0.8.29 Aravis' asynchronous mode completes no buffer.
#if ARAVIS_CHECK_VERSION(0, 8, 29)
  modes.push_back({"asynchronous", ARV_UV_USB_MODE_ASYNC});
#endif
  return modes;
}

// The stand-in reads its environment once, at the first libusb call of the process.
class StandInEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // googletest runs this before the SetUp of the first test, so the variables are in place
    // before a test asks Aravis for the camera. The final 1 replaces a value inherited from the
    // shell.
    setenv("U3V_STANDIN_GENICAM", "plain", 1);
    setenv("U3V_STANDIN_UNPLUG", unplugFile().c_str(), 1);
  }
  // The path has to stay the same for the whole run, since the environment hands it over once and
  // the unplug test later uses it both to unplug and to plug in again.
  static std::string unplugFile() { return folder_.path() + "/unplugged"; }

 private:
  static inline u3v_test::TemporaryFolder folder_;
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. googletest owns the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StandInEnvironment);

class Usb3VisionThroughAravis : public ::testing::Test {
 protected:
  void SetUp() override {
    deviceId_ = u3v_test::aravisDeviceId();
    // A fatal failure in SetUp skips the test body, so no test runs with an empty id.
    ASSERT_FALSE(deviceId_.empty()) << "the simulated camera is not listed";
  }
  std::string deviceId_;
};

TEST_F(Usb3VisionThroughAravis, ListedWithItsIdentityAndItsDescriptionLoads) {
  GError* error = nullptr;
  ArvCamera* camera = arv_camera_new(deviceId_.c_str(), &error);
  ASSERT_NE(camera, nullptr) << (error != nullptr ? error->message : "");
  EXPECT_TRUE(arv_camera_is_uv_device(camera));
  EXPECT_STREQ(arv_camera_get_vendor_name(camera, nullptr), u3v_standin::kManufacturer);
  EXPECT_STREQ(arv_camera_get_model_name(camera, nullptr), u3v_standin::kModel);
  EXPECT_EQ(arv_camera_get_integer(camera, "Width", nullptr), 640);
  // Mono 8 takes one byte a pixel: 640 * 480 = 307,200 bytes, and 153,600 once the width is 320.
  EXPECT_EQ(arv_camera_get_payload(camera, nullptr), 640 * 480);
  // The plain description has no GenDC features.
  EXPECT_FALSE(arv_camera_is_feature_available(camera, "GenDCStreamingMode", nullptr));
  // Writes reach the camera and change what it sends.
  arv_camera_set_integer(camera, "Width", 320, &error);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(arv_camera_get_payload(camera, nullptr), 320 * 480);
  arv_camera_set_integer(camera, "Width", 640, nullptr);  // as the next test expects it
  g_clear_error(&error);
  g_object_unref(camera);
}

TEST_F(Usb3VisionThroughAravis, PlainImagesArriveWholeInEveryUsbMode) {
  // One set of pixels serves for all frames, so the comparison holds only while the camera sends
  // the same picture each time.
  const u3v_standin::FrameMaker expected({}, false);
  for (const Mode& mode : usableModes()) {
    SCOPED_TRACE(mode.name);
    GError* error = nullptr;
    ArvCamera* camera = arv_camera_new(deviceId_.c_str(), &error);
    ASSERT_NE(camera, nullptr) << (error != nullptr ? error->message : "");
    // The mode must be set before the stream is created, because the stream takes it over from the
    // device at that moment.
    arv_uv_device_set_usb_mode(ARV_UV_DEVICE(arv_camera_get_device(camera)), mode.mode);
    arv_camera_set_frame_rate(camera, 200, nullptr);
    const size_t payload = arv_camera_get_payload(camera, nullptr);
    ArvStream* stream = arv_camera_create_stream(camera, nullptr, nullptr, &error);
    ASSERT_NE(stream, nullptr) << (error != nullptr ? error->message : "");
    // The stream owns the buffers pushed to it. They are queued before acquisition starts, so that
    // the first frame already has a place to go.
    for (int i = 0; i < 4; ++i) arv_stream_push_buffer(stream, arv_buffer_new(payload, nullptr));
    arv_camera_start_acquisition(camera, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    guint64 lastId = 0;
    for (int frame = 0; frame < 20; ++frame) {
      ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, 2000000);
      ASSERT_NE(buffer, nullptr) << "no frame within 2 s";
      EXPECT_EQ(arv_buffer_get_status(buffer), ARV_BUFFER_STATUS_SUCCESS);
      EXPECT_EQ(arv_buffer_get_payload_type(buffer), ARV_BUFFER_PAYLOAD_TYPE_IMAGE);
      EXPECT_EQ(arv_buffer_get_image_width(buffer), 640);
      EXPECT_EQ(arv_buffer_get_image_height(buffer), 480);
      EXPECT_EQ(arv_buffer_get_image_pixel_format(buffer), ARV_PIXEL_FORMAT_MONO_8);
      // Ids must rise but may skip: 5 after 3 passes. Starting from 0, the first id must be at
      // least 1.
      EXPECT_GT(arv_buffer_get_frame_id(buffer), lastId);
      lastId = arv_buffer_get_frame_id(buffer);
      size_t size = 0;
      const void* data = arv_buffer_get_data(buffer, &size);
      // Fatal, because the memcmp below would read past the end of the shorter block if the sizes
      // differed.
      ASSERT_EQ(size, expected.pixels().size());
      EXPECT_EQ(std::memcmp(data, expected.pixels().data(), size), 0);
      // Popping made the buffer ours. Unless it goes back, the four buffers are used up after four
      // frames and the fifth pop times out.
      arv_stream_push_buffer(stream, buffer);
    }
    arv_camera_stop_acquisition(camera, nullptr);
    g_object_unref(stream);
    g_object_unref(camera);
  }
}

TEST_F(Usb3VisionThroughAravis, UnpluggedDuringStreamingTheDeviceIsLostAndLeavesTheList) {
  for (const Mode& mode : usableModes()) {
    SCOPED_TRACE(mode.name);
    GError* error = nullptr;
    // The id is looked up again for each mode, as the camera left the list and came back in the
    // one before.
    ArvCamera* camera = arv_camera_new(u3v_test::aravisDeviceId().c_str(), &error);
    ASSERT_NE(camera, nullptr) << (error != nullptr ? error->message : "");
    ArvDevice* device = arv_camera_get_device(camera);
    arv_uv_device_set_usb_mode(ARV_UV_DEVICE(device), mode.mode);
    // Atomic because the signal may come from a thread of Aravis while this one polls. It must
    // outlive the device, which is released before the loop body ends.
    std::atomic<bool> lost{false};
    // The plus sign turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast; the flag therefore travels as user data.
    g_signal_connect(device, "control-lost", G_CALLBACK(+[](ArvDevice*, gpointer flag) {
                       static_cast<std::atomic<bool>*>(flag)->store(true);
                     }),
                     &lost);
    ArvStream* stream = arv_camera_create_stream(camera, nullptr, nullptr, &error);
    ASSERT_NE(stream, nullptr);
    const size_t payload = arv_camera_get_payload(camera, nullptr);
    for (int i = 0; i < 4; ++i) arv_stream_push_buffer(stream, arv_buffer_new(payload, nullptr));
    arv_camera_start_acquisition(camera, nullptr);
    // One good frame proves that streaming is under way before the unplug.
    ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, 2000000);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(arv_buffer_get_status(buffer), ARV_BUFFER_STATUS_SUCCESS);
    arv_stream_push_buffer(stream, buffer);

    u3v_test::unplug(StandInEnvironment::unplugFile());
    // At most 300 waits of 10 ms, which is 3 s, cut short as soon as the signal has come.
    for (int i = 0; i < 300 && !lost; ++i) g_usleep(10000);
    EXPECT_TRUE(lost) << "no control-lost signal 3 s after the unplug";
    EXPECT_EQ(u3v_test::aravisDeviceId(), "") << "still listed";
    // Every later call fails at once.
    arv_camera_get_integer(camera, "Width", &error);
    EXPECT_NE(error, nullptr);
    g_clear_error(&error);
    g_object_unref(stream);
    g_object_unref(camera);
    // Plugged in again, for the next mode or test.
    std::filesystem::remove(StandInEnvironment::unplugFile());
    // Waits up to 1 s for the camera to be listed again, since the next mode or test looks it up
    // straight away.
    for (int i = 0; i < 100 && u3v_test::aravisDeviceId().empty(); ++i) g_usleep(10000);
  }
}

}  // namespace
