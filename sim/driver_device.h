// One plugged-in virtual device as the simulated driver keeps it: the requests its open
// handles issue, and the queues of IN transfers the device fills from its own thread.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/virtual_device.h"
#include "usb/driver_hook.h"

namespace quorvix::sim {

// Status words the simulated driver writes into a failed transfer's record.
inline constexpr uint32_t kDriverStatusFailed = 0xC0000001u;
inline constexpr uint32_t kUsbStatusStall = 0xC0000004u;
inline constexpr uint32_t kUsbStatusCancelled = 0xC0010000u;
inline constexpr uint32_t kUsbStatusNoDevice = 0xC0000011u;

class SimDevice final : public DeviceBus {
 public:
  SimDevice(int id, std::shared_ptr<VirtualDevice> device);
  ~SimDevice() override;

  int id() const { return id_; }
  VirtualDevice& device() { return *device_; }

  // A driver request issued through an open handle (owner) of this device; the result
  // and error follow the hook's io_control contract.
  int IoControl(const void* owner, uint32_t code, void* in, uint32_t inLength, void* out,
                uint32_t outLength, uint32_t* returned, QvxDrvCompletion* completion,
                uint32_t* error);
  // Fails whatever the closing handle left pending and waits until the device has
  // handed back the transfers it held for it.
  void CloseHandle(const void* owner);
  // Unplugs the device: pending transfers fail, the device is told to stop, and every
  // later request fails with "device not connected".
  void Unplug();

  // The device unplugs itself when the host issues its `requests`-th request from now
  // (0: never); that request fails as after an unplug.
  void UnplugAfter(uint32_t requests) { unplugAfter_.store(requests); }

  bool TakeTransfer(uint8_t endpoint, PendingTransfer* transfer, uint32_t ms) override;
  void CompleteTransfer(const PendingTransfer& transfer, uint32_t bytes, bool ok) override;

 private:
  enum class State { Free, Queued, Held, Cancelled };
  struct Node {
    Node* next = nullptr;
    State state = State::Free;
    int endpoint = 0;  // queue index, see QueueIndex
    const void* owner = nullptr;
    uint8_t* record = nullptr;  // the host's TransferRecord: status words go there
    uint8_t* data = nullptr;
    uint32_t capacity = 0;
    uint32_t byteBase = 0;  // bytes the completion counts before the data (data offset)
    QvxDrvCompletion* completion = nullptr;
  };
  // What is needed to complete a transfer once its node is back in the pool.
  struct Outcome {
    uint8_t* record;
    uint32_t byteBase;
    uint32_t capacity;
    QvxDrvCompletion* completion;
  };
  struct Queue {
    Node* head = nullptr;
    Node* tail = nullptr;
    uint32_t held = 0;  // taken by the device, not yet handed back
    std::vector<QvxDrvCompletion*> abortWaiters;
  };
  static constexpr int kQueues = 32;
  static int QueueIndex(uint8_t address) { return (address & 0x0F) | ((address & 0x80) ? 16 : 0); }
  static void MarkFailed(uint8_t* record, uint32_t usbStatus);
  static void Fail(const Outcome& outcome, uint32_t usbStatus, uint32_t error);
  static void Succeed(const Outcome& outcome, uint32_t bytes);

  int ControlTransfer(void* in, uint32_t inLength, void* out, uint32_t outLength,
                      uint32_t* returned, QvxDrvCompletion* completion, uint32_t* error);
  int QueueTransfer(const void* owner, bool direct, void* in, uint32_t inLength, void* out,
                    uint32_t outLength, QvxDrvCompletion* completion, uint32_t* error);
  int Abort(uint8_t address, QvxDrvCompletion* completion, uint32_t* error);
  int SetTransferSize(void* in, uint32_t inLength, void* out, uint32_t outLength,
                      uint32_t* returned, uint32_t* error);

  // With mutex_ held.
  Node* NewNode();
  Outcome Release(Node* node);
  void Unlink(Queue& queue, const void* owner, std::vector<Outcome>* removed);
  bool HoldsFor(const void* owner) const;

  const int id_;
  const std::shared_ptr<VirtualDevice> device_;
  std::atomic<bool> unplugged_{false};
  std::atomic<uint32_t> unplugAfter_{0};
  std::mutex mutex_;
  std::condition_variable queued_;    // a transfer was queued, or the device was unplugged
  std::condition_variable returned_;  // the device handed a transfer back
  std::array<Queue, kQueues> queues_;
  std::array<uint32_t, kQueues> transferSize_{};
  std::deque<Node> pool_;  // grows to the largest number in flight, then nodes are reused
  Node* free_ = nullptr;
};

}  // namespace quorvix::sim
