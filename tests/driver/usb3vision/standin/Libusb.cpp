// The libusb-1.0 functions Aravis imports, served by one simulated USB3 Vision camera (Device)
// instead of the machine's USB. Built as a library of libusb's soname that the tests put first on
// the library path. Transfers behave as on a device: bulk IN transfers wait for data until their
// time-out, a host transfer ends at the end of a device transfer or when its buffer is full, and
// one that cannot hold a packet overflows; completions of asynchronous transfers and hotplug
// events are delivered inside libusb_handle_events_timeout. A device thread makes the frames at
// the camera's frame rate and copies them into the host's transfers, as the device's DMA would;
// its CPU time is the camera's (varnholt_usb_standin_cpu_ns).
//
// U3V_STANDIN_UNPLUG=<file>: the camera is unplugged once that file exists, and plugged in again
// (as after a power cycle) once it is gone; handles opened before stay dead.
// U3V_STANDIN_CLAIM_DIR=<folder>: claiming the camera's interfaces takes a lock file there, so
// that a second process finds them busy.
#include <fcntl.h>
#include <libusb-1.0/libusb.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Device.h"

using Clock = std::chrono::steady_clock;

// Lives inside its context, so a pointer to it is valid only until libusb_exit deletes that
// context.
struct libusb_device {
  libusb_context* context;
};

struct libusb_device_handle {
  libusb_device* device;
  unsigned plugging;  // the camera's plugging it was opened on
};

struct libusb_context {
  libusb_device device{this};
  struct Hotplug {
    libusb_hotplug_callback_handle handle;
    int events;
    libusb_hotplug_callback_fn callback;
    void* userData;
  };
  std::vector<Hotplug> hotplugs;
  // Ended asynchronous transfers whose callbacks have not run yet: complete() appends under the
  // lock, libusb_handle_events_timeout takes them out.
  std::deque<libusb_transfer*> finished;
  // Holds handles rather than pointers into hotplugs, because a registration may be gone by the
  // time its event is delivered.
  std::deque<libusb_hotplug_callback_handle> departures;
  std::condition_variable wake;
};

namespace {

constexpr unsigned char kControlOut = 0x01;
constexpr unsigned char kControlIn = 0x81;
constexpr unsigned char kStreamIn = 0x82;
constexpr int kMaxPacket = 1024;
// Frames the camera holds for a host that does not read; it drops the next ones.
constexpr size_t kHeldFrames = 4;
constexpr auto kUnplugPoll = std::chrono::milliseconds(5);

// A host transfer waiting for the device: asynchronous (`transfer`) or one of
// libusb_bulk_transfer's.
struct Pending {
  // Null marks a synchronous transfer, whose Pending lives on the stack of libusb_bulk_transfer.
  // Otherwise the Pending is on the heap and complete() deletes it.
  libusb_transfer* transfer = nullptr;
  libusb_context* context = nullptr;
  unsigned char* buffer = nullptr;
  int length = 0;
  int actual = 0;
  // Empty when the host set no time limit.
  std::optional<Clock::time_point> deadline;
  bool done = false;
  libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
};

// A device transfer on its way to the host; `taken` counts the bytes already used up, including
// those lost in an overflow, so several host transfers can share one device transfer.
struct QueuedTransfer {
  u3v_standin::DeviceTransfer bytes;
  size_t taken = 0;
  bool endsFrame = false;
};

// Everything the host's threads and the device thread share. The mutex guards the camera, the
// queues, the claims and the contexts' lists; the two paths are set in the constructor and not
// changed afterwards.
struct State {
  std::mutex mutex;
  std::condition_variable deviceWake;
  std::condition_variable syncDone;
  u3v_standin::Device device;
  bool unplugged = false;
  // Goes up by one at each replugging; a handle with another number is dead.
  unsigned plugging = 0;
  std::string unplugFile;
  std::string claimDir;
  libusb_context* defaultContext = nullptr;
  std::vector<libusb_context*> contexts;
  std::deque<Pending*> controlIn;
  std::deque<Pending*> streamIn;
  std::unordered_map<libusb_transfer*, Pending*> inFlight;
  std::deque<std::vector<uint8_t>> acks;
  std::deque<QueuedTransfer> stream;
  // Frames whose last device transfer is still in `stream`; it must be lowered or reset whenever
  // that queue loses them, or makeFrame would drop frames for good.
  size_t heldFrames = 0;
  bool wasStreaming = false;
  Clock::time_point nextFrame;
  std::map<int, libusb_device_handle*> claims;
  // The open lock file, or -1. One lock stands for both interfaces, however many of them are
  // claimed.
  int claimFd = -1;
  libusb_hotplug_callback_handle nextHotplug = 1;
  std::thread thread;

