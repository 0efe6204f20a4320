// A camera object that has opened a virtual board, and helpers that capture from it and
// compare what arrives with what the board sent.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/camera.h"
#include "sim/quorvix_sim.h"

namespace quorvix::testing {

using Bytes = std::vector<uint8_t>;

struct BoardSetup {
  int kind = QVXSIM_KIND_USB2;
  uint32_t width = 64;
  uint32_t height = 48;
  uint8_t pixelBytes = 1;
  uint32_t format = FORMAT_MODE_RAW;
  uint32_t transLvl = 0;
  void (*adjust)(qvxsim_props*) = nullptr;  // further board properties
};

class BoardCamera {
 public:
  explicit BoardCamera(const BoardSetup& s) {
    qvxsim_props props = qvxsim_default_props();
    props.width = s.width;
    props.height = s.height;
    props.pixel_bytes = s.pixelBytes;
    props.format = s.format;
    if (s.adjust != nullptr) s.adjust(&props);
    board = qvxsim_attach(s.kind, &props);
    cam = std::make_unique<ZuVuvEvororUvu>();
    char serial[17];
    std::snprintf(serial, sizeof serial, "QVXSIM%010d", board);
    ScanEntry entries[255];
    const Uint32 found = cam->scan(entries);
    for (Uint32 i = 0; i < found; ++i) {
      if (std::memcmp(entries[i].u8Serial, serial, 16) == 0) index = entries[i].u8UsbIdx;
    }
    cfg.u32Width = s.width;
    cfg.u32Height = s.height;
    cfg.u8PixelBytes = s.pixelBytes;
    cfg.u8PixelBits = static_cast<Uint8>(s.pixelBytes * 8);
    cfg.u32I2cAddr = 0x20;
    cfg.emI2cMode = I2C_MODE_16_16;
    cfg.emImageFmtMode = static_cast<format_mode>(s.format);
    cfg.u32TransLvl = s.transLvl;
    openResult = index >= 0 ? cam->open(&cfg, static_cast<Uint32>(index)) : 0xFFFFFFFFu;
  }
  ~BoardCamera() {
    cam->endCaptureImage();
    cam->close();
    cam.reset();
    qvxsim_detach(board);
  }

  bool Opened() const { return board > 0 && index >= 0 && openResult == USB_CAMERA_NO_ERROR; }

  Bytes Expected(uint64_t n) const {
    Bytes b(static_cast<size_t>(qvxsim_expected_frame(board, n, nullptr, 0)));
    qvxsim_expected_frame(board, n, b.data(), b.size());
    return b;
  }
  // Takes every waiting frame out of the ring.
  std::vector<Bytes> Drain() {
    std::vector<Bytes> frames;
    FrameData* f = nullptr;
    while (cam->readImage(&f) == USB_CAMERA_NO_ERROR) {
      frames.emplace_back(f->pu8FrameBuf, f->pu8FrameBuf + f->stFrameCfg.u32Size);
      cam->del();
    }
    return frames;
  }
  qvxsim_status Status() const {
    qvxsim_status s{};
    qvxsim_status_of(board, &s);
    return s;
  }
  uint32_t LogicRegister(uint16_t reg) const {
    uint32_t v = 0;
    qvxsim_i2c_read(board, 0x46, reg, &v);
    return v;
  }
  std::vector<qvxsim_request> Requests() const {
    std::vector<qvxsim_request> log(static_cast<size_t>(qvxsim_requests(board, nullptr, 0)));
    qvxsim_requests(board, log.data(), log.size());
    return log;
  }

  int board = 0;
  int index = -1;
  Uint32 openResult = 0;
  CameraCfg cfg{};
  std::unique_ptr<ZuVuvEvororUvu> cam;
};

// Frame number stamped into the first 8 bytes of a non-JPEG frame.
inline uint64_t StampedNumber(const Bytes& frame) {
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = n << 8 | frame[i];
  return n;
}

}  // namespace quorvix::testing
