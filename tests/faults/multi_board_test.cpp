// Two and four boards captured at once, each camera with its own capture and reader
// threads: every stream arrives intact and in order, none mixed with another's.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/capture/board_fixture.h"
#include "tests/faults/fault_trials.h"

namespace quorvix::testing {
namespace {

using faults::Clock;
using faults::MsSince;

struct Stream {
  std::unique_ptr<BoardCamera> board;
  std::atomic<bool> stop{false};
  std::atomic<size_t> frames{0}, corrupted{0}, outOfOrder{0}, badResults{0};
};

// Boards alternate by index: even ones are USB2 at 160x120, odd ones USB3 at 200x100 with 2 pixel
// bytes. Neighbouring streams therefore differ in kind and size, so a frame from another board
// fails the byte comparison against this board's Expected.
void CaptureBoards(size_t count, size_t framesEach) {
  std::vector<std::unique_ptr<Stream>> streams;
  for (size_t i = 0; i < count; ++i) {
    auto s = std::make_unique<Stream>();
    s->board = std::make_unique<BoardCamera>(
        i % 2 == 0 ? BoardSetup{.kind = QVXSIM_KIND_USB2, .width = 160, .height = 120}
                   : BoardSetup{.kind = QVXSIM_KIND_USB3, .width = 200, .height = 100,
                                .pixelBytes = 2});
    // ASSERT inside a void helper returns from CaptureBoards only; boards already opened are
    // destroyed along with streams.
    ASSERT_TRUE(s->board->Opened()) << "board " << i;
    ASSERT_EQ(s->board->cam->beginCaptureImage(), 0u);
    streams.push_back(std::move(s));
  }
  // Two threads per board, a capture loop and a reader: 2 boards start 4 threads, 4 boards start
  // 8.
  std::vector<std::thread> threads;
  for (auto& sp : streams) {
    Stream* s = sp.get();
    threads.emplace_back([s] {
      while (!s->stop.load()) {
        const Uint32 r = s->board->cam->captureImage();
        // Results below 0x100 are frame counts, as CodeName treats them; only codes from 0x100 up
        // are counted as bad.
        if (r >= 0x100) ++s->badResults;
      }
    });
    threads.emplace_back([s, framesEach] {
      int64_t previous = -1;
      const auto start = Clock::now();
      // Ends after framesEach frames or 120 s, whichever comes first; running out of time leaves
      // too few frames and fails the frames check.
      while (s->frames.load() < framesEach && MsSince(start) < 120000) {
        FrameData* f = nullptr;
        if (s->board->cam->readImage(&f) != 0) {
          std::this_thread::yield();
          continue;
        }
        // The bytes are copied before del() releases the slot, so the check works on a copy that
        // capture can no longer overwrite.
        const Bytes frame(f->pu8FrameBuf, f->pu8FrameBuf + f->stFrameCfg.u32Size);
        s->board->cam->del();
        const auto n = static_cast<int64_t>(StampedNumber(frame));
        if (frame != s->board->Expected(static_cast<uint64_t>(n))) ++s->corrupted;
        // A repeat or a reordering counts, but a gap does not, since frames may be dropped when
        // the reader falls behind.
        if (n <= previous) ++s->outOfOrder;
        previous = n;
        ++s->frames;
      }
      // Only the reader sets stop, so each capture loop runs until its own reader is done.
      s->stop = true;
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < streams.size(); ++i) {
    const Stream& s = *streams[i];
    EXPECT_GE(s.frames.load(), framesEach) << "board " << i;
    EXPECT_EQ(s.corrupted.load(), 0u) << "board " << i;
    EXPECT_EQ(s.outOfOrder.load(), 0u) << "board " << i;
    EXPECT_EQ(s.badResults.load(), 0u) << "board " << i;
    EXPECT_EQ(s.board->cam->endCaptureImage(), 0u);
  }
}

TEST(MultiBoard, TwoBoardsAtOnce) { CaptureBoards(2, 300); }
TEST(MultiBoard, FourBoardsAtOnce) { CaptureBoards(4, 200); }

}  // namespace
}  // namespace quorvix::testing
