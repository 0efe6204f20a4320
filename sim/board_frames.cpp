/*
 * Builds the byte layout of each frame in the simulated stream. FrameSource renders a short cycle
 * of images (JPEG or raw patterns) on first use and caches them by phase under its own lock. Plan
 * picks frame n's image by n modulo the phase count and applies that frame's faults to get the
 * image byte count and the total size. CopyOut then yields any slice of the frame, padding past
 * the image with filler and, for non-JPEG frames, stamping the frame number over the first 8
 * bytes.
 */
#include "sim/board_frames.h"

#include <algorithm>
#include <cstring>

#include "sim/board_jpeg.h"
#include "sim/board_pattern.h"

namespace quorvix::sim {
namespace {

constexpr uint64_t kImageCacheBudget = 64ull << 20;
constexpr uint32_t kMaxPhases = 8;
constexpr uint8_t kLongFiller = 0x5A;
constexpr int kJpegQuality = 85;

uint32_t PhasesFor(const BoardProperties& b) {
  if (b.IsJpeg()) return kMaxPhases;
  const uint64_t size = std::max<uint64_t>(1, PatternFrameSize(b));
  // Fits the pattern cache into the budget, clamped to between 1 and 8 phases. A 20 MiB frame
  // gives 64/20 = 3 phases; a 100 MiB frame gives 0, clamped to 1.
  return static_cast<uint32_t>(std::clamp<uint64_t>(kImageCacheBudget / size, 1, kMaxPhases));
}

}  // namespace

void FramePlan::CopyOut(uint32_t offset, uint8_t* dst, uint32_t length) const {
  uint32_t done = 0;
  if (offset < imageBytes) {
    done = std::min(length, imageBytes - offset);
    std::memcpy(dst, image->data() + offset, done);
  }
  if (done < length) std::memset(dst + done, kLongFiller, length - done);
  // The stamp is the frame number, least significant byte first. It is limited to the frame size
  // and the requested range. Example: offset 6 and length 4 put stamp bytes 6 and 7 into dst[0]
  // and dst[1].
  if (stamped && offset < 8) {
    uint8_t stamp[8];
    for (int i = 0; i < 8; ++i) stamp[i] = static_cast<uint8_t>(number >> (8 * i));
    const uint32_t end = std::min<uint32_t>({8, size, offset + length});
    for (uint32_t i = offset; i < end; ++i) dst[i - offset] = stamp[i];
  }
}

FrameSource::FrameSource(const BoardProperties& board)
    : board_(board), phases_(PhasesFor(board)), images_(phases_) {}

std::shared_ptr<const std::vector<uint8_t>> FrameSource::Image(uint32_t phase) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (images_[phase]) return images_[phase];
  // The ramps go once round their 256 values over a full cycle of phases.
  const uint32_t shift = phase * (256 / phases_);
  std::vector<uint8_t> bytes;
  if (board_.IsJpeg()) {
    const std::vector<uint8_t> rgb = RenderRgbImage(board_.width, board_.height, shift);
    bytes = EncodeJpeg(rgb.data(), board_.width, board_.height, kJpegQuality);
  } else {
    bytes.resize(PatternFrameSize(board_));
    RenderPattern(board_, shift, bytes.data(), bytes.size());
  }
  images_[phase] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  return images_[phase];
}

FramePlan FrameSource::Plan(uint64_t number, const FrameFaults& faults) {
  FramePlan plan;
  plan.number = number;
  plan.faults = faults;
  plan.image = Image(static_cast<uint32_t>(number % phases_));
  uint32_t bytes = static_cast<uint32_t>(plan.image->size());
  const auto& img = *plan.image;
  // The end-of-image marker is dropped only if the image really ends with it.
  if (faults.jpegWithoutEnd && bytes >= 2 && img[bytes - 2] == 0xFF && img[bytes - 1] == 0xD9)
    bytes -= 2;
  uint64_t size = bytes;
  // shortBy never removes the last byte: a 1000-byte image with shortBy 1500 gives a 1-byte frame.
  // imageBytes then caps the image copy at that size, and longBy bytes are filled with filler.
  if (faults.shortBy) size = size > faults.shortBy ? size - faults.shortBy : 1;
  size += std::min<uint64_t>(faults.longBy, kMaxFrameBytes);
  size = std::max<uint64_t>(size, 1);  // a frame carries at least one byte
  plan.imageBytes = static_cast<uint32_t>(std::min<uint64_t>(bytes, size));
  plan.size = static_cast<uint32_t>(size);
  plan.stamped = !board_.IsJpeg();
  return plan;
}

}  // namespace quorvix::sim
