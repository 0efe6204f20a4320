// The transfer queues of a simulated device: the host queues IN transfers, the device
// takes them from its own thread, writes straight into the host's buffer and hands them
// back. Abort, close and unplug fail what is queued and wait for what the device holds.
#include "sim/driver_device.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "platform/last_error.h"
#include "usb/driver_requests.h"

namespace quorvix::sim {

using usb::TransferRecord;

SimDevice::SimDevice(int id, std::shared_ptr<VirtualDevice> device)
    : id_(id), device_(std::move(device)) {}

SimDevice::~SimDevice() = default;

// Writes the failure status pair into the host's record and leaves the completion alone, so
// QueueTransfer can also use it for requests it rejects at once.
void SimDevice::MarkFailed(uint8_t* record, uint32_t usbStatus) {
  usb::StoreStatusWords(record, kDriverStatusFailed, usbStatus);
}

// Completes with zero bytes: a failed transfer reports no data to the host, only the error and the
// status words in its record.
void SimDevice::Fail(const Outcome& outcome, uint32_t usbStatus, uint32_t error) {
  MarkFailed(outcome.record, usbStatus);
  qvxdrv_complete(outcome.completion, error, 0);
}

// The count handed to the host includes byteBase and is capped at capacity. A buffered record with
// data at offset 64 and 512 bytes of room, completed with 600, reports 64 + 512 = 576.
void SimDevice::Succeed(const Outcome& outcome, uint32_t bytes) {
  usb::StoreStatusWords(outcome.record, 0, 0);
  qvxdrv_complete(outcome.completion, platform::kErrorSuccess,
                  outcome.byteBase + std::min(bytes, outcome.capacity));
}

// Reuses a node from the free list before growing the pool. pool_ is a deque, so emplace_back
// keeps the addresses of existing nodes where they are; queues and device tokens point to those
// nodes.
SimDevice::Node* SimDevice::NewNode() {
  if (free_ != nullptr) {
    Node* node = free_;
    free_ = node->next;
    *node = Node{};
    return node;
  }
  return &pool_.emplace_back();
}

// Copies out what completion needs, then puts the node on the free list. Callers can then complete
// the transfer after dropping mutex_ without reading a node that may already be reused.
SimDevice::Outcome SimDevice::Release(Node* node) {
  const Outcome outcome{node->record, node->byteBase, node->capacity, node->completion};
  node->state = State::Free;
  node->next = free_;
  free_ = node;
  return outcome;
}

// Returns 0 in every case. kErrorIoPending in *error marks an accepted transfer, which completes
// later through CompleteTransfer, Abort, CloseHandle or Unplug.
int SimDevice::QueueTransfer(const void* owner, bool direct, void* in, uint32_t inLength,
                             void* out, uint32_t outLength, QvxDrvCompletion* completion,
                             uint32_t* error) {
  if (completion == nullptr || in == nullptr || inLength < usb::kTransferRecordHeaderSize) {
    *error = platform::kErrorInvalidParameter;
    return 0;
  }
  auto* record = static_cast<uint8_t*>(in);
  const TransferRecord header = usb::LoadRecordHeader(record);
  Node fill;
  fill.record = record;
  // A direct transfer keeps its data in the separate out buffer. A null buffer is accepted only
  // with length 0, which gives a node with no room.
  if (direct) {
    if (out == nullptr && outLength > 0) {
      *error = platform::kErrorInvalidParameter;
      return 0;
    }
    fill.data = static_cast<uint8_t*>(out);
    fill.capacity = outLength;
  } else {
    // The data area must lie inside the record the host handed in.
    const uint64_t end = static_cast<uint64_t>(header.dataOffset) + header.dataLength;
    // The end is summed in 64 bits so that it cannot wrap past the check: offset 0xFFFFFFF0 with
    // length 0x20 would wrap to 0x10 in 32 bits.
    if (header.dataOffset < usb::kTransferRecordHeaderSize || end > inLength) {
      *error = platform::kErrorInvalidParameter;
      return 0;
    }
    fill.data = record + header.dataOffset;
    fill.capacity = header.dataLength;
    // byteBase makes Succeed count the header bytes as well, so the returned length covers the
    // record up to the end of the data.
    fill.byteBase = header.dataOffset;
  }
  if ((header.endpointAddress & 0x80) == 0) {
    // The virtual devices take no data on OUT endpoints other than endpoint 0.
    MarkFailed(record, kUsbStatusStall);
    *error = platform::kErrorNotSupported;
    return 0;
  }

  std::unique_lock<std::mutex> lock(mutex_);
  // The flag is read under mutex_, where Unplug also sets it and drains the queues. So no transfer
  // can be appended after that drain and be left without a completion.
  if (unplugged_.load()) {
    lock.unlock();
    MarkFailed(record, kUsbStatusNoDevice);
    *error = platform::kErrorDeviceNotConnected;
    return 0;
  }
  Node* node = NewNode();
  fill.state = State::Queued;
  // IN endpoints get indexes 16..31: address 0x81 gives 1 | 16 = 17, while 0x01 gives 1.
  fill.endpoint = QueueIndex(header.endpointAddress);
  fill.owner = owner;
  fill.completion = completion;
  *node = fill;
  Queue& queue = queues_[node->endpoint];
  // Appends at the tail, so the device takes the transfers of one endpoint in the order the host
  // queued them.
  if (queue.tail != nullptr) queue.tail->next = node;
  else queue.head = node;
  queue.tail = node;
  lock.unlock();
  // Waiters in TakeTransfer for other endpoints wake too, then wait again, because their predicate
  // looks only at their own queue.
  queued_.notify_all();
  *error = platform::kErrorIoPending;
  return 0;
}

// Called from the device's thread. With ms of 0xFFFFFFFF it waits without limit; with any other
// value it returns false after that timeout and takes nothing.
bool SimDevice::TakeTransfer(uint8_t endpoint, PendingTransfer* transfer, uint32_t ms) {
  Queue& queue = queues_[QueueIndex(endpoint)];
  std::unique_lock<std::mutex> lock(mutex_);
  const auto ready = [&] { return unplugged_.load() || queue.head != nullptr; };
  if (ms == 0xFFFFFFFFu) queued_.wait(lock, ready);
  else if (!queued_.wait_for(lock, std::chrono::milliseconds(ms), ready)) return false;
  // Unplug overrides a non-empty queue: once unplugged, the device is given nothing more, and
  // false tells it to stop.
  if (unplugged_.load()) return false;
  Node* node = queue.head;
  queue.head = node->next;
  if (queue.head == nullptr) queue.tail = nullptr;
  node->next = nullptr;
  // Held nodes sit on no queue. held counts them so that Abort and CloseHandle know what the
  // device still owns.
  node->state = State::Held;
  ++queue.held;
  transfer->data = node->data;
  transfer->capacity = node->capacity;
  transfer->token = node;
  return true;
}

void SimDevice::CompleteTransfer(const PendingTransfer& transfer, uint32_t bytes, bool ok) {
  auto* node = static_cast<Node*>(transfer.token);
  if (node == nullptr) return;
  std::vector<QvxDrvCompletion*> waiters;
  std::unique_lock<std::mutex> lock(mutex_);
  // Unplug releases held nodes itself, so a node it has already failed is no longer Held or
  // Cancelled and is left alone here.
  if (node->state != State::Held && node->state != State::Cancelled) return;  // already failed
  const bool cancelled = node->state == State::Cancelled;
  Queue& queue = queues_[node->endpoint];
  --queue.held;
  // The last hand-back on the endpoint takes over any pending Abort completions, which are
  // finished outside the lock below.
  if (queue.held == 0) waiters.swap(queue.abortWaiters);
  const Outcome outcome = Release(node);
  lock.unlock();
  // Wakes a synchronous Abort or CloseHandle waiting for held to reach zero or for its owner's
  // nodes to come back.
  returned_.notify_all();

  // A transfer cancelled while held fails as aborted even when the device reports ok, and the
  // bytes it wrote are not counted.
  if (cancelled) Fail(outcome, kUsbStatusCancelled, platform::kErrorOperationAborted);
  else if (!ok) Fail(outcome, kUsbStatusStall, platform::kErrorGenFailure);
  else Succeed(outcome, bytes);
  for (QvxDrvCompletion* waiter : waiters) qvxdrv_complete(waiter, platform::kErrorSuccess, 0);
}

// A null owner removes every node. Otherwise only that owner's nodes are removed, and the rest are
// relinked in their old order.
void SimDevice::Unlink(Queue& queue, const void* owner, std::vector<Outcome>* removed) {
  Node* kept = nullptr;
  Node* keptTail = nullptr;
  for (Node* node = queue.head; node != nullptr;) {
    Node* next = node->next;
    node->next = nullptr;
    if (owner == nullptr || node->owner == owner) {
      removed->push_back(Release(node));
    } else {
      if (keptTail != nullptr) keptTail->next = node;
      else kept = node;
      keptTail = node;
    }
    node = next;
  }
  queue.head = kept;
  queue.tail = keptTail;
}

// Returns 1 once the abort is done. If the device still holds transfers on the endpoint and a
// completion is given, it returns 0 with kErrorIoPending, and the CompleteTransfer that hands back
// the last of them finishes the completion.
int SimDevice::Abort(uint8_t address, QvxDrvCompletion* completion, uint32_t* error) {
  const int index = QueueIndex(address);
  Queue& queue = queues_[index];
  std::vector<Outcome> removed;
  bool pending = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    Unlink(queue, nullptr, &removed);
    // Transfers the device holds complete as failed when it hands them back.
    for (Node& node : pool_) {
      if (node.state == State::Held && node.endpoint == index) node.state = State::Cancelled;
    }
    if (queue.held > 0) {
      if (completion != nullptr) {
        queue.abortWaiters.push_back(completion);
        pending = true;
      } else {
        // Without a completion the caller blocks until the device hands back every held transfer
        // of this endpoint; Unplug also ends the wait by zeroing held.
        returned_.wait(lock, [&] { return queue.held == 0; });
      }
    }
  }
  for (const Outcome& outcome : removed) {
    Fail(outcome, kUsbStatusCancelled, platform::kErrorOperationAborted);
  }
  // The device is told of the abort only after the queued transfers have been failed.
  device_->PipeAborted(address);
  if (pending) {
    *error = platform::kErrorIoPending;
    return 0;
  }
  if (completion != nullptr) qvxdrv_complete(completion, platform::kErrorSuccess, 0);
  return 1;
}

