// The C interface of the virtual boards: a registry of boards by id over the simulated
// driver. Every entry point catches what the C++ below it may throw.
#include "sim/quorvix_sim.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "camera/board_ids.h"
#include "sim/board.h"
#include "sim/board_pattern.h"
#include "sim/sim_driver.h"

using quorvix::sim::BoardKind;
using quorvix::sim::BoardProperties;
using quorvix::sim::VirtualBoard;

namespace {

// Largest frame width or height that MakeProperties accepts.
constexpr uint32_t kMaxSide = 16384;

// The entry keeps the board even after detach, when driverId goes back to -1, so board calls by id
// still find it.
struct Entry {
  std::shared_ptr<VirtualBoard> board;
  int driverId = -1;  // id in the simulated driver while plugged in
};

// nextId only grows, and reset does not rewind it, so ids are not handed out again after detach or
// reset.
struct Registry {
  std::mutex mutex;
  std::map<int, Entry> boards;
  int nextId = 1;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives every static destructor
  return *registry;
}

// Returns a shared_ptr copy, so the board stays alive while the caller uses it even if a reset or
// detach runs at the same time.
std::shared_ptr<VirtualBoard> Find(int id) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.boards.find(id);
  return it == r.boards.end() ? nullptr : it->second.board;
}

// Runs f on the board with id, mapping a missing board and any exception to results.
template <typename F>
auto WithBoard(int id, F f) -> decltype(f(std::declval<VirtualBoard&>())) {
  // The return type follows the lambda, so entry points returning int and int64_t share this
  // wrapper and get the error codes in their own type.
  try {
    std::shared_ptr<VirtualBoard> board = Find(id);
    if (!board) return QVXSIM_ERR_BOARD;
    return f(*board);
  } catch (...) {
    return QVXSIM_ERR_ARG;
  }
}

// Checks the C properties and converts them. out is written only when every check passes; false
// becomes QVXSIM_ERR_ARG in qvxsim_attach.
bool MakeProperties(int kind, const qvxsim_props& p, int id, BoardProperties* out) {
  BoardProperties b;
  switch (kind) {
    case QVXSIM_KIND_USB2: b.kind = BoardKind::kUsb2; break;
    case QVXSIM_KIND_USB3: b.kind = BoardKind::kUsb3; break;
    case QVXSIM_KIND_USB3_PACKET: b.kind = BoardKind::kUsb3Packet; break;
    case QVXSIM_KIND_FOREIGN: b.kind = BoardKind::kForeign; break;
    default: return false;
  }
  // With the default link only USB3 kinds run at SuperSpeed; asking for a USB3 link on a USB2 or
  // foreign board is rejected.
  const bool usb3Board = b.kind == BoardKind::kUsb3 || b.kind == BoardKind::kUsb3Packet;
  switch (p.link) {
    case QVXSIM_LINK_DEFAULT: b.superSpeed = usb3Board; break;
    case QVXSIM_LINK_USB2: b.superSpeed = false; break;
    case QVXSIM_LINK_USB3:
      if (!usb3Board) return false;
      b.superSpeed = true;
      break;
    default: return false;
  }
  switch (b.kind) {
    case BoardKind::kUsb2: b.productId = quorvix::usb2BoardProductId; break;
    case BoardKind::kUsb3: b.productId = quorvix::usb3BoardProductId; break;
    case BoardKind::kUsb3Packet: b.productId = quorvix::usb3PacketBoardProductId; break;
    case BoardKind::kForeign: b.productId = quorvix::sim::kForeignProductId; break;
  }
  // A foreign board always gets its own vendor id; p.vendor is checked only for the other kinds.
  if (b.kind == BoardKind::kForeign)
    b.vendorId = quorvix::sim::kForeignVendorId;
  else if (p.vendor == QVXSIM_VENDOR_BOARD)
    b.vendorId = quorvix::boardVendorId;
  else if (p.vendor == QVXSIM_VENDOR_CHIP)
    b.vendorId = quorvix::kChipVendorId;
  else
    return false;

  // An all-zero serial is replaced by one built from the id: id 7 gives "QVXSIM0000000007",
  // sixteen characters whose terminating zero is not copied.
  if (std::all_of(p.serial, p.serial + 16, [](uint8_t c) { return c == 0; })) {
    char text[17];
    std::snprintf(text, sizeof text, "QVXSIM%010d", id);
    std::memcpy(b.serial.data(), text, 16);
  } else {
    std::memcpy(b.serial.data(), p.serial, 16);
  }
  b.firmware = p.firmware;
  b.logicVersion = p.logic_version;
  b.logicYear = p.logic_year;
  b.logicMonth = p.logic_month;
  b.logicDay = p.logic_day;
  b.sensorAddress = p.sensor_address;
  // The sensor may not share the I2C address of the board logic.
  if (b.sensorAddress == quorvix::kBoardLogicI2cAddress) return false;
  if (p.width == 0 || p.height == 0 || p.width > kMaxSide || p.height > kMaxSide) return false;
  if (p.pixel_bytes != 1 && p.pixel_bytes != 2) return false;
  if (p.format > 7) return false;
  b.width = p.width;
  b.height = p.height;
  b.pixelBytes = p.pixel_bytes;
  b.format = p.format;
  b.fps = p.fps;
  // Rejects sizes whose pattern frame would exceed kMaxFrameBytes, even when each side is within
  // range.
  if (quorvix::sim::PatternFrameSize(b) > quorvix::sim::kMaxFrameBytes) return false;
  *out = b;
  return true;
}

