/*
 * Opens one Aravis camera, makes sure this process controls it, and hands it out as a shared
 * session that later accesses go through. Failures from Aravis become driver result codes plus a
 * last-error text. The camera pointer is guarded by one mutex and the listeners by another, while
 * the lost flag is atomic so that a loss can be noted without waiting for an access in progress. A
 * session goes from open to lost or closed and does not come back; using the camera again takes a
 * new session.
 */
#include "cameras/aravis/AravisSession.h"

#include <algorithm>

#include "core/LastError.h"

namespace zq {
namespace {

ZQResult codeOfGenICamError(int code) {
  switch (code) {
    case ARV_GC_ERROR_OUT_OF_RANGE:
    case ARV_GC_ERROR_ENUM_ENTRY_NOT_FOUND:
    case ARV_GC_ERROR_INVALID_SYNTAX:
    case ARV_GC_ERROR_EMPTY_ENUMERATION:
      return ZQ_ERR_INVALID_VALUE;
    case ARV_GC_ERROR_INVALID_LENGTH:
      return ZQ_ERR_VALUE_TOO_LARGE;
    case ARV_GC_ERROR_READ_ONLY:
      return ZQ_ERR_NO_WRITE_RIGHTS;
    case ARV_GC_ERROR_NODE_NOT_FOUND:
      return ZQ_ERR_COMPONENT_NOT_FOUND;
    default:
      return ZQ_ERR_CANT_ACCESS_DATA;
  }
}

// open() also uses this mapping to tell a busy camera from other failures, so moving a code into
// or out of the busy group changes what it returns.
ZQResult codeOfDeviceError(int code) {
  switch (code) {
    case ARV_DEVICE_ERROR_WRONG_FEATURE:
      return ZQ_ERR_INVALID_VALUE_TYPE;
    case ARV_DEVICE_ERROR_FEATURE_NOT_FOUND:
      return ZQ_ERR_COMPONENT_NOT_FOUND;
    case ARV_DEVICE_ERROR_NOT_FOUND:
      return ZQ_ERR_DEVICE_NOT_FOUND;
    case ARV_DEVICE_ERROR_NOT_CONTROLLER:
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_BUSY:
      return ZQ_ERR_DEVICE_BUSY;
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_ACCESS_DENIED:
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_WRITE_PROTECT:
      return ZQ_ERR_NO_WRITE_RIGHTS;
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_PARAMETER:
      return ZQ_ERR_INVALID_VALUE;
    default:
      return ZQ_ERR_CANT_ACCESS_DATA;
  }
}

}  // namespace

std::mutex& aravisSystemMutex() {
  // Allocated once and not deleted, so the lock stays valid for threads still running while static
  // objects are destroyed at exit.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

ZQResult failFromAravis(GError** error, const std::string& subject, ZQResult code) {
  if (error == nullptr || *error == nullptr) {
    return fail(code != ZQ_OK ? code : ZQ_ERR_CANT_ACCESS_DATA, subject + ": failed");
  }
  if (code == ZQ_OK) {
    if ((*error)->domain == ARV_GC_ERROR) {
      code = codeOfGenICamError((*error)->code);
    } else if ((*error)->domain == ARV_DEVICE_ERROR) {
      code = codeOfDeviceError((*error)->code);
    } else {
      code = ZQ_ERR_CANT_ACCESS_DATA;
    }
  }
  // The message belongs to the error, so it is copied before the error is freed.
  std::string text = subject + ": " + ((*error)->message != nullptr ? (*error)->message : "");
  g_clear_error(error);
  return fail(code, std::move(text));
}

AravisSession::AravisSession(ArvCamera* camera, std::string serial)
    : serial_(std::move(serial)), camera_(camera) {
  gigEVision_ = arv_camera_is_gv_device(camera) != FALSE;
}

ZQResult AravisSession::open(const std::string& deviceId, const std::string& serial,
                             std::shared_ptr<AravisSession>* session) {
  const std::string subject = "Opening the camera " + serial + " (" + deviceId + ")";
  GError* error = nullptr;
  ArvCamera* camera = nullptr;
  {
    std::lock_guard system(aravisSystemMutex());
    camera = arv_camera_new(deviceId.c_str(), &error);
  }
  if (camera == nullptr) {
    // Only busy keeps its own code here: ARV_DEVICE_ERROR_NOT_FOUND, for instance, is reported as
    // ZQ_ERR_DEVICE_OPEN_FAILED, not ZQ_ERR_DEVICE_NOT_FOUND.
    const bool busy = error != nullptr && error->domain == ARV_DEVICE_ERROR &&
                      codeOfDeviceError(error->code) == ZQ_ERR_DEVICE_BUSY;
    return failFromAravis(&error, subject, busy ? ZQ_ERR_DEVICE_BUSY : ZQ_ERR_DEVICE_OPEN_FAILED);
  }
  ArvDevice* device = arv_camera_get_device(camera);
  // Aravis opens a GigE Vision camera even when it cannot take control; such
  // a client may read, but every write and the stream would fail.
  if (ARV_IS_GV_DEVICE(device) && !arv_gv_device_is_controller(ARV_GV_DEVICE(device))) {
    // No session owns the camera yet, so this reference is dropped by hand.
    g_object_unref(camera);
    return fail(ZQ_ERR_DEVICE_BUSY, "Another application controls the camera " + serial +
                                        "; it can be opened once that application lets go");
  }
  // Off by default in Aravis: values outside the limits and writes to
  // read-only features would reach the camera.
  arv_camera_set_range_check_policy(camera, ARV_RANGE_CHECK_POLICY_ENABLE);
  arv_camera_set_access_check_policy(camera, ARV_ACCESS_CHECK_POLICY_ENABLE);
  std::shared_ptr<AravisSession> opened(new AravisSession(camera, serial));
  // Has to follow the shared_ptr's construction: until one owns the object, weak_from_this() is
  // empty and a loss would go unnoticed.
  opened->watchControl();
  *session = std::move(opened);
  return ZQ_OK;
}

AravisSession::~AravisSession() { close(); }

void AravisSession::watchControl() {
  // The closure owns a weak reference, freed by GLib once no emission runs.
  auto* self = new std::weak_ptr<AravisSession>(weak_from_this());
  controlLostHandler_ = g_signal_connect_data(
      arv_camera_get_device(camera_), "control-lost", G_CALLBACK(&AravisSession::controlLost), self,
      [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<AravisSession>*>(data); },
      GConnectFlags(0));
}

void AravisSession::controlLost(ArvDevice*, gpointer data) {
  const std::shared_ptr<AravisSession> session =
      static_cast<std::weak_ptr<AravisSession>*>(data)->lock();
  if (!session) return;
  // Set before the listeners run, because the frame source's loss thread checks lost() as soon as
  // it is woken.
  session->lost_ = true;
  session->notify(Event::Lost);
}

void AravisSession::close() {
  ArvCamera* camera = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Taking the lock waits for a running call to finish; later ones find null and fail. A second
    // close(), such as the destructor's, gets null and returns.
    std::swap(camera, camera_);
  }
  if (camera == nullptr) return;
  if (controlLostHandler_ != 0) {
    // The device is reached through the camera, so the handler goes before the reference does.
    g_signal_handler_disconnect(arv_camera_get_device(camera), controlLostHandler_);
  }
  g_object_unref(camera);
}

// Expects mutex_ to be held, as run() does. A camera both closed and lost is reported as closed.
ZQResult AravisSession::usable(const std::string& subject) const {
  if (camera_ == nullptr) {
    return fail(ZQ_ERR_INVALID_DRIVER_HANDLE, subject + ": the camera " + serial_ + " is closed");
  }
  if (lost_) {
    return fail(ZQ_ERR_CANT_ACCESS_DATA,
                subject + ": the camera " + serial_ + " no longer answers (connection lost)");
  }
  return ZQ_OK;
}

int AravisSession::addListener(Listener listener) {
  std::lock_guard lock(listenersMutex_);
  listeners_.emplace_back(nextListener_, std::move(listener));
  // Ids start at 1, which leaves 0 free to mean "not registered", as the frame source uses it.
  return nextListener_++;
}

void AravisSession::removeListener(int id) {
  std::lock_guard lock(listenersMutex_);
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [&](const auto& entry) { return entry.first == id; }),
                   listeners_.end());
}

void AravisSession::notify(Event event) {
  // Holding the lock during the calls is what makes removeListener() wait. A listener must
  // therefore not add or remove listeners itself: the mutex is not recursive and would deadlock.
  std::lock_guard lock(listenersMutex_);
  for (const auto& entry : listeners_) entry.second(event);
}

}  // namespace zq