// Counts Cancelled as held: such a node stays with the device until CompleteTransfer or Unplug
// releases it.
bool SimDevice::HoldsFor(const void* owner) const {
  for (const Node& node : pool_) {
    if ((node.state == State::Held || node.state == State::Cancelled) && node.owner == owner) {
      return true;
    }
  }
  return false;
}

// Blocks until every transfer the device took for owner is back, so once it returns no node of
// owner remains with the device.
void SimDevice::CloseHandle(const void* owner) {
  std::vector<Outcome> removed;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (Queue& queue : queues_) Unlink(queue, owner, &removed);
    for (Node& node : pool_) {
      if (node.state == State::Held && node.owner == owner) node.state = State::Cancelled;
    }
    returned_.wait(lock, [&] { return !HoldsFor(owner); });
  }
  for (const Outcome& outcome : removed) {
    Fail(outcome, kUsbStatusCancelled, platform::kErrorOperationAborted);
  }
}

// Works in two phases: queued transfers fail before the device is told to stop, and held ones fail
// after, when it no longer hands them back.
void SimDevice::Unplug() {
  std::vector<Outcome> failed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first call does the work; later calls return at once.
    if (unplugged_.exchange(true)) return;
    for (Queue& queue : queues_) Unlink(queue, nullptr, &failed);
  }
  queued_.notify_all();  // a device waiting in TakeTransfer gives up
  for (const Outcome& outcome : failed) {
    Fail(outcome, kUsbStatusNoDevice, platform::kErrorDeviceNotConnected);
  }
  failed.clear();

  device_->Unplugged();  // from here on the device no longer touches the bus

  std::vector<QvxDrvCompletion*> waiters;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Node& node : pool_) {
      // Releases held and cancelled nodes here, so a late CompleteTransfer for them finds them not
      // Held and returns.
      if (node.state == State::Held || node.state == State::Cancelled) {
        failed.push_back(Release(&node));
      }
    }
    for (Queue& queue : queues_) {
      // Zeroing held and taking every abort waiter ends the waits in Abort; releasing the nodes
      // above ends those in CloseHandle.
      queue.held = 0;
      waiters.insert(waiters.end(), queue.abortWaiters.begin(), queue.abortWaiters.end());
      queue.abortWaiters.clear();
    }
  }
  returned_.notify_all();
  for (const Outcome& outcome : failed) {
    Fail(outcome, kUsbStatusNoDevice, platform::kErrorDeviceNotConnected);
  }
  for (QvxDrvCompletion* waiter : waiters) qvxdrv_complete(waiter, platform::kErrorSuccess, 0);
}

}  // namespace quorvix::sim
