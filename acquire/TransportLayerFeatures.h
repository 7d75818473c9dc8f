// The GenICam features with which a device describes and controls its data
// transport: payload size and GenDC streaming, USB3 Vision link counters, PTP
// clock, GigE Vision transport registers, PAUSE counters, Camera Link and
// CoaXPress link features. Each member bears the feature name it is bound to
// (methods without their "@i" signature); a feature the device lacks leaves
// its member unbound, so users test isValid first. Destroying the group calls
// no driver operation.
#ifndef VARNHOLT_ACQUIRE_TRANSPORT_LAYER_FEATURES_H
#define VARNHOLT_ACQUIRE_TRANSPORT_LAYER_FEATURES_H

#include <string>

#include "acquire/Component.h"
#include "acquire/Enums.h"
#include "acquire/Property.h"

namespace zqPALVIX {
namespace acquire {

class Device;

class TransportLayerFeatures {
 public:
  // Binds the features of the GenICam tree "Camera/GenICam" of the device's
  // setting settingName, opening the device on demand. Throws EDeviceManager
  // (-2108) when the device runs another interface layout than GenICam,
  // std::invalid_argument for a null device and PalvixAcquireException when
  // opening, the setting, the path or a lookup fails. Main thread.
  explicit TransportLayerFeatures(Device* device, const std::string& settingName = "Base");