// data_length reports the full logged length, while data holds no more than the C array fits, so a
// caller can tell when the data was cut.
void ToCRequest(const quorvix::sim::LoggedRequest& e, qvxsim_request* out) {
  *out = qvxsim_request{};
  out->request = e.setup.bRequest;
  out->direction = e.direction();
  out->value = e.setup.wValue;
  out->index = e.setup.wIndex;
  out->length = e.setup.wLength;
  out->stalled = e.stalled ? 1 : 0;
  out->data_length = static_cast<uint32_t>(e.data.size());
  if (!e.data.empty())
    std::memcpy(out->data, e.data.data(), std::min(e.data.size(), sizeof out->data));
}

}  // namespace

extern "C" {

// qvxsim_attach uses these when props is null.
QVXSIM_API qvxsim_props qvxsim_default_props(void) {
  qvxsim_props p{};
  p.link = QVXSIM_LINK_DEFAULT;
  p.vendor = QVXSIM_VENDOR_BOARD;
  p.firmware = 0x0314;
  p.logic_version = 36;
  p.logic_year = 21;
  p.logic_month = 6;
  p.logic_day = 6;
  p.sensor_address = 0x20;
  p.width = 640;
  p.height = 480;
  p.pixel_bytes = 2;
  p.format = 0;
  p.fps = 0;
  return p;
}

QVXSIM_API int qvxsim_attach(int kind, const qvxsim_props* props) {
  try {
    // The id is taken before validation, so a rejected attach still uses up an id.
    const qvxsim_props p = props ? *props : qvxsim_default_props();
    Registry& r = TheRegistry();
    int id;
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      id = r.nextId++;
    }
    BoardProperties b;
    if (!MakeProperties(kind, p, id, &b)) return QVXSIM_ERR_ARG;
    Entry entry;
    // The second argument cycles through 1..126: id 1 gives 1, id 126 gives 126 and id 127 gives 1
    // again.
    entry.board = std::make_shared<VirtualBoard>(b, static_cast<uint8_t>(1 + (id - 1) % 126));
    entry.driverId = quorvix::sim::AttachDevice(entry.board);
    // Boards still plugged in at exit are unplugged first, so that no stream thread runs
    // on while the process tears down its statics.
    static const bool unplugAtExit = std::atexit([] { qvxsim_reset(); }) == 0;
    (void)unplugAtExit;
    std::lock_guard<std::mutex> lock(r.mutex);
    r.boards.emplace(id, std::move(entry));
    return id;
  } catch (...) {
    return QVXSIM_ERR_ARG;
  }
}