  State() {
    if (const char* file = std::getenv("U3V_STANDIN_UNPLUG")) unplugFile = file;
    if (const char* dir = std::getenv("U3V_STANDIN_CLAIM_DIR")) claimDir = dir;
  }
};

void serveDevice(State& state);

// Never destroyed: the device thread may still run while the process exits.
State& state() {
  // The static's initialisation runs once even if several threads call first. The thread is
  // started only when the State is fully built, and gets it by reference since `instance` is not
  // set yet.
  static State* instance = [] {
    auto* created = new State;
    created->thread = std::thread(serveDevice, std::ref(*created));
    return created;
  }();
  return *instance;
}

// Ends a host transfer. The caller holds the lock and has already taken `pending` out of its
// queue, because an asynchronous one is deleted here. The user's callback is not called from here
// but left to the event loop, so it never runs under the lock.
void complete(State& s, Pending* pending, libusb_transfer_status status) {
  pending->status = status;
  pending->done = true;
  if (pending->transfer == nullptr) {
    s.syncDone.notify_all();
    return;
  }
  libusb_transfer* transfer = pending->transfer;
  transfer->status = status;
  transfer->actual_length = pending->actual;
  // From here on the transfer may be submitted again, for instance from its own callback.
  s.inFlight.erase(transfer);
  pending->context->finished.push_back(transfer);
  pending->context->wake.notify_all();
  delete pending;
}

// Pairs the oldest acknowledgement with the oldest waiting read. Each read uses up a whole
// acknowledgement: a 16-byte read of a 24-byte one gets 16 bytes and an overflow, and the other 8
// are gone.
void serveControl(State& s) {
  while (!s.controlIn.empty() && !s.acks.empty()) {
    Pending* pending = s.controlIn.front();
    const std::vector<uint8_t>& ack = s.acks.front();
    const size_t size = std::min<size_t>(ack.size(), pending->length);
    std::memcpy(pending->buffer, ack.data(), size);
    pending->actual = static_cast<int>(size);
    const bool overflow = ack.size() > static_cast<size_t>(pending->length);
    s.controlIn.pop_front();
    s.acks.pop_front();
    complete(s, pending, overflow ? LIBUSB_TRANSFER_OVERFLOW : LIBUSB_TRANSFER_COMPLETED);
  }
}

// Hands the device's stream to the waiting host transfers.
void serveStream(State& s) {
  while (!s.streamIn.empty() && !s.stream.empty()) {
    Pending* pending = s.streamIn.front();
    QueuedTransfer& queued = s.stream.front();
    const uint8_t* from = queued.bytes.bytes->data() + queued.bytes.offset + queued.taken;
    const size_t left = queued.bytes.size - queued.taken;
    const size_t room = static_cast<size_t>(pending->length);
    libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
    size_t taken = 0;
    // Example with 3000 bytes left: a 4096-byte buffer takes them all and ends short; a 2048-byte
    // one is filled and leaves 952; a 1500-byte one is no multiple of the packet size, so two
    // packets (2048 bytes) are used up, 1500 copied and 548 lost. A zero-length device transfer
    // takes the first branch and completes the host's with 0 bytes.
    if (left <= room) {
      taken = left;
    } else if (room % kMaxPacket == 0) {
      taken = room;  // full; the rest goes to the next transfer
    } else {
      // The last packet does not fit: what fits arrives, the rest of that packet is lost.
      taken = std::min(left, room / kMaxPacket * kMaxPacket + kMaxPacket);
      status = LIBUSB_TRANSFER_OVERFLOW;
    }
    const size_t copied = std::min(taken, room);
    std::memcpy(pending->buffer, from, copied);
    pending->actual = static_cast<int>(copied);
    // Advances by what was used up, not by what was copied, so that the next host transfer starts
    // on a packet boundary after an overflow.
    queued.taken += taken;
    if (queued.taken == queued.bytes.size) {
      if (queued.endsFrame) --s.heldFrames;
      s.stream.pop_front();
    }
    s.streamIn.pop_front();
    complete(s, pending, status);
  }
}

void removePending(std::deque<Pending*>& queue, Pending* pending) {
  queue.erase(std::remove(queue.begin(), queue.end(), pending), queue.end());
}

void endEveryPending(State& s, std::deque<Pending*>& queue, libusb_transfer_status status) {
  while (!queue.empty()) {
    Pending* pending = queue.front();
    queue.pop_front();
    // Popped before this call, since complete() may delete it.
    complete(s, pending, status);
  }
}

// Drops all data on its way, fails the waiting transfers and queues a departure event for each
// registration that asked for it. Claims are kept: they go when the handles release them or are
// closed.
void unplug(State& s) {
  s.unplugged = true;
  s.stream.clear();
  s.heldFrames = 0;
  s.acks.clear();
  endEveryPending(s, s.controlIn, LIBUSB_TRANSFER_NO_DEVICE);
  endEveryPending(s, s.streamIn, LIBUSB_TRANSFER_NO_DEVICE);
  for (libusb_context* context : s.contexts) {
    for (const auto& hotplug : context->hotplugs) {
      if (hotplug.events & LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
        context->departures.push_back(hotplug.handle);
      }
    }
    context->wake.notify_all();
  }
}

void expire(State& s, std::deque<Pending*>& queue, Clock::time_point now) {
  for (auto it = queue.begin(); it != queue.end();) {
    Pending* pending = *it;
    // Synchronous transfers are left alone here; libusb_bulk_transfer watches its own deadline and
    // takes its Pending out of the queue itself.
    if (pending->transfer != nullptr && pending->deadline && *pending->deadline <= now) {
      it = queue.erase(it);
      complete(s, pending, LIBUSB_TRANSFER_TIMED_OUT);
    } else {
      ++it;
    }
  }
}

std::optional<Clock::time_point> earliestDeadline(const std::deque<Pending*>& queue) {
  std::optional<Clock::time_point> earliest;
  for (const Pending* pending : queue) {
    if (pending->deadline && (!earliest || *pending->deadline < *earliest)) {
      earliest = pending->deadline;
    }
  }
  return earliest;
}

// The frame is made before the check for room, so a host that reads too slowly sees a gap in the
// frame ids. The timestamp is in nanoseconds of the steady clock, not the time of day.
void makeFrame(State& s, Clock::time_point now) {
  const auto timestamp =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::vector<u3v_standin::DeviceTransfer> transfers =
      s.device.nextFrame(static_cast<uint64_t>(timestamp));
  if (s.heldFrames >= kHeldFrames) return;  // made and dropped: its id is gone
  for (size_t i = 0; i < transfers.size(); ++i) {
    // Only the last piece, the trailer, ends the frame; taking it off the queue makes room for
    // another.
    s.stream.push_back({transfers[i], 0, i + 1 == transfers.size()});
  }
  ++s.heldFrames;
}

// The device thread's loop. Each turn looks for a change of plugging, makes a frame if one is due,
// feeds the waiting stream transfers and expires old ones, then sleeps until the earliest next
// event or a notification. The lock is held throughout except while sleeping, and every condition
// is checked afresh, so a spurious wake-up does no harm.
void serveDevice(State& s) {
  std::unique_lock lock(s.mutex);
  for (;;) {
    const Clock::time_point now = Clock::now();
    struct stat gone {};
    if (!s.unplugged && !s.unplugFile.empty()) {
      struct stat info {};
      if (stat(s.unplugFile.c_str(), &info) == 0) unplug(s);
    } else if (s.unplugged && stat(s.unplugFile.c_str(), &gone) != 0) {
      s.unplugged = false;
      // Turns every handle opened earlier into a dead one, even though the camera is present
      // again.
      ++s.plugging;
      // The new Device starts with acquisition stopped and its frame ids at 1.
      s.device = u3v_standin::Device();
      s.wasStreaming = false;
    }
    std::optional<Clock::time_point> wake;
    if (!s.unplugged) {
      const bool streaming = s.device.streaming();
      // On the change from idle to streaming the first frame is due one period later; without
      // this, a time left from an earlier run would count.
      if (streaming && !s.wasStreaming) s.nextFrame = now + s.device.framePeriod();
      s.wasStreaming = streaming;
      if (streaming && now >= s.nextFrame) {
        makeFrame(s, now);
        // Counts from the planned time, not from now, so late wake-ups do not add up. With a 10 ms
        // period and a frame planned for 100, waking at 103 plans 110; waking at 125 would also
        // give 110, already past, so the next line starts anew at 135 instead of sending a burst.
        s.nextFrame += s.device.framePeriod();
        if (s.nextFrame < now) s.nextFrame = now + s.device.framePeriod();
      }
      // Runs even when the stream has stopped, so frames already queued still reach the host.
      serveStream(s);
      if (streaming) wake = s.nextFrame;
    }
    // Nothing notifies the thread when the file appears or goes, so it wakes at least at this
    // interval to look.
    if (!s.unplugFile.empty()) {
      wake = std::min(wake.value_or(now + kUnplugPoll), now + kUnplugPoll);
    }
    expire(s, s.controlIn, now);
    expire(s, s.streamIn, now);
    for (const auto& queue : {&s.controlIn, &s.streamIn}) {
      if (const auto deadline = earliestDeadline(*queue))
        wake = std::min(wake.value_or(*deadline), *deadline);
    }
    if (wake) {
      // A notification ends the wait early, as when a transfer is submitted whose deadline comes
      // before `wake`.
      s.deviceWake.wait_until(lock, *wake);
    } else {
      s.deviceWake.wait(lock);
    }
  }
}

// The caller must hold the lock, as defaultContext is read here. The result is null if no default
// context exists.
libusb_context* contextOf(libusb_context* context) {
  return context != nullptr ? context : state().defaultContext;
}

// Whether the handle still reaches the camera.
bool live(const State& s, const libusb_device_handle* handle) {
  return !s.unplugged && handle != nullptr && handle->plugging == s.plugging;
}

bool claimedBy(const State& s, const libusb_device_handle* handle, int interface) {
  const auto claim = s.claims.find(interface);
  return claim != s.claims.end() && claim->second == handle;
}

// The lock file is given up only with the last interface, so another process cannot take the
// camera while one is still in use here. Closing the descriptor is what ends the flock.
void releaseClaim(State& s, int interface) {
  s.claims.erase(interface);
  if (s.claims.empty() && s.claimFd >= 0) {
    close(s.claimFd);
    s.claimFd = -1;
  }
}

// Routes a host transfer; the caller holds the lock. Control commands are answered at once.
int submit(State& s, Pending* pending, unsigned char endpoint, libusb_device_handle* handle) {
  // Each error return comes before the Pending is queued or completed, so the caller still owns it
  // then.
  if (handle == nullptr || pending->buffer == nullptr || pending->length <= 0) {
    return LIBUSB_ERROR_INVALID_PARAM;
  }
  if (!live(s, handle)) return LIBUSB_ERROR_NO_DEVICE;
  // Matches the interface numbers in ConfigDescriptor. Unknown endpoints are checked against
  // interface 0 and refused by the switch.
  const int interface = endpoint == kStreamIn ? 1 : 0;
  if (!claimedBy(s, handle, interface)) return LIBUSB_ERROR_NOT_FOUND;
  switch (endpoint) {
    case kControlOut: {
      std::vector<uint8_t> ack = s.device.answer(pending->buffer, pending->length);
      if (!ack.empty()) s.acks.push_back(std::move(ack));
      // Set before complete(), which copies it into the transfer and may delete the Pending.
      pending->actual = pending->length;
      complete(s, pending, LIBUSB_TRANSFER_COMPLETED);
      serveControl(s);
      s.deviceWake.notify_one();  // a write may have started the stream
      return LIBUSB_SUCCESS;
    }
    case kControlIn:
      s.controlIn.push_back(pending);
      serveControl(s);
      if (!pending->done) s.deviceWake.notify_one();
      return LIBUSB_SUCCESS;
    case kStreamIn:
      // Only queued here: the device thread does the copying, so that its cost counts as the
      // camera's CPU time and not the host's.
      s.streamIn.push_back(pending);
      s.deviceWake.notify_one();
      return LIBUSB_SUCCESS;
    default:
      return LIBUSB_ERROR_NOT_FOUND;
  }
}

std::optional<Clock::time_point> deadlineAfter(unsigned int timeoutMs) {
  // Zero means no time limit, as in libusb.
  if (timeoutMs == 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Gives a synchronous call the error code for the status its Pending ended with.
int errorOf(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return LIBUSB_SUCCESS;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
      return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_STALL:
      return LIBUSB_ERROR_PIPE;
    default:
      return LIBUSB_ERROR_IO;
  }
}

// Its members point at each other, so it must not be copied or moved.
struct ConfigDescriptor {
  // The device info descriptor of USB3 Vision, of which Aravis reads the GUID's string index.
  unsigned char deviceInfo[20] = {
      20, 0x24, 0x01, 0, 0, 1, 0, 0, 0, 1, 0, u3v_standin::kGuidString, 0, 0, 0, 0, 0, 0, 0, 0x08};
  libusb_endpoint_descriptor controlEndpoints[2] = {
      {7, LIBUSB_DT_ENDPOINT, kControlOut, LIBUSB_TRANSFER_TYPE_BULK, kMaxPacket, 0, 0, 0, nullptr,
       0},
      {7, LIBUSB_DT_ENDPOINT, kControlIn, LIBUSB_TRANSFER_TYPE_BULK, kMaxPacket, 0, 0, 0, nullptr,
       0}};
  libusb_endpoint_descriptor streamEndpoint = {
      7, LIBUSB_DT_ENDPOINT, kStreamIn, LIBUSB_TRANSFER_TYPE_BULK, kMaxPacket, 0, 0, 0, nullptr, 0};
  libusb_interface_descriptor control = {
      9,          LIBUSB_DT_INTERFACE, 0, 0, 2, 0xEF, 0x05, 0x00, 0, controlEndpoints,
      deviceInfo, sizeof deviceInfo};
  libusb_interface_descriptor streaming = {9, LIBUSB_DT_INTERFACE, 1,       0, 1, 0xEF, 0x05, 0x02,
                                           0, &streamEndpoint,     nullptr, 0};
  libusb_interface interfaces[2] = {{&control, 1}, {&streaming, 1}};
  // The total length is 68 bytes: 9 for this descriptor, 18 for two interfaces, 21 for three
  // endpoints and 20 for the device info.
  libusb_config_descriptor config = {
      9, LIBUSB_DT_CONFIG, 9 + 2 * 9 + 3 * 7 + 20, 2, 1, 0, 0x80, 50, interfaces, nullptr, 0};
};

}  // namespace

extern "C" {

// Reads the CPU clock of the device thread alone; 0 means that it could not be read.
uint64_t varnholt_usb_standin_cpu_ns() {
  clockid_t clock;
  timespec spent{};
  if (pthread_getcpuclockid(state().thread.native_handle(), &clock) != 0 ||
      clock_gettime(clock, &spent) != 0) {
    return 0;
  }
  return static_cast<uint64_t>(spent.tv_sec) * 1000000000u + static_cast<uint64_t>(spent.tv_nsec);
}

int libusb_init(libusb_context** context) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (context == nullptr) {
    if (s.defaultContext == nullptr) {
      s.defaultContext = new libusb_context;
      s.contexts.push_back(s.defaultContext);
    }
    return LIBUSB_SUCCESS;
  }
  *context = new libusb_context;
  // Listed so that unplug() can reach its hotplug registrations.
  s.contexts.push_back(*context);
  return LIBUSB_SUCCESS;
}

void libusb_exit(libusb_context* context) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  libusb_context* ended = context != nullptr ? context : s.defaultContext;
  if (ended == nullptr) return;
  // Taken off the list before deletion, or a later unplug() would touch freed memory. Transfers of
  // this context must have ended by now, since their completion is written into it.
  s.contexts.erase(std::remove(s.contexts.begin(), s.contexts.end(), ended), s.contexts.end());
  if (ended == s.defaultContext) s.defaultContext = nullptr;
  delete ended;
}

