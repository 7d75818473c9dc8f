/*
 * Binds the transport-layer features of a device, such as its PTP, GigE Vision, Camera Link and
 * CoaXPress entries, to the members of one object. The constructor does all the work: it checks
 * the device, opens a locator on the named setting, moves the search base down to the GenICam tree
 * and hands one long list of members and names to bindMembers. Each step relies on the one before,
 * since the names are looked up below whatever base the locator has at that moment. Features the
 * device lacks are no error and leave their members unbound.
 */
#include "acquire/TransportLayerFeatures.h"

#include <stdexcept>

#include "acquire/Device.h"
#include "acquire/DeviceComponentLocator.h"
#include "acquire/MemberBinding.h"

namespace zqPALVIX {
namespace acquire {

namespace {

// Checked before anything is bound: the feature tree exists only in that layout.
Device* genICamDevice(Device* device) {
  // A null pointer has to be caught before the next line, which calls a method on the device. It
  // raises std::invalid_argument, as the Request constructor does, so callers can tell a wrong
  // argument from a failure reported by the driver.
  if (device == nullptr) throw std::invalid_argument("Transport-layer features need a device");
  // No result is tested here, so only an exception from this call can stop the construction.
  // Without the check, a device in another layout would get as far as the lookup of the GenICam
  // tree and fail there, if at all, with a less telling error.
  device->validateInterfaceLayout(TDeviceInterfaceLayout::GenICam);
  // Hands back the pointer it was given, so that both checks fit inside the argument list of the
  // locator's constructor. Ownership does not change.
  return device;
}

}  // namespace

// All feature members are default-constructed before this body runs, so the list below can refer
// to them and bindMembers fills them in place. A member without an entry in that list would stay
// unbound without any error, so a new feature needs both its declaration and its entry. If a step
// throws, the constructor fails as a whole and no partly bound object is left behind. Neither the
// device pointer nor the locator is stored by this body.
TransportLayerFeatures::TransportLayerFeatures(Device* device, const std::string& settingName) {
  // The argument is evaluated before the locator's constructor starts, so a null device or a wrong
  // layout raises before any lookup. settingName picks the list among the device's settings, and
  // the features bound below belong to that setting. The locator is a local object, needed only
  // while the members are being bound.
  DeviceComponentLocator locator(genICamDevice(device), TDriverListType::Setting, settingName);
  // Moves the base from the setting's own list to the tree below it, and has to come before
  // bindMembers, whose names are relative to this place. Names are passed on exactly as written:
  // where one ends in "@i", that ending belongs to the name although the member is spelled without
  // it. A third value in an entry is the fallback name. On a device that knows only "PtpClockId",
  // the lookup of "PtpClockID" finds nothing and the second one binds the member; where the first
  // succeeds, the second is not tried.
  locator.bindSearchBase(locator.searchBase(), "Camera/GenICam");
  // Some devices name the PTP clock identities "...Id" instead of "...ID".
  bindMembers(
      locator,
      {{PayloadSize, "PayloadSize"},
       {GenDCStreamingMode, "GenDCStreamingMode"},
       {GenDCStreamingStatus, "GenDCStreamingStatus"},
       {GenDCDescriptor, "GenDCDescriptor"},
       {GenDCFlowMappingTable, "GenDCFlowMappingTable"},
       {zqU3VPHYErrorCount, "zqU3VPHYErrorCount"},
       {zqU3VLNKErrorCount, "zqU3VLNKErrorCount"},
       {zqU3VEndpointSelector, "zqU3VEndpointSelector"},
       {zqU3VEndpointResetEventCount, "zqU3VEndpointResetEventCount"},
       {zqU3VEndpointRetryEventCount, "zqU3VEndpointRetryEventCount"},
       {zqU3VErrorCounterReset, "zqU3VErrorCounterReset@i"},
       {zqU3VSpreadSpectrumClockingSupportDisable, "zqU3VSpreadSpectrumClockingSupportDisable@i"},
       {DeviceTapGeometry, "DeviceTapGeometry"},
       {PtpEnable, "PtpEnable"},
       {PtpClockAccuracy, "PtpClockAccuracy"},
       {PtpDataSetLatch, "PtpDataSetLatch@i"},
       {PtpStatus, "PtpStatus"},
       {zqPtpTimescale, "zqPtpTimescale"},
       {zqCurrentUtcOffset, "zqCurrentUtcOffset"},
       {zqPtpClockMode, "zqPtpClockMode"},
       {PtpServoStatus, "PtpServoStatus"},
       {PtpOffsetFromMaster, "PtpOffsetFromMaster"},
       {PtpClockID, "PtpClockID", "PtpClockId"},
       {PtpParentClockID, "PtpParentClockID", "PtpParentClockId"},
       {PtpGrandmasterClockID, "PtpGrandmasterClockID"},
       {PtpMeanPropagationDelay, "PtpMeanPropagationDelay"},
       {GevVersionMajor, "GevVersionMajor"},
       {GevVersionMinor, "GevVersionMinor"},
       {GevDeviceModeIsBigEndian, "GevDeviceModeIsBigEndian"},
       {GevDeviceClass, "GevDeviceClass"},
       {GevDeviceModeCharacterSet, "GevDeviceModeCharacterSet"},
       {GevPhysicalLinkConfiguration, "GevPhysicalLinkConfiguration"},
       {GevCurrentPhysicalLinkConfiguration, "GevCurrentPhysicalLinkConfiguration"},
       {GevActiveLinkCount, "GevActiveLinkCount"},
       {GevSupportedOptionSelector, "GevSupportedOptionSelector"},
       {GevSupportedOption, "GevSupportedOption"},
       {GevInterfaceSelector, "GevInterfaceSelector"},
       {GevLinkSpeed, "GevLinkSpeed"},
       {GevMACAddress, "GevMACAddress"},
       {GevPAUSEFrameReception, "GevPAUSEFrameReception"},
       {GevPAUSEFrameTransmission, "GevPAUSEFrameTransmission"},
       {GevCurrentIPConfigurationLLA, "GevCurrentIPConfigurationLLA"},
       {GevCurrentIPConfigurationDHCP, "GevCurrentIPConfigurationDHCP"},
       {GevCurrentIPConfigurationPersistentIP, "GevCurrentIPConfigurationPersistentIP"},
       {GevCurrentIPAddress, "GevCurrentIPAddress"},
       {GevCurrentSubnetMask, "GevCurrentSubnetMask"},
       {GevCurrentDefaultGateway, "GevCurrentDefaultGateway"},
       {GevIPConfigurationStatus, "GevIPConfigurationStatus"},
       {GevFirstURL, "GevFirstURL"},
       {GevSecondURL, "GevSecondURL"},
       {GevNumberOfInterfaces, "GevNumberOfInterfaces"},
       {GevPersistentIPAddress, "GevPersistentIPAddress"},
       {GevPersistentSubnetMask, "GevPersistentSubnetMask"},
       {GevPersistentDefaultGateway, "GevPersistentDefaultGateway"},
       {GevMessageChannelCount, "GevMessageChannelCount"},
       {GevStreamChannelCount, "GevStreamChannelCount"},
       {GevHeartbeatTimeout, "GevHeartbeatTimeout"},
       {GevTimestampTickFrequency, "GevTimestampTickFrequency"},
       {GevTimestampControlLatch, "GevTimestampControlLatch@i"},
       {GevTimestampControlReset, "GevTimestampControlReset@i"},
       {GevTimestampValue, "GevTimestampValue"},
       {GevDiscoveryAckDelay, "GevDiscoveryAckDelay"},
       {GevIEEE1588, "GevIEEE1588"},
       {GevIEEE1588ClockAccuracy, "GevIEEE1588ClockAccuracy"},
       {GevIEEE1588Status, "GevIEEE1588Status"},
       {GevGVCPExtendedStatusCodesSelector, "GevGVCPExtendedStatusCodesSelector"},
       {GevGVCPExtendedStatusCodes, "GevGVCPExtendedStatusCodes"},
       {GevGVCPPendingAck, "GevGVCPPendingAck"},
       {GevGVCPHeartbeatDisable, "GevGVCPHeartbeatDisable"},
       {GevGVCPPendingTimeout, "GevGVCPPendingTimeout"},
       {GevPrimaryApplicationSwitchoverKey, "GevPrimaryApplicationSwitchoverKey"},
       {GevGVSPExtendedIDMode, "GevGVSPExtendedIDMode"},
       {GevCCP, "GevCCP"},
       {GevPrimaryApplicationSocket, "GevPrimaryApplicationSocket"},
       {GevPrimaryApplicationIPAddress, "GevPrimaryApplicationIPAddress"},
       {GevMCPHostPort, "GevMCPHostPort"},
       {GevMCDA, "GevMCDA"},
       {GevMCTT, "GevMCTT"},
       {GevMCRC, "GevMCRC"},
       {GevMCSP, "GevMCSP"},
       {GevStreamChannelSelector, "GevStreamChannelSelector"},
       {GevSCCFGPacketResendDestination, "GevSCCFGPacketResendDestination"},
       {GevSCCFGAllInTransmission, "GevSCCFGAllInTransmission"},
       {GevSCCFGUnconditionalStreaming, "GevSCCFGUnconditionalStreaming"},
       {GevSCCFGExtendedChunkData, "GevSCCFGExtendedChunkData"},
       {GevSCPDirection, "GevSCPDirection"},
       {GevSCPInterfaceIndex, "GevSCPInterfaceIndex"},
       {GevSCPHostPort, "GevSCPHostPort"},
       {GevSCPSFireTestPacket, "GevSCPSFireTestPacket"},
       {GevSCPSDoNotFragment, "GevSCPSDoNotFragment"},
       {GevSCPSBigEndian, "GevSCPSBigEndian"},
       {GevSCPSPacketSize, "GevSCPSPacketSize"},
       {GevSCPD, "GevSCPD"},
       {GevSCDA, "GevSCDA"},
       {GevSCSP, "GevSCSP"},
       {GevSCZoneCount, "GevSCZoneCount"},
       {GevSCZoneDirectionAll, "GevSCZoneDirectionAll"},
       {GevSCZoneConfigurationLock, "GevSCZoneConfigurationLock"},
       {aPAUSEMACCtrlFramesTransmitted, "aPAUSEMACCtrlFramesTransmitted"},
       {aPAUSEMACCtrlFramesReceived, "aPAUSEMACCtrlFramesReceived"},
       {ClConfiguration, "ClConfiguration"},
       {ClTimeSlotsCount, "ClTimeSlotsCount"},
       {CxpLinkConfigurationStatus, "CxpLinkConfigurationStatus"},
       {CxpLinkConfigurationPreferred, "CxpLinkConfigurationPreferred"},
       {CxpLinkConfiguration, "CxpLinkConfiguration"},
       {CxpLinkSharingEnable, "CxpLinkSharingEnable"},
       {CxpLinkSharingSubDeviceSelector, "CxpLinkSharingSubDeviceSelector"},
       {CxpLinkSharingSubDeviceType, "CxpLinkSharingSubDeviceType"},
       {CxpLinkSharingHorizontalStripeCount, "CxpLinkSharingHorizontalStripeCount"},
       {CxpLinkSharingVerticalStripeCount, "CxpLinkSharingVerticalStripeCount"},
       {CxpLinkSharingHorizontalOverlap, "CxpLinkSharingHorizontalOverlap"},
       {CxpLinkSharingVerticalOverlap, "CxpLinkSharingVerticalOverlap"},
       {CxpLinkSharingDuplicateStripe, "CxpLinkSharingDuplicateStripe"},
       {CxpConnectionSelector, "CxpConnectionSelector"},
       {CxpConnectionTestMode, "CxpConnectionTestMode"},
       {CxpConnectionTestErrorCount, "CxpConnectionTestErrorCount"},
       {CxpSendReceiveSelector, "CxpSendReceiveSelector"},
       {CxpConnectionTestPacketCount, "CxpConnectionTestPacketCount"},
       {CxpErrorCounterSelector, "CxpErrorCounterSelector"},
       {CxpErrorCounterReset, "CxpErrorCounterReset@i"},
       {CxpErrorCounterValue, "CxpErrorCounterValue"},
       {CxpErrorCounterStatus, "CxpErrorCounterStatus"},
       {CxpPoCxpAuto, "CxpPoCxpAuto@i"},
       {CxpPoCxpTurnOff, "CxpPoCxpTurnOff@i"},
       {CxpPoCxpTripReset, "CxpPoCxpTripReset@i"},
       {CxpPoCxpStatus, "CxpPoCxpStatus"},
       {CxpFirstLineTriggerWithFrameStart, "CxpFirstLineTriggerWithFrameStart"},
       {zqGevSCBWControl, "zqGevSCBWControl"},
       {zqGevSCBW, "zqGevSCBW"}});
}

}  // namespace acquire
}  // namespace zqPALVIX
