/* zqDeviceManager: flat C interface of the device-driver library.
 *
 * Everything the library manages (manager, devices, driver lists, properties,
 * methods, requests) is a component in one tree, addressed by a signed 32-bit
 * handle; -1 means "no object". Every operation returns a signed 32-bit code,
 * 0 on success, and records a last-error text for the calling thread on
 * failure. All functions may be called from any thread at any time.
 */
#ifndef ZQ_DEVICE_MANAGER_H
#define ZQ_DEVICE_MANAGER_H

#include <stddef.h>
#include <stdint.h>

/* Marks the library's interface: built with hidden visibility, the library
 * exports these functions and nothing else. */
#if defined(__GNUC__)
#define ZQ_DEVICE_MANAGER_API __attribute__((visibility("default")))
#else
#define ZQ_DEVICE_MANAGER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t ZQHandle;
typedef int32_t ZQResult;

#define ZQ_INVALID_HANDLE (-1)

/* Result codes. -2000..-2038: component and property handling;
 * ZQ_ERR_DEVICE_MANAGER_FIRST..LAST: device manager. errorCodeToText names
 * each of them. */
#define ZQ_ERR_DEVICE_MANAGER_FIRST (-2100)
#define ZQ_ERR_DEVICE_MANAGER_LAST (-2147)
enum ZQResultCode {
  ZQ_OK = 0,
  ZQ_ERR_NOT_A_LIST = -2000,
  ZQ_ERR_NOT_A_PROPERTY = -2001,
  ZQ_ERR_NOT_A_METHOD = -2002,
  ZQ_ERR_NO_READ_RIGHTS = -2003,
  ZQ_ERR_NO_WRITE_RIGHTS = -2004,
  ZQ_ERR_NO_MODIFY_SIZE_RIGHTS = -2005,
  ZQ_ERR_INCOMPATIBLE_COMPONENTS = -2006,
  ZQ_ERR_UNSUPPORTED_PARAMETER = -2008,
  ZQ_ERR_SIZE_MISMATCH = -2009,
  ZQ_ERR_IMPLEMENTATION_MISSING = -2010,
  ZQ_ERR_INVALID_VALUE = -2012,
  ZQ_ERR_DICTIONARY_CORRUPTED = -2013,
  ZQ_ERR_VALUE_INDEX_OUT_OF_BOUNDS = -2014,
  ZQ_ERR_NO_DICTIONARY = -2015,
  ZQ_ERR_INVALID_VALUE_TYPE = -2016,
  ZQ_ERR_VALUE_TOO_LARGE = -2017,
  ZQ_ERR_VALUE_TOO_SMALL = -2018,
  ZQ_ERR_COMPONENT_NOT_FOUND = -2019,
  ZQ_ERR_INVALID_LIST_ID = -2020,
  ZQ_ERR_INVALID_HANDLE = -2021,
  ZQ_ERR_LIST_ENTRY_OCCUPIED = -2022,
  ZQ_ERR_CANT_ACCESS_DATA = -2025,
  ZQ_ERR_INVALID_METHOD = -2026,
  ZQ_ERR_INVALID_PARAMETER_LIST = -2027,
  ZQ_ERR_INVALID_INPUT_PARAMETER = -2029,
  ZQ_ERR_BUFFER_TOO_SMALL = -2031,
  ZQ_ERR_WRONG_PARAM_COUNT = -2032,
  ZQ_ERR_UNSUPPORTED_OPERATION = -2033,
  ZQ_ERR_CANT_SERIALIZE_DATA = -2034,
  ZQ_ERR_INVALID_FILE_CONTENT = -2035,
  ZQ_ERR_CANT_ALLOCATE_LIST = -2036,
  ZQ_ERR_CANT_REGISTER_COMPONENT = -2037,
  ZQ_ERR_VALIDATION_FAILED = -2038,
  ZQ_ERR_DEVICE_NOT_FOUND = -2100,
  ZQ_ERR_INVALID_DEVICE_HANDLE = -2101,
  ZQ_ERR_INVALID_DRIVER_HANDLE = -2102,
  ZQ_ERR_NOT_INITIALIZED = -2103,
  ZQ_ERR_DEVICE_BUSY = -2104,
  ZQ_ERR_DEVICE_OPEN_FAILED = -2105,
  ZQ_ERR_LIST_NOT_FOUND = -2106,
  ZQ_ERR_INTERFACE_LAYOUT = -2108,
  ZQ_ERR_REQUEST_QUEUE_FULL = -2110,
  ZQ_ERR_WAIT_TIMEOUT = -2111,
  ZQ_ERR_INVALID_REQUEST_NUMBER = -2112,
  ZQ_ERR_ACQUISITION_FAILED = -2113,
  ZQ_ERR_OUT_OF_MEMORY = -2114,
  ZQ_ERR_INTERNAL = -2115,
  ZQ_ERR_THREAD_RUNNING = -2146
};

