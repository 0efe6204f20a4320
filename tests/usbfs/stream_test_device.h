// A small virtual device for testing the libusb backend at the driver boundary: one
// interface with a bulk IN stream (0x81), a bulk OUT (0x02) and an interrupt IN (0x83)
// endpoint, an echo vendor request pair, and a stream thread that fills IN transfers
// with a checkable pattern as far as it has been given credit.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/virtual_device.h"

namespace quorvix::usbfs_test {

inline constexpr uint8_t kStreamEndpoint = 0x81;
inline constexpr uint8_t kOutEndpoint = 0x02;
inline constexpr uint8_t kInterruptEndpoint = 0x83;
inline constexpr uint8_t kVendorStore = 0x01;  // OUT: keeps up to 64 bytes
inline constexpr uint8_t kVendorEcho = 0x02;   // IN: gives them back

class StreamTestDevice final : public sim::VirtualDevice {
 public:
  StreamTestDevice(uint16_t vendorId, uint16_t productId, bool superSpeed,
                   uint8_t interfaceClass = 0xFF);
  ~StreamTestDevice() override;

  // Lets the stream fill count more transfers (kUnlimited: every one).
  void Release(int64_t count);
  static constexpr int64_t kUnlimited = -1;
  // Transfers filled so far.
  uint64_t Filled() const { return filled_.load(); }
  // Fills only the first and last 8 bytes of each transfer (for throughput runs).
  void SetSparseFill(bool sparse) { sparseFill_ = sparse; }

  // The byte at offset i of the transfer with sequence number seq.
  static uint8_t PatternByte(uint32_t seq, uint32_t i) {
    return static_cast<uint8_t>((seq * 131u + i * 7u + (i >> 8)) & 0xFF);
  }
  // True when data holds transfer seq's pattern; *seq receives the sequence number.
  static bool CheckPattern(const uint8_t* data, uint32_t size, uint32_t* seq);

  std::vector<uint8_t> Descriptor(uint8_t type, uint8_t index, uint16_t languageId) override;
  uint32_t LinkSpeed() override { return superSpeed_ ? 4 : 2; }
  int ControlRequest(const sim::SetupPacket& setup, uint8_t* data) override;
  void Plugged(sim::DeviceBus* bus) override;
  void Unplugged() override;

 private:
  void Stream();

  const uint16_t vendorId_;
  const uint16_t productId_;
  const bool superSpeed_;
  const uint8_t interfaceClass_;
  std::atomic<bool> sparseFill_{false};
  std::atomic<uint64_t> filled_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t credits_ = 0;
  bool stop_ = false;
  sim::DeviceBus* bus_ = nullptr;
  std::thread stream_;
  std::vector<uint8_t> stored_;
};

}  // namespace quorvix::usbfs_test
