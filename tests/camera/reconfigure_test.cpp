// setCamCfg while another thread assembles frames into the ring, following the capture
// engine's protocol: raise `assembling`, look at `reconfiguring`, fill and publish the
// write slot only when it is 0, lower `assembling`. Under ThreadSanitizer any access to
// the configuration or the ring outside that protocol is reported; under AddressSanitizer
// any copy into a replaced or too small buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "camera/camera.h"
#include "sim/quorvix_sim.h"

namespace quorvix {
namespace {

CameraCfg Geometry(uint32_t w, uint32_t h) {
  CameraCfg cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.u32Width = w;
  cfg.u32Height = h;
  cfg.u8PixelBytes = 2;
  cfg.u32I2cAddr = 0x20;
  cfg.emI2cMode = I2C_MODE_16_16;
  cfg.emImageFmtMode = FORMAT_MODE_RAW;
  return cfg;
}

TEST(Reconfigure, SetCamCfgWaitsForAssemblyAndKeepsBuffersValid) {
  qvxsim_reset();
  ASSERT_GT(qvxsim_attach(QVXSIM_KIND_USB3, nullptr), 0);
  ZuVuvEvororUvu cam;
  CameraCfg cfg = Geometry(320, 240);
  ASSERT_EQ(cam.open(&cfg, 0), USB_CAMERA_NO_ERROR);

  std::atomic<bool> stop{false};
  std::atomic<uint32_t> published{0};
  std::thread assembler([&] {
    while (!stop.load()) {
      cam.assembling.store(1);
      if (cam.reconfiguring.load() == 0) {
        const uint32_t w = cam.writeIndex.load(std::memory_order_relaxed);
        FrameData& slot = cam.ringSlots[w];
        const uint32_t size = std::min(cam.expectedFrameSize, cam.frameBufCapacity[w]);
        if (slot.pu8FrameBuf != nullptr) std::memset(slot.pu8FrameBuf, 0x3C, size);
        slot.stFrameCfg.u32Width = cam.u32Width;
        slot.stFrameCfg.u32Height = cam.u32Height;
        slot.stFrameCfg.u32Size = size;
        const uint32_t next = (w + 1) % kRingSlots;
        if (next != cam.readIndex.load(std::memory_order_acquire)) {
          cam.writeIndex.store(next, std::memory_order_release);
          published.fetch_add(1);
        }
      }
      cam.assembling.store(0);
      std::this_thread::yield();
    }
  });

  const uint32_t sizes[][2] = {{640, 480}, {160, 120}, {1280, 720}, {320, 240}};
  for (int round = 0; round < 12; ++round) {
    CameraCfg next = Geometry(sizes[round % 4][0], sizes[round % 4][1]);
    ASSERT_EQ(cam.setCamCfg(&next), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(cam.reconfiguring.load(), 0);
    // Let assembly fill a few frames of the new size, then release them.
    const uint32_t target = published.load() + 3;
    while (published.load() < target) std::this_thread::yield();
    FrameData* frame = nullptr;
    while (cam.readImage(&frame) == USB_CAMERA_NO_ERROR) {
      EXPECT_EQ(frame->stFrameCfg.u32Width, next.u32Width);
      EXPECT_EQ(frame->stFrameCfg.u32Size, next.u32Width * next.u32Height * 2);
      cam.del();
    }
  }
  stop.store(true);
  assembler.join();
  EXPECT_EQ(cam.close(), USB_CAMERA_NO_ERROR);
  qvxsim_reset();
}

}  // namespace
}  // namespace quorvix
