/*
 * Describes a virtual camera's feature tree as lists of Feature values and has them created below
 * a setting. One helper per category returns its features with start values, write access, limits
 * and dictionaries, and buildVirtualGenICamFeatures puts the lists in place. The device's spec
 * decides the variable parts: the GenDC features, the transport's own list and the PTP list.
 * Nothing in the helpers reacts to a later write.
 */
#include "cameras/virtual/VirtualGenICamFeatures.h"

#include <algorithm>

#include "core/ComponentStore.h"
#include "core/FeatureBuilder.h"
#include "gendc/PixelFormat.h"

namespace zq {
namespace {

// The store's public writes refuse a number that is not in a property's dictionary, and take an
// entry's text in place of its number: "On" writes 1. A value left out of a dictionary can
// therefore not be set that way.
const Dictionary kOffOn = {{0, "Off"}, {1, "On"}};
const Dictionary kAcquisitionMode = {{0, "SingleFrame"}, {1, "MultiFrame"}, {2, "Continuous"}};
const Dictionary kPtpStatus = {{0, "Initializing"}, {1, "Faulty"},       {2, "Disabled"},
                               {3, "Listening"},    {4, "PreMaster"},    {5, "Master"},
                               {6, "Passive"},      {7, "Uncalibrated"}, {8, "Slave"}};
const Dictionary kPtpServoStatus = {{0, "Unknown"}, {1, "Locked"}};
const Dictionary kPtpClockAccuracy = {
    {0x21, "Within100ns"}, {0x22, "Within250ns"}, {0x23, "Within1us"}, {0xFE, "Unknown"}};
const Dictionary kTapGeometry = {{0, "Geometry_1X_1Y"}};
const Dictionary kEndpointSelector = {{0, "Control"}, {1, "Event"}, {2, "Stream"}};
const Dictionary kGevDeviceClass = {{0, "Transmitter"}, {1, "Receiver"}};
const Dictionary kGevCCP = {{0, "OpenAccess"}, {1, "ExclusiveAccess"}, {2, "ControlAccess"}};
const Dictionary kBandwidthControl = {{0, "Off"}, {1, "MaximumRate"}};

// A code missing from the format table still gets a name of its own, with the code in decimal: an
// unknown 7 would become "PixelFormat7".
std::string pixelFormatName(uint32_t code) {
  const PixelFormatInfo* format = pixelFormatByPfnc(code);
  return format != nullptr ? format->name : "PixelFormat" + std::to_string(code);
}

// The pixel formats the camera sends, its primary image's first.
Dictionary pixelFormats(const VirtualCameraSpec& device) {
  Dictionary dictionary;
  auto add = [&](uint32_t code) {
    const auto value = static_cast<int32_t>(code);
    // Several components may share a format; a repeat is dropped, so each number stands once, at
    // its first place.
    if (std::none_of(dictionary.begin(), dictionary.end(),
                     [&](const auto& e) { return e.first == value; })) {
      dictionary.push_back({value, pixelFormatName(code)});
    }
  };
  add(primaryImage(device).pixelFormat);
  for (const auto& component : device.genDCComponents) add(component.pixelFormat);
  return dictionary;
}

int64_t imageBytes(const ImageFormat& image) {
  // The cast comes first so that the product is formed in 64 bits: 1920 x 1080 at 2 bytes is
  // 4147200.
  return int64_t{image.width} * image.height * bytesPerPixel(image.pixelFormat);
}

// The tap geometry is writable, but its dictionary has one entry, so 0 is the one value a write
// can set.
std::vector<Feature> deviceControl(const VirtualCameraSpec& device) {
  return {
      Feature::text("DeviceVendorName", device.manufacturer),
      Feature::text("DeviceModelName", device.product),
      Feature::text("DeviceFamilyName", device.family),
      Feature::text("DeviceSerialNumber", device.serial),
      Feature::text("DeviceVersion", device.deviceVersion),
      Feature::text("DeviceUserID", "").writable(),
      Feature::int64("DeviceTapGeometry", 0).writable().withDictionary(kTapGeometry),
  };
}

// The primary image is taken as the full sensor: width and height can shrink to 8 and 1 but not
// grow past it. Both offset limits are 0, so an offset stays 0 even for a smaller image.
std::vector<Feature> imageFormatControl(const VirtualCameraSpec& device) {
  const ImageFormat image = primaryImage(device);
  const int64_t width = image.width, height = image.height;
  return {
      Feature::int64("SensorWidth", width),
      Feature::int64("SensorHeight", height),
      Feature::int64("Width", width).writable().withLimits(int64_t{8}, width),
      Feature::int64("Height", height).writable().withLimits(int64_t{1}, height),
      Feature::int64("OffsetX", 0).writable().withLimits(int64_t{0}, int64_t{0}),
      Feature::int64("OffsetY", 0).writable().withLimits(int64_t{0}, int64_t{0}),
      Feature::int64("PixelFormat", image.pixelFormat)
          .writable()
          .withDictionary(pixelFormats(device)),
  };
}

// Starts as a free-running camera: mode 2 is Continuous, at 30 frames a second. The exposure of
// 10000 us, which is 10 ms, fits into the frame period of about 33 ms; its limits are 10 us and 1
// s.
std::vector<Feature> acquisitionControl() {
  return {
      Feature::int64("AcquisitionMode", 2).writable().withDictionary(kAcquisitionMode),
      Feature::method("AcquisitionStart@i"),
      Feature::method("AcquisitionStop@i"),
      Feature::boolean("AcquisitionFrameRateEnable", true).writable(),
      Feature::real("AcquisitionFrameRate", 30.0)
          .writable()
          .withLimits(kLowestFrameRate, kHighestFrameRate),
      Feature::real("ExposureTime", 10000.0).writable().withLimits(10.0, 1e6),
  };
}

std::vector<Feature> genDCControl(const VirtualCameraSpec& device) {
  // Without components the features are left out altogether, so a search for GenDCStreamingMode
  // finds nothing on such a device.
  if (device.genDCComponents.empty()) return {};
  return {
      Feature::int64("GenDCStreamingMode", 0).writable().withDictionary(kOffOn),
      Feature::int64("GenDCStreamingStatus", 0).withDictionary(kOffOn),
      Feature::text("GenDCDescriptor", ""),
      Feature::text("GenDCFlowMappingTable", ""),
  };
}

std::vector<Feature> usb3Vision() {
  return {
      Feature::int64("zqU3VPHYErrorCount", 0),
      Feature::int64("zqU3VLNKErrorCount", 0),
      Feature::int64("zqU3VEndpointSelector", 2).writable().withDictionary(kEndpointSelector),
      Feature::int64("zqU3VEndpointResetEventCount", 0),
      Feature::int64("zqU3VEndpointRetryEventCount", 0),
      Feature::method("zqU3VErrorCounterReset@i"),
      Feature::method("zqU3VSpreadSpectrumClockingSupportDisable@i"),
  };
}

// Addresses are packed into a number with the first octet in the highest byte, as the subnet mask
// shows: 0xFFFFFF00 is 255.255.255.0. That literal is unsigned, so it widens to 4294967040 and not
// to a negative number.
std::vector<Feature> gigEVision() {
  const int64_t address = 0xC0A80A14;  // 192.168.10.20
  return {
      Feature::int64("GevVersionMajor", 2),
      Feature::int64("GevVersionMinor", 2),
      Feature::boolean("GevDeviceModeIsBigEndian", false),
      Feature::int64("GevDeviceClass", 0).withDictionary(kGevDeviceClass),
      Feature::int64("GevMACAddress", 0x0050C2A01234),
      Feature::boolean("GevCurrentIPConfigurationLLA", true),
      Feature::boolean("GevCurrentIPConfigurationDHCP", true).writable(),
      Feature::boolean("GevCurrentIPConfigurationPersistentIP", false).writable(),
      Feature::int64("GevCurrentIPAddress", address),
      Feature::int64("GevCurrentSubnetMask", 0xFFFFFF00),
      Feature::int64("GevCurrentDefaultGateway", 0xC0A80A01),
      Feature::text("GevFirstURL", "Local:virtual-camera.xml;0;0"),
      Feature::text("GevSecondURL", ""),
      Feature::int64("GevNumberOfInterfaces", 1),
      Feature::int64("GevMessageChannelCount", 1),
      Feature::int64("GevStreamChannelCount", 1),
      Feature::int64("GevHeartbeatTimeout", 3000)
          .writable()
          .withLimits(int64_t{500}, int64_t{60000}),
      Feature::int64("GevTimestampTickFrequency", 1000000000),
      Feature::method("GevTimestampControlLatch@i"),
      Feature::method("GevTimestampControlReset@i"),
      Feature::int64("GevTimestampValue", 0),
      Feature::boolean("GevGVCPPendingAck", true).writable(),
      Feature::boolean("GevGVCPHeartbeatDisable", false).writable(),
      Feature::int64("GevCCP", 1).writable().withDictionary(kGevCCP),
      Feature::int64("GevStreamChannelSelector", 0).writable().withLimits(int64_t{0}, int64_t{0}),
      Feature::int64("GevSCPInterfaceIndex", 0),
      Feature::int64("GevSCPHostPort", 0).writable(),
      Feature::boolean("GevSCPSDoNotFragment", true).writable(),
      Feature::boolean("GevSCPSBigEndian", false),
      Feature::int64("GevSCPSPacketSize", 1500).writable().withLimits(int64_t{576}, int64_t{9000}),
      Feature::int64("GevSCPD", 0).writable(),
      Feature::int64("GevSCDA", 0).writable(),
      Feature::int64("GevSCSP", 0),
      Feature::boolean("GevPAUSEFrameReception", true).writable(),
      Feature::boolean("GevPAUSEFrameTransmission", false).writable(),
      Feature::int64("aPAUSEMACCtrlFramesTransmitted", 0),
      Feature::int64("aPAUSEMACCtrlFramesReceived", 0),
      Feature::int64("zqGevSCBWControl", 0).writable().withDictionary(kBandwidthControl),
      Feature::int64("zqGevSCBW", 1000000)
          .writable()
          .withLimits(int64_t{1000}, int64_t{1000000000}),
  };
}

// The start values agree with PtpEnable being false: status 2 is Disabled, servo status 0 and
// accuracy 0xFE are Unknown.
std::vector<Feature> ptpControl(const VirtualCameraSpec& device) {
  // A device naming its clock "PtpClockId" names the parent clock alike.
  const bool lowerCaseId = device.ptpClockIdName == "PtpClockId";
  // The clock id is the MAC address in gigEVision() with FFFE put in its middle: 0050C2 and A01234
  // give 0050C2FFFEA01234. A change to one calls for the same change to the other.
  return {
      Feature::boolean("PtpEnable", false).writable(),
      Feature::int64("PtpClockAccuracy", 0xFE).withDictionary(kPtpClockAccuracy),
      Feature::method("PtpDataSetLatch@i"),
      Feature::int64("PtpStatus", 2).withDictionary(kPtpStatus),
      Feature::int64("PtpServoStatus", 0).withDictionary(kPtpServoStatus),
      Feature::int64("PtpOffsetFromMaster", 0),
      Feature::int64(device.ptpClockIdName, 0x0050C2FFFEA01234),
      Feature::int64(lowerCaseId ? "PtpParentClockId" : "PtpParentClockID", 0),
      Feature::int64("PtpGrandmasterClockID", 0),
      Feature::int64("PtpMeanPropagationDelay", 0),
  };
}

}  // namespace

// Lists are created from the top down, since each needs its parent's handle. When a call throws,
// the lists made so far stay below `setting`.
void buildVirtualGenICamFeatures(ZQHandle setting, const VirtualCameraSpec& device) {
  ComponentStore& store = ComponentStore::instance();
  const ZQHandle genICam = store.createList(store.createList(setting, "Camera"), "GenICam");
  addList(genICam, "DeviceControl", deviceControl(device));
  addList(genICam, "ImageFormatControl", imageFormatControl(device));
  addList(genICam, "AcquisitionControl", acquisitionControl());
  // PayloadSize starts as the plain image's size because GenDC streaming starts Off.
  std::vector<Feature> transport = {
      Feature::int64("PayloadSize", imageBytes(primaryImage(device)))};
  for (Feature& feature : genDCControl(device)) transport.push_back(std::move(feature));
  const ZQHandle transportLayer = addList(genICam, "TransportLayerControl", transport);
  // Any transport other than GigEVision gets the USB3 Vision list.
  if (device.transport == Transport::GigEVision) {
    addList(transportLayer, "GigEVision", gigEVision());
  } else {
    addList(transportLayer, "USB3Vision", usb3Vision());
  }
  // An empty clock name means a device without PTP, which then has no PtpControl list.
  if (!device.ptpClockIdName.empty()) addList(transportLayer, "PtpControl", ptpControl(device));
}

}  // namespace zq