QVXSIM_API int qvxsim_detach(int board) {
  try {
    int driverId = -1;
    {
      Registry& r = TheRegistry();
      std::lock_guard<std::mutex> lock(r.mutex);
      auto it = r.boards.find(board);
      if (it == r.boards.end()) return QVXSIM_ERR_BOARD;
      // The swap leaves -1 in the entry, so a second detach finds nothing to unplug and returns
      // QVXSIM_OK. The entry stays, so the board can still be queried.
      std::swap(driverId, it->second.driverId);
    }
    // Outside the registry lock: unplugging joins the board's stream thread.
    if (driverId >= 0) quorvix::sim::DetachDevice(driverId);
    return QVXSIM_OK;
  } catch (...) {
    return QVXSIM_ERR_ARG;
  }
}

QVXSIM_API int qvxsim_detach_after(int board, uint32_t requests) {
  try {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.boards.find(board);
    if (it == r.boards.end()) return QVXSIM_ERR_BOARD;
    if (it->second.driverId < 0) return QVXSIM_OK;  // unplugged already
    return quorvix::sim::UnplugDeviceAfter(it->second.driverId, requests) ? QVXSIM_OK
                                                                           : QVXSIM_ERR_BOARD;
  } catch (...) {
    return QVXSIM_ERR_ARG;
  }
}

QVXSIM_API void qvxsim_reset(void) {
  try {
    // Empties the registry under its lock and unplugs outside it, as qvxsim_detach does; the
    // boards are released when this local map goes out of scope. The function returns nothing, so
    // any exception is dropped; it also runs at exit through the handler that qvxsim_attach
    // registers.
    std::map<int, Entry> boards;
    {
      Registry& r = TheRegistry();
      std::lock_guard<std::mutex> lock(r.mutex);
      boards.swap(r.boards);
    }
    for (auto& [id, entry] : boards)
      if (entry.driverId >= 0) quorvix::sim::DetachDevice(entry.driverId);
  } catch (...) {
  }
}

QVXSIM_API int qvxsim_stall(int board, uint32_t ms) {
  return WithBoard(board, [&](VirtualBoard& b) -> int { b.Stall(ms); return QVXSIM_OK; });
}

QVXSIM_API int qvxsim_nack(int board, uint8_t address, int on) {
  return WithBoard(board, [&](VirtualBoard& b) -> int { b.SetNack(address, on != 0); return QVXSIM_OK; });
}

QVXSIM_API int qvxsim_frame_fault(int board, uint64_t frame, int fault, uint32_t amount) {
  return WithBoard(board, [&](VirtualBoard& b) -> int {
    return b.AddFrameFault(frame, fault, amount) ? QVXSIM_OK : QVXSIM_ERR_ARG;
  });
}

QVXSIM_API int qvxsim_clear_faults(int board) {
  return WithBoard(board, [&](VirtualBoard& b) -> int { b.ClearFaults(); return QVXSIM_OK; });
}

QVXSIM_API int qvxsim_trigger(int board) {
  return WithBoard(board, [&](VirtualBoard& b) -> int { b.PullTrigger(); return QVXSIM_OK; });
}

QVXSIM_API int qvxsim_feed(int board, const uint8_t* data, size_t length) {
  // A null data pointer is accepted only with length 0, which feeds an empty buffer. The bytes are
  // copied before Feed takes them.
  if (length && !data) return QVXSIM_ERR_ARG;
  return WithBoard(board, [&](VirtualBoard& b) -> int {
    b.Feed(std::vector<uint8_t>(data, data + length));
    return QVXSIM_OK;
  });
}

QVXSIM_API int qvxsim_raw_mode(int board) {
  return WithBoard(board, [&](VirtualBoard& b) -> int { b.EnterRawMode(); return QVXSIM_OK; });
}