const char* libusb_error_name(int code) {
  // One switch serves both enumerations: errors are negative and transfer statuses positive, and
  // they meet only at 0, which the first case names for both.
  switch (code) {
    case LIBUSB_SUCCESS:
      return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    case LIBUSB_ERROR_IO:
      return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
      return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
      return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
      return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
      return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
      return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
      return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
      return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
      return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
      return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
      return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_TRANSFER_ERROR:
      return "LIBUSB_TRANSFER_ERROR";
    case LIBUSB_TRANSFER_TIMED_OUT:
      return "LIBUSB_TRANSFER_TIMED_OUT";
    case LIBUSB_TRANSFER_CANCELLED:
      return "LIBUSB_TRANSFER_CANCELLED";
    case LIBUSB_TRANSFER_STALL:
      return "LIBUSB_TRANSFER_STALL";
    case LIBUSB_TRANSFER_NO_DEVICE:
      return "LIBUSB_TRANSFER_NO_DEVICE";
    case LIBUSB_TRANSFER_OVERFLOW:
      return "LIBUSB_TRANSFER_OVERFLOW";
    default:
      return "**UNKNOWN**";
  }
}

ssize_t libusb_get_device_list(libusb_context* context, libusb_device*** list) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  libusb_context* owner = contextOf(context);
  if (owner == nullptr || list == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  *list = new libusb_device* [2] { nullptr, nullptr };
  // The list is allocated and null-terminated even when it is empty, so the caller frees it in
  // either case.
  if (s.unplugged) return 0;
  (*list)[0] = &owner->device;
  return 1;
}

