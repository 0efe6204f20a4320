// The records, enumerations and result codes shared by the camera, both front doors
// and the control engine, with their layouts pinned.
#pragma once
#include <cstddef>

#include "capi/quorvix.h"

namespace quorvix {

inline constexpr uint32_t kFormat7 = 7;  // format without a public name (frame-size rules only)

static_assert(sizeof(i2c_mode) == 4 && sizeof(format_mode) == 4);
static_assert(offsetof(CameraCfg, u32CameraType) == 0);
static_assert(offsetof(CameraCfg, u16Vid) == 4);
static_assert(offsetof(CameraCfg, u32Width) == 8);
static_assert(offsetof(CameraCfg, u32Height) == 12);
static_assert(offsetof(CameraCfg, u8PixelBytes) == 16);
static_assert(offsetof(CameraCfg, u8PixelBits) == 17);
static_assert(offsetof(CameraCfg, u32I2cAddr) == 20);
static_assert(offsetof(CameraCfg, u32Size) == 24);
static_assert(offsetof(CameraCfg, usbType) == 28);
static_assert(offsetof(CameraCfg, emI2cMode) == 32);
static_assert(offsetof(CameraCfg, emImageFmtMode) == 36);
static_assert(offsetof(CameraCfg, u32TransLvl) == 40);
static_assert(sizeof(CameraCfg) == 44 && alignof(CameraCfg) == 4);
static_assert(offsetof(FrameData, stFrameCfg) == 0);
static_assert(offsetof(FrameData, u64Time) == 48);
static_assert(offsetof(FrameData, pu8FrameBuf) == 56);
static_assert(sizeof(FrameData) == 64 && alignof(FrameData) == 8);
static_assert(sizeof(ScanEntry) == 17 && offsetof(ScanEntry, u8Serial) == 1);
static_assert(sizeof(ScanEntry[255]) == 4335);
static_assert(offsetof(ControlRecord, min) == 0);
static_assert(offsetof(ControlRecord, max) == 8);
static_assert(offsetof(ControlRecord, func_name) == 164);
static_assert(offsetof(ControlRecord, script) == 296);
static_assert(sizeof(ControlRecord) == 304);

}  // namespace quorvix