/* Component types as compGetType reports them. Every property type has the
 * ZQ_TYPE_PROPERTY bit set; a list is ZQ_TYPE_LIST, a method ZQ_TYPE_METHOD. */
enum ZQComponentType {
  ZQ_TYPE_PROPERTY = 0x10000,
  ZQ_TYPE_PROPERTY_INT = 0x10001,
  ZQ_TYPE_PROPERTY_DOUBLE = 0x10002,
  ZQ_TYPE_PROPERTY_STRING = 0x10003,
  ZQ_TYPE_PROPERTY_POINTER = 0x10004,
  ZQ_TYPE_PROPERTY_INT64 = 0x10005,
  ZQ_TYPE_LIST = 0x20000,
  ZQ_TYPE_METHOD = 0x40000
};

/* Bits of compGetFlags. */
enum ZQComponentFlag { ZQ_FLAG_READABLE = 0x1, ZQ_FLAG_WRITABLE = 0x2 };

/* Kinds of compGetStringParam. */
enum ZQStringParam { ZQ_STRING_NAME = 0, ZQ_STRING_VALUE_TEXT = 3 };

/* Modes of compFind. */
enum ZQSearchMode { ZQ_SEARCH_BY_NAME = 0, ZQ_SEARCH_BY_PATH = 12 };

/* Modes of compCheckHandle. */
enum ZQHandleCheck { ZQ_CHECK_CONSTRUCTION = 1, ZQ_CHECK_VALIDITY = 2 };

/* Value indices of the limit constants (propRead*, propIsConstDefined). */
enum ZQValueLimit { ZQ_LIMIT_MAX = -1, ZQ_LIMIT_MIN = -2 };

/* List types of driverFindList. */
enum ZQListType {
  ZQ_LIST_SETTING = 0,
  ZQ_LIST_REQUEST = 1,
  ZQ_LIST_AUXILIARY = 2,
  ZQ_LIST_INFO = 3,
  ZQ_LIST_STATISTICS = 4,
  ZQ_LIST_SYSTEM_SETTINGS = 5
};

/* Search mode of managerGetDevice. */
enum ZQDeviceSearchMode { ZQ_DEVICE_BY_SERIAL = 1 };

/* Selectors of deviceGetInfo. */
enum ZQDeviceInfo { ZQ_INFO_IN_USE = 1 };

/* Opaque image buffer descriptor handed out by bufferDescAlloc. */
typedef struct ZQImageBufferDesc ZQImageBufferDesc;

/* Caller-supplied allocator used by compGetStringParam: returns a buffer of
 * `size` bytes holding `source` truncated to size - 1 characters plus a zero.
 * The caller of compGetStringParam owns (and frees) the returned buffer. */
typedef char* (*ZQStringAllocator)(const char* source, size_t size);

/* ---- manager ---------------------------------------------------------- */
ZQ_DEVICE_MANAGER_API ZQResult managerInit(ZQHandle* manager);
ZQ_DEVICE_MANAGER_API ZQResult managerClose(void);
ZQ_DEVICE_MANAGER_API ZQResult managerGetDeviceCount(uint32_t* count);
/* searchMode ZQ_DEVICE_BY_SERIAL: `pattern` is a serial number in which
 * `wildcard` matches any run of characters; `deviceNumber` picks the n-th
 * match. Non-zero: no match. */
ZQ_DEVICE_MANAGER_API ZQResult managerGetDevice(ZQHandle* device, int32_t searchMode,
                                                const char* pattern, uint32_t deviceNumber,
                                                char wildcard);

/* ---- devices ---------------------------------------------------------- */
ZQ_DEVICE_MANAGER_API ZQResult deviceOpen(ZQHandle device, ZQHandle* driver);
/* *driver is -1 while the device is not open. */
ZQ_DEVICE_MANAGER_API ZQResult deviceGetDriverHandle(ZQHandle device, ZQHandle* driver);
/* ZQ_INFO_IN_USE: int32 in-use flag (non-zero = opened by this or another process). */
ZQ_DEVICE_MANAGER_API ZQResult deviceGetInfo(ZQHandle device, int32_t selector, void* value,
                                             uint64_t* size);
ZQ_DEVICE_MANAGER_API ZQResult driverFindList(ZQHandle driver, const char* name, int32_t listType,
                                              int32_t reserved, ZQHandle* list);
ZQ_DEVICE_MANAGER_API ZQResult driverAcquisitionStart(ZQHandle driver);
ZQ_DEVICE_MANAGER_API ZQResult driverAcquisitionStop(ZQHandle driver);