// Frees the array only; the device in it is part of its context.
void libusb_free_device_list(libusb_device** list, int) { delete[] list; }

int libusb_get_device_descriptor(libusb_device*, libusb_device_descriptor* descriptor) {
  *descriptor = {18,
                 LIBUSB_DT_DEVICE,
                 0x0300,
                 0xEF,
                 0x02,
                 0x01,
                 9,
                 0xFFFF,
                 0x0001,
                 0x0100,
                 u3v_standin::kManufacturerString,
                 u3v_standin::kProductString,
                 u3v_standin::kSerialString,
                 1};
  return LIBUSB_SUCCESS;
}

int libusb_get_config_descriptor(libusb_device*, uint8_t index, libusb_config_descriptor** config) {
  // One descriptor serves every call and is never freed, which is why
  // libusb_free_config_descriptor does nothing.
  static ConfigDescriptor* descriptor = new ConfigDescriptor;
  if (index != 0) return LIBUSB_ERROR_NOT_FOUND;
  *config = &descriptor->config;
  return LIBUSB_SUCCESS;
}

void libusb_free_config_descriptor(libusb_config_descriptor*) {}

int libusb_open(libusb_device* device, libusb_device_handle** handle) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.unplugged) return LIBUSB_ERROR_NO_DEVICE;
  *handle = new libusb_device_handle{device, s.plugging};
  return LIBUSB_SUCCESS;
}