  // GenDC and payload
  EnumPropertyI64 PayloadSize;
  EnumPropertyI64 GenDCStreamingMode;
  EnumPropertyI64 GenDCStreamingStatus;
  PropertyS GenDCDescriptor;
  PropertyS GenDCFlowMappingTable;
  // USB3 Vision
  EnumPropertyI64 zqU3VPHYErrorCount;
  EnumPropertyI64 zqU3VLNKErrorCount;
  EnumPropertyI64 zqU3VEndpointSelector;
  EnumPropertyI64 zqU3VEndpointResetEventCount;
  EnumPropertyI64 zqU3VEndpointRetryEventCount;
  Method zqU3VErrorCounterReset;
  Method zqU3VSpreadSpectrumClockingSupportDisable;
  // Tap geometry
  EnumPropertyI64 DeviceTapGeometry;
  // PTP
  EnumPropertyI<TBoolean> PtpEnable;
  EnumPropertyI64 PtpClockAccuracy;
  Method PtpDataSetLatch;
  EnumPropertyI64 PtpStatus;
  EnumPropertyI64 zqPtpTimescale;
  EnumPropertyI64 zqCurrentUtcOffset;
  EnumPropertyI64 zqPtpClockMode;
  EnumPropertyI64 PtpServoStatus;
  EnumPropertyI64 PtpOffsetFromMaster;
  EnumPropertyI64 PtpClockID;
  EnumPropertyI64 PtpParentClockID;
  EnumPropertyI64 PtpGrandmasterClockID;
  EnumPropertyI64 PtpMeanPropagationDelay;
  // GigE Vision
  EnumPropertyI64 GevVersionMajor;
  EnumPropertyI64 GevVersionMinor;
  EnumPropertyI<TBoolean> GevDeviceModeIsBigEndian;
  EnumPropertyI64 GevDeviceClass;
  EnumPropertyI64 GevDeviceModeCharacterSet;
  EnumPropertyI64 GevPhysicalLinkConfiguration;
  EnumPropertyI64 GevCurrentPhysicalLinkConfiguration;
  EnumPropertyI64 GevActiveLinkCount;
  EnumPropertyI64 GevSupportedOptionSelector;
  EnumPropertyI<TBoolean> GevSupportedOption;
  EnumPropertyI64 GevInterfaceSelector;
  EnumPropertyI64 GevLinkSpeed;
  EnumPropertyI64 GevMACAddress;
  EnumPropertyI<TBoolean> GevPAUSEFrameReception;
  EnumPropertyI<TBoolean> GevPAUSEFrameTransmission;
  EnumPropertyI<TBoolean> GevCurrentIPConfigurationLLA;
  EnumPropertyI<TBoolean> GevCurrentIPConfigurationDHCP;
  EnumPropertyI<TBoolean> GevCurrentIPConfigurationPersistentIP;
  EnumPropertyI64 GevCurrentIPAddress;
  EnumPropertyI64 GevCurrentSubnetMask;
  EnumPropertyI64 GevCurrentDefaultGateway;
  EnumPropertyI64 GevIPConfigurationStatus;
  PropertyS GevFirstURL;
  PropertyS GevSecondURL;
  EnumPropertyI64 GevNumberOfInterfaces;
  EnumPropertyI64 GevPersistentIPAddress;
  EnumPropertyI64 GevPersistentSubnetMask;
  EnumPropertyI64 GevPersistentDefaultGateway;
  EnumPropertyI64 GevMessageChannelCount;
  EnumPropertyI64 GevStreamChannelCount;
  EnumPropertyI64 GevHeartbeatTimeout;
  EnumPropertyI64 GevTimestampTickFrequency;
  Method GevTimestampControlLatch;
  Method GevTimestampControlReset;
  EnumPropertyI64 GevTimestampValue;
  EnumPropertyI64 GevDiscoveryAckDelay;
  EnumPropertyI<TBoolean> GevIEEE1588;
  EnumPropertyI64 GevIEEE1588ClockAccuracy;
  EnumPropertyI64 GevIEEE1588Status;
  EnumPropertyI64 GevGVCPExtendedStatusCodesSelector;
  EnumPropertyI<TBoolean> GevGVCPExtendedStatusCodes;
  EnumPropertyI<TBoolean> GevGVCPPendingAck;
  EnumPropertyI<TBoolean> GevGVCPHeartbeatDisable;
  EnumPropertyI64 GevGVCPPendingTimeout;
  EnumPropertyI64 GevPrimaryApplicationSwitchoverKey;
  EnumPropertyI64 GevGVSPExtendedIDMode;
  EnumPropertyI64 GevCCP;
  EnumPropertyI64 GevPrimaryApplicationSocket;
  EnumPropertyI64 GevPrimaryApplicationIPAddress;
  EnumPropertyI64 GevMCPHostPort;
  EnumPropertyI64 GevMCDA;
  EnumPropertyI64 GevMCTT;
  EnumPropertyI64 GevMCRC;
  EnumPropertyI64 GevMCSP;
  EnumPropertyI64 GevStreamChannelSelector;
  EnumPropertyI<TBoolean> GevSCCFGPacketResendDestination;
  EnumPropertyI<TBoolean> GevSCCFGAllInTransmission;
  EnumPropertyI<TBoolean> GevSCCFGUnconditionalStreaming;
  EnumPropertyI<TBoolean> GevSCCFGExtendedChunkData;
  EnumPropertyI64 GevSCPDirection;
  EnumPropertyI64 GevSCPInterfaceIndex;
  EnumPropertyI64 GevSCPHostPort;
  EnumPropertyI<TBoolean> GevSCPSFireTestPacket;
  EnumPropertyI<TBoolean> GevSCPSDoNotFragment;
  EnumPropertyI<TBoolean> GevSCPSBigEndian;
  EnumPropertyI64 GevSCPSPacketSize;
  EnumPropertyI64 GevSCPD;
  EnumPropertyI64 GevSCDA;
  EnumPropertyI64 GevSCSP;
  EnumPropertyI64 GevSCZoneCount;
  EnumPropertyI64 GevSCZoneDirectionAll;
  EnumPropertyI<TBoolean> GevSCZoneConfigurationLock;
  // IEEE 802.3 PAUSE counters
  EnumPropertyI64 aPAUSEMACCtrlFramesTransmitted;
  EnumPropertyI64 aPAUSEMACCtrlFramesReceived;
  // Camera Link
  EnumPropertyI64 ClConfiguration;
  EnumPropertyI64 ClTimeSlotsCount;
  // CoaXPress
  EnumPropertyI64 CxpLinkConfigurationStatus;
  EnumPropertyI64 CxpLinkConfigurationPreferred;
  EnumPropertyI64 CxpLinkConfiguration;
  EnumPropertyI<TBoolean> CxpLinkSharingEnable;
  EnumPropertyI64 CxpLinkSharingSubDeviceSelector;
  EnumPropertyI64 CxpLinkSharingSubDeviceType;
  EnumPropertyI64 CxpLinkSharingHorizontalStripeCount;
  EnumPropertyI64 CxpLinkSharingVerticalStripeCount;
  EnumPropertyI64 CxpLinkSharingHorizontalOverlap;
  EnumPropertyI64 CxpLinkSharingVerticalOverlap;
  EnumPropertyI64 CxpLinkSharingDuplicateStripe;
  EnumPropertyI64 CxpConnectionSelector;
  EnumPropertyI64 CxpConnectionTestMode;
  EnumPropertyI64 CxpConnectionTestErrorCount;
  EnumPropertyI64 CxpSendReceiveSelector;
  EnumPropertyI64 CxpConnectionTestPacketCount;
  EnumPropertyI64 CxpErrorCounterSelector;
  Method CxpErrorCounterReset;
  EnumPropertyI64 CxpErrorCounterValue;
  EnumPropertyI64 CxpErrorCounterStatus;
  Method CxpPoCxpAuto;
  Method CxpPoCxpTurnOff;
  Method CxpPoCxpTripReset;
  EnumPropertyI64 CxpPoCxpStatus;
  EnumPropertyI<TBoolean> CxpFirstLineTriggerWithFrameStart;
  // Vendor-specific GigE Vision stream channel
  EnumPropertyI64 zqGevSCBWControl;
  EnumPropertyI64 zqGevSCBW;
};

}  // namespace acquire
}  // namespace zqPALVIX

#endif  // VARNHOLT_ACQUIRE_TRANSPORT_LAYER_FEATURES_H
