/*
 * Maps the C interface's result codes to their macro names and one-line meanings through a single
 * static table searched from the start. Name, meaning and describe lookups all go through find, so
 * a code missing from the table gives NULL from the first two and a bare hex form from describe.
 */
#include "tools/support/result_codes.h"

#include <stddef.h>
#include <stdio.h>

#include "capi/quorvix.h"

struct result_code {
  uint32_t code;
  const char *name;
  const char *meaning;
};

/* The name is stringized from the macro itself, so each row's text always matches the identifier
   it was built from. */
#define CODE(name, meaning) {name, #name, meaning}

static const struct result_code codes[] = {
    CODE(USB_CAMERA_NO_ERROR, "success"),
    CODE(USB_CAMERA_USB_CREATE_ERROR, "the board could not be opened, or the camera has no open board"),
    CODE(USB_CAMERA_USB_SET_CONTEXT_ERROR, "the USB context could not be set"),
    CODE(USB_CAMERA_VR_COMMAND_ERROR, "a vendor request to the board failed, or the I2C mode is invalid"),
    CODE(USB_CAMERA_USB_VERSION_ERROR, "the board's vendor id or generation is not supported"),
    CODE(USB_CAMERA_BUFFER_ERROR, "a frame buffer could not be allocated"),
    CODE(USB_CAMERA_NOT_FOUND_DEVICE_ERROR, "no board was found"),
    CODE(USB_CAMERA_I2C_BIT_ERROR, "an I2C bit error on the board"),
    CODE(USB_CAMERA_I2C_NACK_ERROR, "the I2C device did not acknowledge"),
    CODE(USB_CAMERA_I2C_TIMEOUT, "an I2C transfer on the board timed out"),
    CODE(USB_CAMERA_USB_TASK_ERROR, "no capture is running, or a transfer could not be queued"),
    CODE(USB_CAMERA_DATA_OVERFLOW_ERROR, "the board's data overflowed"),
    CODE(USB_CAMERA_DATA_LACK_ERROR, "a JPEG frame lacks its start or end marker"),
    CODE(USB_CAMERA_FIFO_FULL_ERROR, "the board's FIFO is full"),
    CODE(USB_CAMERA_DATA_LEN_ERROR, "a frame's length does not fit its format or expected size"),
    CODE(USB_CAMERA_FRAME_INDEX_ERROR, "a frame's sequence number does not follow the previous one"),
    CODE(USB_CAMERA_USB_TIMEOUT_ERROR, "a transfer did not complete in time"),
    CODE(USB_CAMERA_READ_EMPTY_ERROR, "no frame is ready to read"),
    CODE(USB_CAMERA_DEL_EMPTY_ERROR, "no frame is held to release"),
    CODE(USB_CAMERA_SIZE_EXCEED_ERROR, "width, height or bytes per pixel out of range"),
    CODE(USB_USERDATA_ADDR_ERROR, "user-data address plus length exceeds 1024"),
    CODE(USB_USERDATA_LEN_ERROR, "user-data access longer than 32 bytes"),
    CODE(USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR, "the board's firmware does not support this operation"),
};

/* Linear scan; returns the first row whose code matches, or NULL when no row does. */
static const struct result_code *find(uint32_t code) {
  for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i)
    if (codes[i].code == code) return &codes[i];
  return NULL;
}

const char *quorvix_result_name(uint32_t code) {
  const struct result_code *c = find(code);
  return c ? c->name : NULL;
}

const char *quorvix_result_meaning(uint32_t code) {
  const struct result_code *c = find(code);
  return c ? c->meaning : NULL;
}

/* A NULL buf or zero size returns buf without writing. Otherwise snprintf truncates to size and
   always terminates. %04X pads to at least four hex digits, so an unknown 0x12 prints "0x0012". */
const char *quorvix_result_describe(uint32_t code, char *buf, unsigned size) {
  if (!buf || size == 0) return buf;
  const char *name = quorvix_result_name(code);
  if (name)
    snprintf(buf, size, "%s (0x%04X)", name, (unsigned)code);
  else
    snprintf(buf, size, "0x%04X", (unsigned)code);
  return buf;
}
