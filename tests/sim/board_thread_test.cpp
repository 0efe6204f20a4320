// The board's own stream thread on a small bus of queued transfers: it fills what the
// host queues, pauses for a stall, keeps to its frame rate and stops using the bus when
// unplugged.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "camera/board_ids.h"
#include "tests/sim/board_test_support.h"

namespace quorvix::sim::test {
namespace {

using namespace std::chrono_literals;

class QueueBus : public DeviceBus {
 public:
  void Queue(uint32_t count, uint32_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < count; ++i) {
      buffers_.emplace_back(capacity);
      queued_.push_back({buffers_.back().data(), capacity, nullptr});
    }
    changed_.notify_all();
  }
  void Unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    unplugged_ = true;
    changed_.notify_all();
  }
  bool TakeTransfer(uint8_t endpoint, PendingTransfer* t, uint32_t ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    EXPECT_EQ(endpoint, 0x81);
    changed_.wait_for(lock, std::chrono::milliseconds(ms),
                      [&] { return unplugged_ || !queued_.empty(); });
    if (unplugged_ || queued_.empty()) return false;
    *t = queued_.front();
    queued_.pop_front();
    return true;
  }
  void CompleteTransfer(const PendingTransfer&, uint32_t bytes, bool ok) override {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_FALSE(unplugged_) << "completion after unplug";
    completed_.push_back(ok ? bytes : 0);
    changed_.notify_all();
  }
  // Waits until count transfers completed; false on time-out.
  bool WaitCompleted(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return completed_.size() >= count; });
  }
  size_t Completed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completed_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> buffers_;
  std::deque<PendingTransfer> queued_;
  std::vector<uint32_t> completed_;
  bool unplugged_ = false;
};

BoardProperties SmallUsb2Board(uint32_t fps) {
  BoardProperties p;
  p.kind = BoardKind::kUsb2;
  p.vendorId = boardVendorId;
  p.productId = usb2BoardProductId;
  p.width = 32;
  p.height = 32;
  p.pixelBytes = 1;
  p.fps = fps;
  return p;
}

TEST(BoardThread, FillsQueuedTransfersPausesForAStallAndStopsOnUnplug) {
  VirtualBoard board(SmallUsb2Board(0));
  QueueBus bus;
  board.Plugged(&bus);
  VendorOut(board, 0xA1, 0, 0);
  bus.Queue(2, 4096);
  ASSERT_TRUE(bus.WaitCompleted(2, 5s));

  board.Stall(400);
  bus.Queue(1, 4096);
  EXPECT_FALSE(bus.WaitCompleted(3, 150ms)) << "a transfer completed during the stall";
  EXPECT_TRUE(bus.WaitCompleted(3, 5s)) << "the stream did not resume after the stall";

  bus.Queue(1, 4096);
  bus.Unplug();
  board.Unplugged();
  EXPECT_FALSE(board.Status().attached);
}

// A paced board starts a frame only when it is due: at 1 frame per second the second frame
// waits, while the first comes at once.
TEST(BoardThread, PacedBoardWaitsForTheNextFrame) {
  VirtualBoard board(SmallUsb2Board(1));
  VendorOut(board, 0xA1, 0, 0);
  std::vector<uint8_t> transfer(65536);
  PacketParser parser;
  const auto first = board.FillTransfer(transfer.data(), transfer.size());
  parser.Transfer(transfer.data(), first.bytes);
  EXPECT_EQ(parser.frames.size(), 1u);
  EXPECT_EQ(board.FillTransfer(transfer.data(), transfer.size()).bytes, 0u);
}

}  // namespace
}  // namespace quorvix::sim::test
