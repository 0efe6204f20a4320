// Helpers for the tests that capture from a camera on a virtual board: the camera set-up
// for a board, capturing and draining frames, and matching them with what the board sent.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/camera.h"
#include "sim/quorvix_sim.h"

namespace quorvix::camera_frames {

using Bytes = std::vector<uint8_t>;

// Camera settings for a board streaming width x height frames of the given format.
inline CameraCfg BoardConfig(uint32_t width, uint32_t height, uint8_t pixelBytes, uint32_t format,
                             uint32_t transLvl) {
  CameraCfg cfg{};
  cfg.u32Width = width;
  cfg.u32Height = height;
  cfg.u8PixelBytes = pixelBytes;
  cfg.u8PixelBits = static_cast<Uint8>(pixelBytes * 8);
  cfg.u32I2cAddr = 0x20;
  cfg.emI2cMode = I2C_MODE_16_16;
  cfg.emImageFmtMode = static_cast<format_mode>(format);
  cfg.u32TransLvl = transLvl;
  return cfg;
}

// Index in a scan of the board with this 16-byte serial, or -1.
inline int ScanIndexOf(ZuVuvEvororUvu& cam, const char* serial) {
  ScanEntry entries[255];
  const Uint32 found = cam.scan(entries);
  for (Uint32 i = 0; i < found; ++i) {
    if (std::memcmp(entries[i].u8Serial, serial, 16) == 0) return entries[i].u8UsbIdx;
  }
  return -1;
}

// Frame n as the simulated board `board` sends it.
inline Bytes SimulatedFrame(int board, uint64_t n) {
  Bytes b(static_cast<size_t>(qvxsim_expected_frame(board, n, nullptr, 0)));
  qvxsim_expected_frame(board, n, b.data(), b.size());
  return b;
}

// Takes every waiting frame out of the ring.
inline std::vector<Bytes> DrainFrames(ZuVuvEvororUvu& cam) {
  std::vector<Bytes> frames;
  FrameData* f = nullptr;
  while (cam.readImage(&f) == USB_CAMERA_NO_ERROR) {
    frames.emplace_back(f->pu8FrameBuf, f->pu8FrameBuf + f->stFrameCfg.u32Size);
    cam.del();
  }
  return frames;
}

// Captures until `frames` frames arrived (or `calls` calls were made); every result is
// recorded, every frame taken out of the ring.
struct Capture {
  std::vector<Uint32> results;
  std::vector<Bytes> frames;
};
inline Capture CaptureFrames(ZuVuvEvororUvu& cam, size_t frames, size_t calls = 2000) {
  Capture c;
  for (size_t i = 0; i < calls && c.frames.size() < frames; ++i) {
    c.results.push_back(cam.captureImage());
    for (Bytes& f : DrainFrames(cam)) c.frames.push_back(std::move(f));
  }
  return c;
}

// Captures until a call reports a transfer time-out, for at most 20 s; returns the last
// result. Used after stalling the board: the transfers filled before the stall come first.
inline Uint32 CaptureUntilTimeout(ZuVuvEvororUvu& cam) {
  Uint32 r = 0;
  const auto start = std::chrono::steady_clock::now();
  while (r != USB_CAMERA_USB_TIMEOUT_ERROR &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    r = cam.captureImage();
  }
  return r;
}

// Frame number stamped into the first 8 bytes of a non-JPEG frame.
inline uint64_t StampedNumber(const Bytes& frame) {
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = n << 8 | frame[i];
  return n;
}

// Frames come in order; with small frames a full ring drops some, so each frame is
// matched against the board's frames after the previous match. A JPEG frame carries no
// number and is searched for; any other frame is stamped with its number.
// `expected(n)` gives the board's frame n.
template <class ExpectedFrame>
void ExpectFramesInOrder(const std::vector<Bytes>& frames, bool jpeg, ExpectedFrame expected) {
  int64_t previous = -1;
  for (const Bytes& frame : frames) {
    int64_t n = previous + 1;
    if (jpeg) {
      while (n < previous + 2000 && frame != expected(n)) ++n;
    } else {
      n = static_cast<int64_t>(StampedNumber(frame));
    }
    EXPECT_GT(n, previous);
    EXPECT_TRUE(frame == expected(n)) << "frame " << n;
    previous = n;
  }
}

}  // namespace quorvix::camera_frames