void libusb_close(libusb_device_handle* handle) {
  if (handle == nullptr) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Works for a dead handle too, as claimedBy does not ask whether the camera is present. Without
  // it the map would keep a pointer to a deleted handle.
  for (int interface : {0, 1}) {
    if (claimedBy(s, handle, interface)) releaseClaim(s, interface);
  }
  delete handle;
}

libusb_device* libusb_get_device(libusb_device_handle* handle) { return handle->device; }

int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index,
                                       unsigned char* data, int length) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!live(s, handle)) return LIBUSB_ERROR_NO_DEVICE;
  const char* text = u3v_standin::usbString(index);
  if (text == nullptr) return LIBUSB_ERROR_PIPE;
  if (length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
  // Leaves room for the terminating zero, which the result does not count: 8 characters into a
  // buffer of 5 give 4 characters and the result 4.
  const int size = std::min(static_cast<int>(std::strlen(text)), length - 1);
  std::memcpy(data, text, size);
  data[size] = 0;
  return size;
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) { return LIBUSB_SUCCESS; }

int libusb_claim_interface(libusb_device_handle* handle, int interface) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!live(s, handle)) return LIBUSB_ERROR_NO_DEVICE;
  if (interface != 0 && interface != 1) return LIBUSB_ERROR_NOT_FOUND;
  const auto claim = s.claims.find(interface);
  // Claiming again with the same handle succeeds; another handle of this process finds the
  // interface busy without a look at the lock file.
  if (claim != s.claims.end()) return claim->second == handle ? LIBUSB_SUCCESS : LIBUSB_ERROR_BUSY;
  // Only the first claim takes the file lock; the second interface relies on it.
  if (s.claims.empty() && !s.claimDir.empty()) {
    const std::string path = s.claimDir + "/" + u3v_standin::kSerial + ".claim";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return LIBUSB_ERROR_ACCESS;
    // Non-blocking, because waiting here would hold the mutex and stop the device thread.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return LIBUSB_ERROR_BUSY;
    }
    s.claimFd = fd;
  }
  s.claims[interface] = handle;
  return LIBUSB_SUCCESS;
}