QVXSIM_API int qvxsim_status_of(int board, qvxsim_status* out) {
  if (!out) return QVXSIM_ERR_ARG;
  return WithBoard(board, [&](VirtualBoard& b) -> int {
    const quorvix::sim::BoardStatus s = b.Status();
    *out = qvxsim_status{};
    out->attached = s.attached;
    out->streaming = s.streaming;
    out->external_trigger = s.externalTrigger;
    out->pending_triggers = s.pendingTriggers;
    out->frames_sent = s.framesSent;
    out->next_frame = s.nextFrame;
    out->bytes_sent = s.bytesSent;
    out->raw_pending = s.rawPending;
    return QVXSIM_OK;
  });
}

// Returns the total number of logged requests, which may exceed max. At most max are copied, so
// max 0 with a null out only asks for the count.
QVXSIM_API int64_t qvxsim_requests(int board, qvxsim_request* out, size_t max) {
  if (max && !out) return QVXSIM_ERR_ARG;
  return WithBoard(board, [&](VirtualBoard& b) -> int64_t {
    const std::vector<quorvix::sim::LoggedRequest> log = b.Requests();
    for (size_t i = 0; i < std::min(max, log.size()); ++i) ToCRequest(log[i], &out[i]);
    return static_cast<int64_t>(log.size());
  });
}

QVXSIM_API int qvxsim_clear_requests(int board) {
  return WithBoard(board, [&](VirtualBoard& b) -> int { b.ClearRequests(); return QVXSIM_OK; });
}

QVXSIM_API int qvxsim_i2c_read(int board, uint8_t address, uint16_t reg, uint32_t* value) {
  if (!value) return QVXSIM_ERR_ARG;
  return WithBoard(board, [&](VirtualBoard& b) -> int {
    const std::optional<uint32_t> v = b.ReadRegister(address, reg);
    // A register the board cannot read reports QVXSIM_ERR_NO_DEVICE and leaves *value unchanged.
    if (!v) return QVXSIM_ERR_NO_DEVICE;
    *value = *v;
    return QVXSIM_OK;
  });
}

QVXSIM_API int qvxsim_i2c_write(int board, uint8_t address, uint16_t reg, uint32_t value) {
  return WithBoard(board, [&](VirtualBoard& b) -> int {
    return b.WriteRegister(address, reg, value) ? QVXSIM_OK : QVXSIM_ERR_NO_DEVICE;
  });
}

// Copies at most capacity bytes but returns the full size, so a first call with capacity 0 tells
// how large a buffer to pass.
QVXSIM_API int64_t qvxsim_user_data(int board, uint8_t* out, size_t capacity) {
  if (capacity && !out) return QVXSIM_ERR_ARG;
  return WithBoard(board, [&](VirtualBoard& b) -> int64_t {
    const auto bytes = b.UserDataBytes();
    if (capacity) std::memcpy(out, bytes.data(), std::min(capacity, bytes.size()));
    return static_cast<int64_t>(bytes.size());
  });
}

QVXSIM_API int64_t qvxsim_expected_frame(int board, uint64_t n, uint8_t* out, size_t capacity) {
  if (capacity && !out) return QVXSIM_ERR_ARG;
  return WithBoard(board, [&](VirtualBoard& b) -> int64_t {
    // Only camera boards have an expected frame; other boards get QVXSIM_ERR_ARG. The plan's whole
    // size is returned, while at most capacity bytes from its start are copied.
    if (!b.properties().IsCameraBoard()) return QVXSIM_ERR_ARG;
    const quorvix::sim::FramePlan plan = b.ExpectedFramePlan(n);
    const uint32_t copy = static_cast<uint32_t>(std::min<uint64_t>(capacity, plan.size));
    if (copy) plan.CopyOut(0, out, copy);
    return static_cast<int64_t>(plan.size);
  });
}

}  // extern "C"