/* ---- requests --------------------------------------------------------- */
ZQ_DEVICE_MANAGER_API ZQResult requestSingle(ZQHandle driver, int32_t reserved1, int32_t reserved2);
ZQ_DEVICE_MANAGER_API ZQResult requestReset(ZQHandle driver, int32_t reserved1, int32_t reserved2);
/* Negative result when no request became ready within timeoutMs. */
ZQ_DEVICE_MANAGER_API ZQResult requestWaitFor(ZQHandle driver, int32_t timeoutMs, int32_t queue,
                                              int32_t* requestNr);
ZQ_DEVICE_MANAGER_API ZQResult requestUnlock(ZQHandle driver, int32_t requestNr);
ZQ_DEVICE_MANAGER_API ZQResult bufferDescAlloc(ZQImageBufferDesc** desc, int32_t bufferCount);
ZQ_DEVICE_MANAGER_API ZQResult bufferDescRelease(ZQImageBufferDesc** desc);

/* ---- errors ----------------------------------------------------------- */
/* With a null buffer, *size receives the bytes needed (including the zero). */
ZQ_DEVICE_MANAGER_API ZQResult errorGetLast(int32_t* code, char* buffer, uint64_t* size);
/* Constant, never-null text for every code. */
ZQ_DEVICE_MANAGER_API const char* errorCodeToText(int32_t code);

/* ---- components ------------------------------------------------------- */
/* mode: a ZQHandleCheck; 0 = passes. */
ZQ_DEVICE_MANAGER_API ZQResult compCheckHandle(ZQHandle component, int32_t mode);
ZQ_DEVICE_MANAGER_API ZQResult compGetChangedCounter(ZQHandle component, uint32_t* counter);
ZQ_DEVICE_MANAGER_API ZQResult compGetElementCount(ZQHandle component, uint32_t* count);
ZQ_DEVICE_MANAGER_API ZQResult compGetFlags(ZQHandle component, int32_t* flags);
ZQ_DEVICE_MANAGER_API ZQResult compGetType(ZQHandle component, int32_t* type);
ZQ_DEVICE_MANAGER_API ZQResult compGetParent(ZQHandle component, ZQHandle* parent);
ZQ_DEVICE_MANAGER_API ZQResult compGetFirstChild(ZQHandle component, ZQHandle* child);
ZQ_DEVICE_MANAGER_API ZQResult compGetNextSibling(ZQHandle component, ZQHandle* sibling);
/* kind: a ZQStringParam. */
ZQ_DEVICE_MANAGER_API ZQResult compGetStringParam(ZQHandle component, int32_t kind, char** text,
                                                  ZQStringAllocator allocator, int32_t reserved1,
                                                  int32_t reserved2);
/* ZQ_SEARCH_BY_NAME: by name, depth-first below base down to maxDepth levels;
 * ZQ_SEARCH_BY_PATH: slash-separated path directly below base.
 * A missing component is success with *found = -1. */
ZQ_DEVICE_MANAGER_API ZQResult compFind(ZQHandle base, const char* nameOrPath, ZQHandle* found,
                                        int32_t mode, int32_t maxDepth);

/* ---- properties ------------------------------------------------------- */
/* index >= 0: value index; ZQ_LIMIT_MAX, ZQ_LIMIT_MIN: the limit constants. */
ZQ_DEVICE_MANAGER_API ZQResult propReadInt(ZQHandle property, int32_t* value, int32_t index);
ZQ_DEVICE_MANAGER_API ZQResult propReadInt64(ZQHandle property, int64_t* value, int32_t index);
ZQ_DEVICE_MANAGER_API ZQResult propReadDouble(ZQHandle property, double* value, int32_t index);
ZQ_DEVICE_MANAGER_API ZQResult propReadPointer(ZQHandle property, void** value, int32_t index);
ZQ_DEVICE_MANAGER_API ZQResult propWriteInt(ZQHandle property, int32_t value, int32_t index);
/* Accepts a dictionary text or a number. */
ZQ_DEVICE_MANAGER_API ZQResult propWriteString(ZQHandle property, const char* value, int32_t index);
/* ZQ_ERR_BUFFER_TOO_SMALL when *size is too small; *size then holds the bytes needed. */
ZQ_DEVICE_MANAGER_API ZQResult propReadString(ZQHandle property, char* buffer, uint64_t* size,
                                              const char* format, int32_t index);
ZQ_DEVICE_MANAGER_API ZQResult propGetDictSize(ZQHandle property, uint32_t* size);
/* texts may be null (with maxTextLength 0) when only the values are wanted. */
ZQ_DEVICE_MANAGER_API ZQResult propGetIntDict(ZQHandle property, char** texts,
                                              int32_t maxTextLength, int32_t* values,
                                              uint32_t count);
ZQ_DEVICE_MANAGER_API ZQResult propIsConstDefined(ZQHandle property, int32_t constant,
                                                  int32_t* defined);

#ifdef __cplusplus
}
#endif

#endif /* ZQ_DEVICE_MANAGER_H */