int libusb_release_interface(libusb_device_handle* handle, int interface) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!claimedBy(s, handle, interface)) return LIBUSB_ERROR_NOT_FOUND;
  releaseClaim(s, interface);
  // The claim is gone in either case; a dead handle is told so only afterwards.
  return live(s, handle) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

int libusb_control_transfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                            uint16_t, uint16_t, unsigned char*, uint16_t length, unsigned int) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!live(s, handle)) return LIBUSB_ERROR_NO_DEVICE;
  // Halting an endpoint is all the camera knows of the default pipe.
  const bool halt = requestType == (LIBUSB_ENDPOINT_OUT | LIBUSB_REQUEST_TYPE_STANDARD |
                                    LIBUSB_RECIPIENT_ENDPOINT) &&
                    request == LIBUSB_REQUEST_SET_FEATURE && length == 0;
  // The halt request is acknowledged with 0 bytes and changes nothing in the queues; it is
  // libusb_clear_halt that empties the stream.
  return halt ? 0 : LIBUSB_ERROR_PIPE;
}

int libusb_clear_halt(libusb_device_handle* handle, unsigned char endpoint) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!live(s, handle)) return LIBUSB_ERROR_NO_DEVICE;
  if (endpoint == kStreamIn) {
    // The pipe starts afresh: what the camera had not sent yet is dropped.
    s.stream.clear();
    s.heldFrames = 0;
  }
  return LIBUSB_SUCCESS;
}

