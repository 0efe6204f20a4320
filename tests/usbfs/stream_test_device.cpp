/*
 * Implements a virtual USB device that streams numbered pattern blocks on its bulk stream endpoint
 * while it is plugged, paced by a credit count. Plugged starts a thread that waits until credits
 * are nonzero, takes the next transfer from the bus, writes a 4-byte sequence number and then
 * pattern bytes, and completes the transfer at full capacity. Unplugged, which the destructor also
 * calls, stops that thread and joins it. Release adds credits or switches to unlimited, and
 * CheckPattern checks a received block against the same pattern. Control requests only store up to
 * 64 bytes and echo them back. The mutex guards the credits, the stored bytes, the bus pointer and
 * the stop flag.
 */
#include "tests/usbfs/stream_test_device.h"

#include <algorithm>
#include <cstring>

namespace quorvix::usbfs_test {

namespace {

// Builds a string descriptor: length 2 plus 2 per character, type 3, then each character as a
// UTF-16 unit with a zero high byte. For example "Quorvix" gives 16 bytes.
std::vector<uint8_t> StringDescriptor(const char* text) {
  std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * std::strlen(text)), 3};
  for (const char* p = text; *p != '\0'; ++p) {
    d.push_back(static_cast<uint8_t>(*p));
    d.push_back(0);
  }
  return d;
}

}  // namespace

StreamTestDevice::StreamTestDevice(uint16_t vendorId, uint16_t productId, bool superSpeed,
                                   uint8_t interfaceClass)
    : vendorId_(vendorId),
      productId_(productId),
      superSpeed_(superSpeed),
      interfaceClass_(interfaceClass) {}

StreamTestDevice::~StreamTestDevice() { Unplugged(); }

// Blocks under 4 bytes fail. Otherwise the leading sequence number is returned through seq even
// when the pattern after it does not match.
bool StreamTestDevice::CheckPattern(const uint8_t* data, uint32_t size, uint32_t* seq) {
  if (size < 4) return false;
  uint32_t s;
  std::memcpy(&s, data, 4);
  *seq = s;
  for (uint32_t i = 4; i < size; ++i) {
    if (data[i] != PatternByte(s, i)) return false;
  }
  return true;
}

std::vector<uint8_t> StreamTestDevice::Descriptor(uint8_t type, uint8_t index, uint16_t) {
  const uint16_t bulkPacket = superSpeed_ ? 1024 : 512;
  switch (type) {
    case 1:
      // bcdUSB is 0x0300 with bMaxPacketSize0 9 (an exponent) on super speed, and 0x0200 with 64
      // otherwise.
      return {18, 1, 0x00, static_cast<uint8_t>(superSpeed_ ? 0x03 : 0x02), 0xFF, 0, 0,
              static_cast<uint8_t>(superSpeed_ ? 9 : 64), static_cast<uint8_t>(vendorId_),
              static_cast<uint8_t>(vendorId_ >> 8), static_cast<uint8_t>(productId_),
              static_cast<uint8_t>(productId_ >> 8), 0x00, 0x01, 1, 2, 0, 1};
    case 2: {
      if (index != 0) return {};
      // The total length is patched in once all endpoints are added. Companions (type 0x30) are
      // added only on super speed, so the total is 9 + 9 + 3×7 = 39 bytes, or 39 + 3×6 = 57.
      std::vector<uint8_t> c{9, 2, 0, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 3, interfaceClass_, 0, 0, 0};
      auto endpoint = [&](uint8_t address, uint8_t attributes, uint16_t packet, uint8_t burst) {
        const uint8_t e[7] = {7, 5, address, attributes, static_cast<uint8_t>(packet),
                              static_cast<uint8_t>(packet >> 8), 0};
        c.insert(c.end(), e, e + 7);
        if (superSpeed_) {
          const uint8_t companion[6] = {6, 0x30, burst, 0, 0, 0};
          c.insert(c.end(), companion, companion + 6);
        }
      };
      endpoint(kStreamEndpoint, 2, bulkPacket, 15);
      endpoint(kOutEndpoint, 2, bulkPacket, 0);
      endpoint(kInterruptEndpoint, 3, 64, 0);
      c[2] = static_cast<uint8_t>(c.size());
      c[3] = static_cast<uint8_t>(c.size() >> 8);
      return c;
    }
    case 3:
      if (index == 0) return {4, 3, 0x09, 0x04};
      if (index == 1) return StringDescriptor("Quorvix");
      if (index == 2) return StringDescriptor("Stream test");
      return {};
    default:
      return {};
  }
}

int StreamTestDevice::ControlRequest(const sim::SetupPacket& setup, uint8_t* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Store keeps at most 64 bytes but reports the whole wLength as accepted. Echo returns no more
  // than what was stored.
  if (setup.bmRequestType == 0x40 && setup.bRequest == kVendorStore) {
    stored_.assign(data, data + std::min<uint16_t>(setup.wLength, 64));
    return setup.wLength;
  }
  if (setup.bmRequestType == 0xC0 && setup.bRequest == kVendorEcho) {
    const size_t n = std::min<size_t>(setup.wLength, stored_.size());
    std::memcpy(data, stored_.data(), n);
    return static_cast<int>(n);
  }
  return -1;  // anything else stalls
}

void StreamTestDevice::Release(int64_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unlimited is sticky: once either side is unlimited, credits stay unlimited, and a later
    // finite Release does not lower them.
    if (count == kUnlimited || credits_ == kUnlimited) credits_ = kUnlimited;
    else credits_ += count;
  }
  changed_.notify_all();
}

// stop_ is cleared before the thread starts, so a device plugged again after Unplugged streams
// again.
void StreamTestDevice::Plugged(sim::DeviceBus* bus) {
  std::lock_guard<std::mutex> lock(mutex_);
  bus_ = bus;
  stop_ = false;
  stream_ = std::thread([this] { Stream(); });
}

void StreamTestDevice::Unplugged() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // The thread checks stop_ only between takes, so the join can wait up to one 20 ms TakeTransfer
  // timeout.
  if (stream_.joinable()) stream_.join();
}

void StreamTestDevice::Stream() {
  uint32_t seq = 0;
  for (;;) {
    sim::DeviceBus* bus;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || credits_ != 0; });
      if (stop_) return;
      bus = bus_;
    }
    sim::PendingTransfer transfer;
    // The short timeout returns to the wait above, so stop_ and credits are checked again while
    // the host queues nothing.
    if (!bus->TakeTransfer(kStreamEndpoint, &transfer, 20)) continue;
    if (transfer.capacity >= 4) std::memcpy(transfer.data, &seq, 4);
    // Only the last 8 bytes get the pattern, never below offset 4. For example capacity 512 fills
    // 504 to 511, and capacity 8 fills 4 to 7.
    if (sparseFill_) {
      for (uint32_t i = std::max<uint32_t>(4, transfer.capacity > 8 ? transfer.capacity - 8 : 4);
           i < transfer.capacity; ++i) {
        transfer.data[i] = PatternByte(seq, i);
      }
    } else {
      for (uint32_t i = 4; i < transfer.capacity; ++i) transfer.data[i] = PatternByte(seq, i);
    }
    ++seq;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (credits_ > 0) --credits_;
    }
    // Each block is completed at full capacity with success, whatever was filled; filled_ counts
    // the blocks handed back.
    bus->CompleteTransfer(transfer, transfer.capacity, true);
    filled_.fetch_add(1);
  }
}

}  // namespace quorvix::usbfs_test
