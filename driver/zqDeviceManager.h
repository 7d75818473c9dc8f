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

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t ZQHandle;
typedef int32_t ZQResult;

#define ZQ_INVALID_HANDLE (-1)

/* Opaque image buffer descriptor handed out by bufferDescAlloc. */
typedef struct ZQImageBufferDesc ZQImageBufferDesc;

/* Caller-supplied allocator used by compGetStringParam: returns a buffer of
 * `size` bytes holding `source` truncated to size - 1 characters plus a zero.
 * The caller of compGetStringParam owns (and frees) the returned buffer. */
typedef char* (*ZQStringAllocator)(const char* source, size_t size);

/* ---- manager ---------------------------------------------------------- */
ZQResult managerInit(ZQHandle* manager);
ZQResult managerClose(void);
ZQResult managerGetDeviceCount(uint32_t* count);
/* searchMode 1: `pattern` is a serial number in which `wildcard` matches any
 * run of characters; `deviceNumber` picks the n-th match. Non-zero: no match. */
ZQResult managerGetDevice(ZQHandle* device, int32_t searchMode, const char* pattern,
                          uint32_t deviceNumber, char wildcard);

/* ---- devices ---------------------------------------------------------- */
ZQResult deviceOpen(ZQHandle device, ZQHandle* driver);
/* *driver is -1 while the device is not open. */
ZQResult deviceGetDriverHandle(ZQHandle device, ZQHandle* driver);
/* selector 1: int32 in-use flag (non-zero = opened by this or another process). */
ZQResult deviceGetInfo(ZQHandle device, int32_t selector, void* value, uint64_t* size);
ZQResult driverFindList(ZQHandle driver, const char* name, int32_t listType, int32_t reserved,
                        ZQHandle* list);
ZQResult driverAcquisitionStart(ZQHandle driver);
ZQResult driverAcquisitionStop(ZQHandle driver);

/* ---- requests --------------------------------------------------------- */
ZQResult requestSingle(ZQHandle driver, int32_t reserved1, int32_t reserved2);
ZQResult requestReset(ZQHandle driver, int32_t reserved1, int32_t reserved2);
/* Negative result when no request became ready within timeoutMs. */
ZQResult requestWaitFor(ZQHandle driver, int32_t timeoutMs, int32_t queue, int32_t* requestNr);
ZQResult requestUnlock(ZQHandle driver, int32_t requestNr);
ZQResult bufferDescAlloc(ZQImageBufferDesc** desc, int32_t bufferCount);
ZQResult bufferDescRelease(ZQImageBufferDesc** desc);

/* ---- errors ----------------------------------------------------------- */
/* With a null buffer, *size receives the bytes needed (including the zero). */
ZQResult errorGetLast(int32_t* code, char* buffer, uint64_t* size);
/* Constant, never-null text for every code. */
const char* errorCodeToText(int32_t code);

/* ---- components ------------------------------------------------------- */
/* mode 1: construction test, mode 2: validity test; 0 = passes. */
ZQResult compCheckHandle(ZQHandle component, int32_t mode);
ZQResult compGetChangedCounter(ZQHandle component, uint32_t* counter);
ZQResult compGetElementCount(ZQHandle component, uint32_t* count);
ZQResult compGetFlags(ZQHandle component, int32_t* flags);
ZQResult compGetType(ZQHandle component, int32_t* type);
ZQResult compGetParent(ZQHandle component, ZQHandle* parent);
ZQResult compGetFirstChild(ZQHandle component, ZQHandle* child);
ZQResult compGetNextSibling(ZQHandle component, ZQHandle* sibling);
/* kind 0: name, kind 3: value as text. */
ZQResult compGetStringParam(ZQHandle component, int32_t kind, char** text,
                            ZQStringAllocator allocator, int32_t reserved1, int32_t reserved2);
/* mode 0: by name, depth-first below base down to maxDepth levels;
 * mode 12: slash-separated path directly below base.
 * A missing component is success with *found = -1. */
ZQResult compFind(ZQHandle base, const char* nameOrPath, ZQHandle* found, int32_t mode,
                  int32_t maxDepth);

/* ---- properties ------------------------------------------------------- */
/* index >= 0: value index; -1: maximum; -2: minimum. */
ZQResult propReadInt(ZQHandle property, int32_t* value, int32_t index);
ZQResult propReadInt64(ZQHandle property, int64_t* value, int32_t index);
ZQResult propReadDouble(ZQHandle property, double* value, int32_t index);
ZQResult propReadPointer(ZQHandle property, void** value, int32_t index);
ZQResult propWriteInt(ZQHandle property, int32_t value, int32_t index);
/* Accepts a dictionary text or a number. */
ZQResult propWriteString(ZQHandle property, const char* value, int32_t index);
/* -2031 when *size is too small; *size then holds the bytes needed. */
ZQResult propReadString(ZQHandle property, char* buffer, uint64_t* size, const char* format,
                        int32_t index);
ZQResult propGetDictSize(ZQHandle property, uint32_t* size);
/* texts may be null (with maxTextLength 0) when only the values are wanted. */
ZQResult propGetIntDict(ZQHandle property, char** texts, int32_t maxTextLength, int32_t* values,
                        uint32_t count);
ZQResult propIsConstDefined(ZQHandle property, int32_t constant, int32_t* defined);

#ifdef __cplusplus
}
#endif

#endif /* ZQ_DEVICE_MANAGER_H */