libusb_transfer* libusb_alloc_transfer(int isoPackets) {
  // The iso packet descriptors follow the struct in the same block. calloc leaves flags and
  // callback zero until the caller fills them in.
  const size_t size =
      sizeof(libusb_transfer) + sizeof(libusb_iso_packet_descriptor) * std::max(0, isoPackets);
  return static_cast<libusb_transfer*>(std::calloc(1, size));
}

void libusb_free_transfer(libusb_transfer* transfer) { std::free(transfer); }

int libusb_submit_transfer(libusb_transfer* transfer) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK) return LIBUSB_ERROR_NOT_SUPPORTED;
  if (s.inFlight.count(transfer) != 0) return LIBUSB_ERROR_BUSY;
  if (transfer->dev_handle == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  auto* pending = new Pending;
  pending->transfer = transfer;
  // Completion goes to the context on which the handle was opened, so that context's event loop
  // runs the callback.
  pending->context = transfer->dev_handle->device->context;
  pending->buffer = transfer->buffer;
  pending->length = transfer->length;
  pending->deadline = deadlineAfter(transfer->timeout);
  // Entered before submit(), which may complete the transfer at once and erase the entry; entered
  // afterwards, it would stay behind with a deleted Pending.
  s.inFlight[transfer] = pending;
  const int result = submit(s, pending, transfer->endpoint, transfer->dev_handle);
  if (result != LIBUSB_SUCCESS) {
    s.inFlight.erase(transfer);
    delete pending;
  }
  return result;
}

int libusb_cancel_transfer(libusb_transfer* transfer) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto found = s.inFlight.find(transfer);
  // Also the answer for a transfer that has ended but whose callback is still to run.
  if (found == s.inFlight.end()) return LIBUSB_ERROR_NOT_FOUND;
  Pending* pending = found->second;
  // The Pending waits in one of the two queues; removing it from the other has no effect.
  removePending(s.controlIn, pending);
  removePending(s.streamIn, pending);
  complete(s, pending, LIBUSB_TRANSFER_CANCELLED);
  return LIBUSB_SUCCESS;
}

