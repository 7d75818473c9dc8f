// Enumerations of the object layer. Every value crosses the driver interface as
// a signed 32-bit integer. The codes of the interface itself are the ones
// zqDeviceManager.h publishes; the driver defines the values of the
// device-model enumerations through translation dictionaries, so only the
// values this system compares against are named here.
#ifndef VARNHOLT_ACQUIRE_ENUMS_H
#define VARNHOLT_ACQUIRE_ENUMS_H

#include <zqDeviceManager.h>

#include <cstdint>
#include <type_traits>

namespace zqPALVIX {
namespace acquire {

// The integer an enumerator stands for. Never throws; any thread.
template <typename E>
constexpr std::underlying_type_t<E> toUnderlying(E value) noexcept {
  return static_cast<std::underlying_type_t<E>>(value);
}

// Component type values as Component::type() reports them. Property and List
// are bits; the other values are whole type codes.
enum class TComponentKind : int32_t {
  Property = ZQ_TYPE_PROPERTY,
  PropertyInt = ZQ_TYPE_PROPERTY_INT,
  PropertyFloat = ZQ_TYPE_PROPERTY_DOUBLE,
  PropertyInt64 = ZQ_TYPE_PROPERTY_INT64,
  List = ZQ_TYPE_LIST,
};

// Bits of Component::flags(); no other bit is interpreted.
enum class TComponentFlag : int32_t {
  Writable = ZQ_FLAG_WRITABLE,
};

// Kinds for ComponentAccess::compGetStringParam.
enum class TComponentStringParam : int32_t {
  Name = ZQ_STRING_NAME,
  ValueText = ZQ_STRING_VALUE_TEXT,
};

// Negative value indices that address a property's limit constants.
enum class TValueLimitIndex : int32_t {
  Max = ZQ_LIMIT_MAX,
  Min = ZQ_LIMIT_MIN,
};

// Name of T as it appears in the error origins of EnumPropertyI<T>. Every
// type used with EnumPropertyI needs a specialisation; a missing one stops the
// build there.
template <typename T>
inline constexpr const char* enumPropertyTypeName = nullptr;

template <>
inline constexpr const char* enumPropertyTypeName<int> = "int";

// Gives the enumeration Name of this namespace its origin name
// "enum zqPALVIX::acquire::Name". Use inside namespace zqPALVIX::acquire.
#define ZQ_ACQUIRE_ENUM_PROPERTY_NAME(Name) \
  template <>                               \
  inline constexpr const char* enumPropertyTypeName<Name> = "enum zqPALVIX::acquire::" #Name;

// Values the system names; the driver's dictionaries hold the rest.
enum class TAcquisitionStartStopBehaviour : int32_t {
  DriverControlled = 0,
  ApplicationControlled = 1
};
enum class TBoolean : int32_t { False = 0, True = 1 };
enum class TDeviceInterfaceLayout : int32_t { DeviceSpecific = 1, GenICam = 2 };
enum class TPayloadType : int32_t { GenDC = 11 };
enum class TRequestResult : int32_t { Ok = 0 };

// Enumerations whose values are entirely the driver's.
enum class TAcquisitionMode : int32_t {};
enum class TBayerMosaicParity : int32_t {};
enum class TCameraOutput : int32_t {};
enum class TDeviceAccessMode : int32_t {};
enum class TDeviceAutoNegotiatePacketSizeMode : int32_t {};
enum class TDeviceCapability : int32_t {};
enum class TDeviceClass : int32_t {};
enum class TDeviceLoadSettings : int32_t {};
enum class TDeviceState : int32_t {};
enum class THWUpdateResult : int32_t {};
enum class TImageBufferPixelFormat : int32_t {};
enum class TImageProcessingMode : int32_t {};
enum class TImageProcessingOptimization : int32_t {};
enum class TRequestImageMemoryMode : int32_t {};
enum class TRequestState : int32_t {};
enum class TUserDataReconnectBehaviour : int32_t {};

ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TAcquisitionMode)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TAcquisitionStartStopBehaviour)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TBayerMosaicParity)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TBoolean)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TCameraOutput)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TDeviceAccessMode)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TDeviceAutoNegotiatePacketSizeMode)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TDeviceCapability)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TDeviceClass)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TDeviceInterfaceLayout)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TDeviceLoadSettings)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TDeviceState)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(THWUpdateResult)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TImageBufferPixelFormat)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TImageProcessingMode)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TImageProcessingOptimization)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TPayloadType)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TRequestImageMemoryMode)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TRequestResult)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TRequestState)
ZQ_ACQUIRE_ENUM_PROPERTY_NAME(TUserDataReconnectBehaviour)

}  // namespace acquire
}  // namespace zqPALVIX

#endif  // VARNHOLT_ACQUIRE_ENUMS_H
