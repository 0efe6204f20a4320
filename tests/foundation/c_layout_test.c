/* The public header as a C11 program sees it: the record layouts must match the library's. */
#include <stddef.h>
#include <stdio.h>

#include "capi/quorvix.h"

/* CHECK counts a failure and carries on instead of stopping, so one run reports every mismatched
   layout; it needs a local int named failures in scope, and the do/while(0) lets it stand as a
   single statement after an if. */
#define CHECK(cond)                                   \
  do {                                                \
    if (!(cond)) {                                    \
      fprintf(stderr, "layout check failed: %s\n", #cond); \
      failures++;                                     \
    }                                                 \
  } while (0)

/* The exit status is 0 only when every check held and 1 otherwise, and the success line is printed
   only in the first case. */
int main(void) {
  int failures = 0;
  /* The record is 44 bytes and its last field, u32TransLvl, sits at 40, so a 4-byte field ends it
     with no tail padding. */
  CHECK(sizeof(CameraCfg) == 44);
  CHECK(offsetof(CameraCfg, u16Vid) == 4);
  CHECK(offsetof(CameraCfg, u32Width) == 8);
  CHECK(offsetof(CameraCfg, u32Height) == 12);
  CHECK(offsetof(CameraCfg, u8PixelBytes) == 16);
  CHECK(offsetof(CameraCfg, u8PixelBits) == 17);
  /* u8PixelBits at 17 followed by u32I2cAddr at 20 means two padding bytes at 18 and 19 align the
     32-bit field to 4. */
  CHECK(offsetof(CameraCfg, u32I2cAddr) == 20);
  CHECK(offsetof(CameraCfg, u32Size) == 24);
  CHECK(offsetof(CameraCfg, usbType) == 28);
  CHECK(offsetof(CameraCfg, emI2cMode) == 32);
  CHECK(offsetof(CameraCfg, emImageFmtMode) == 36);
  CHECK(offsetof(CameraCfg, u32TransLvl) == 40);
  CHECK(sizeof(FrameData) == 64);
  CHECK(offsetof(FrameData, u64Time) == 48);
  CHECK(offsetof(FrameData, pu8FrameBuf) == 56);
  /* 17 bytes with u8Serial at offset 1 means the record has no padding and aligns to 1, so arrays
     of it pack entries back to back. */
  CHECK(sizeof(ScanEntry) == 17);
  CHECK(offsetof(ScanEntry, u8Serial) == 1);
  {
    ScanEntry entries[255];
    /* 255 entries of 17 bytes give 4335, and entry 3 starts 3 x 17 = 51 bytes after entry 0, so
       the stride is exactly the record size. */
    CHECK(sizeof entries == 4335);
    CHECK((char *)&entries[3] - (char *)&entries[0] == 51);
  }
  CHECK(sizeof(ControlRecord) == 304);
  CHECK(offsetof(ControlRecord, func_name) == 164);
  CHECK(offsetof(ControlRecord, script) == 296);
  /* Both enum types must be 4 bytes to fill their 4-byte slots in the records above. */
  CHECK(sizeof(i2c_mode) == 4 && sizeof(format_mode) == 4);
  /* Published values, including those no operation produces. */
  CHECK(RAW_RG == 0 && RAW_GR == 1 && RAW_GB == 2 && RAW_BG == 3);
  /* The codes are checked in decimal; each lies in the 0xFF00 range, e.g. 65282 is 0xFF02. */
  CHECK(USB_CAMERA_USB_SET_CONTEXT_ERROR == 65282 && USB_CAMERA_NOT_FOUND_DEVICE_ERROR == 65286);
  CHECK(USB_CAMERA_I2C_BIT_ERROR == 65291 && USB_CAMERA_I2C_NACK_ERROR == 65292);
  CHECK(USB_CAMERA_I2C_TIMEOUT == 65293 && USB_CAMERA_DATA_OVERFLOW_ERROR == 65313);
  CHECK(USB_CAMERA_FIFO_FULL_ERROR == 65315 && USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR == 65393);
  CHECK(USB_3_2 == 4 && EXTERNAL_TRIGGER_MODE == 1 && CONTINUOUS_MODE == 2);
  CHECK(I2C_MODE_16_32 == 4 && FORMAT_MODE_MON_D == 6);
  if (failures == 0) printf("C11 layout: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