int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                         int length, int* transferred, unsigned int timeoutMs) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  // On the stack, so it must be out of every queue before this function returns.
  Pending pending;
  pending.buffer = data;
  pending.length = length;
  pending.deadline = deadlineAfter(timeoutMs);
  const int result = submit(s, &pending, endpoint, handle);
  if (result != LIBUSB_SUCCESS) {
    if (transferred != nullptr) *transferred = 0;
    return result;
  }
  auto done = [&] { return pending.done; };
  if (pending.deadline) {
    // All synchronous callers share syncDone, so each checks its own flag. If data arrives just as
    // the time runs out, the flag decides and the data is kept.
    if (!s.syncDone.wait_until(lock, *pending.deadline, done)) {
      removePending(s.controlIn, &pending);
      removePending(s.streamIn, &pending);
      pending.status = LIBUSB_TRANSFER_TIMED_OUT;
    }
  } else {
    s.syncDone.wait(lock, done);
  }
  if (transferred != nullptr) *transferred = pending.actual;
  return errorOf(pending.status);
}

int libusb_handle_events_timeout(libusb_context* context, struct timeval* tv) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  libusb_context* owner = contextOf(context);
  if (owner == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  const auto wait = std::chrono::seconds(tv != nullptr ? tv->tv_sec : 0) +
                    std::chrono::microseconds(tv != nullptr ? tv->tv_usec : 0);
  // Wakes for either kind of event. A null tv waits for zero time, and running out of time still
  // returns success.
  owner->wake.wait_for(lock, wait,
                       [&] { return !owner->finished.empty() || !owner->departures.empty(); });
  std::deque<libusb_hotplug_callback_handle> departures;
  departures.swap(owner->departures);
  while (!departures.empty()) {
    const libusb_hotplug_callback_handle handle = departures.front();
    departures.pop_front();
    const auto hotplug = std::find_if(owner->hotplugs.begin(), owner->hotplugs.end(),
                                      [&](const auto& h) { return h.handle == handle; });
    if (hotplug == owner->hotplugs.end()) continue;
    // Copied while locked: once the lock is released the vector may change and the iterator become
    // invalid.
    const auto callback = hotplug->callback;
    void* userData = hotplug->userData;
    // The callback may call functions of this library, and the mutex is not recursive.
    lock.unlock();
    const int done = callback(owner, &owner->device, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, userData);
    lock.lock();
    // A nonzero result ends the registration. It is looked up again by handle, as its position may
    // have changed.
    if (done != 0) {
      owner->hotplugs.erase(std::remove_if(owner->hotplugs.begin(), owner->hotplugs.end(),
                                           [&](const auto& h) { return h.handle == handle; }),
                            owner->hotplugs.end());
    }
  }
  std::deque<libusb_transfer*> finished;
  // Taken after the departure callbacks, so transfers that ended meanwhile are delivered in this
  // call too. Those that end during the loop below wait for the next call.
  finished.swap(owner->finished);
  lock.unlock();
  for (libusb_transfer* transfer : finished) {
    // Read before the callback, which may free the transfer itself.
    const bool free = (transfer->flags & LIBUSB_TRANSFER_FREE_TRANSFER) != 0;
    if (transfer->callback != nullptr) transfer->callback(transfer);
    if (free) libusb_free_transfer(transfer);
  }
  return LIBUSB_SUCCESS;
}

int libusb_hotplug_register_callback(libusb_context* context, int events, int flags, int, int, int,
                                     libusb_hotplug_callback_fn callback, void* userData,
                                     libusb_hotplug_callback_handle* handle) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  libusb_context* owner = contextOf(context);
  if (owner == nullptr || callback == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  const libusb_hotplug_callback_handle id = s.nextHotplug++;
  owner->hotplugs.push_back({id, events, callback, userData});
  if (handle != nullptr) *handle = id;
  if ((flags & LIBUSB_HOTPLUG_ENUMERATE) && (events & LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) &&
      !s.unplugged) {
    // Arrival is reported from within the registration, unlocked so that the callback can open the
    // device; `handle` is already set by then.
    lock.unlock();
    callback(owner, &owner->device, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, userData);
  }
  return LIBUSB_SUCCESS;
}

void libusb_hotplug_deregister_callback(libusb_context* context,
                                        libusb_hotplug_callback_handle handle) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  libusb_context* owner = contextOf(context);
  if (owner == nullptr) return;
  // A departure still queued for this handle finds no registration later and is skipped.
  owner->hotplugs.erase(std::remove_if(owner->hotplugs.begin(), owner->hotplugs.end(),
                                       [&](const auto& h) { return h.handle == handle; }),
                        owner->hotplugs.end());
}

}  // extern "C"
