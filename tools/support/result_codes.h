/* Names and one-line meanings of the C interface's result codes, shared by the
 * command-line tool, the examples and the GStreamer element. Internal to those
 * programs: not part of libquorvix's exported surface. */
#ifndef QUORVIX_RESULT_CODES_H
#define QUORVIX_RESULT_CODES_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The code's name as written in quorvix.h ("USB_CAMERA_USB_TIMEOUT_ERROR"), or NULL
 * for a value that is no result code. */
const char *quorvix_result_name(uint32_t code);

/* One line saying what the code means, or NULL for a value that is no result code. */
const char *quorvix_result_meaning(uint32_t code);

/* "NAME (0xFF26)" for a known code, "0x1234" otherwise, written into buf (always
 * terminated); returns buf. 48 bytes hold every result. */
const char *quorvix_result_describe(uint32_t code, char *buf, unsigned size);

#ifdef __cplusplus
}
#endif
#endif
