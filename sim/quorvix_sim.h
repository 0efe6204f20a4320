/* Virtual camera boards for tests, demos and benchmarks.
 *
 * Each board plugs into the simulated USB driver and behaves like a real camera board
 * on the wire: descriptors, vendor requests, the I2C devices behind the board (board
 * logic and image sensor), the user-data area, the clock exchange and the image stream
 * (packet stream or chunk stream). Tests cause faults through this interface and read
 * back what the board saw and sent.
 *
 * The board streams between vendor request 0xA1 (or board-logic register 8 = 0x00, which
 * also selects continuous mode) and 0xA2, which drops the rest of a frame in progress. Register
 * 8 with bit 7 set selects external-trigger mode: one frame per trigger (a rising edge of bit
 * 5 of register 3, request 0xA8, or qvxsim_trigger). Register 9 reads 1 while a frame is ready
 * or on its way. The host's close (register 1 = 0x0F) stops the stream and starts frame
 * numbers, sequence numbers and the chunk toggle over. Device timestamps count in host time
 * (100 ns units) once the host has sent its clock (0xB0/0xB1).
 *
 * Plain C, no exceptions cross it. Board ids are positive ints; functions that take a
 * board id return QVXSIM_ERR_BOARD for an id that was never attached (or was forgotten
 * by qvxsim_reset). A detached board stays readable (request log, registers, user data,
 * expected frames) until qvxsim_reset. */
#ifndef QUORVIX_SIM_H
#define QUORVIX_SIM_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define QVXSIM_API __attribute__((visibility("default")))
#else
#define QVXSIM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results: 0 or a count on success, negative on failure. */
enum {
  QVXSIM_OK = 0,
  QVXSIM_ERR_BOARD = -1,     /* no board with that id */
  QVXSIM_ERR_ARG = -2,       /* an argument or property out of range */
  QVXSIM_ERR_NO_DEVICE = -3, /* no I2C device answers at that address */
};

/* Kinds of device (argument of qvxsim_attach). */
enum {
  QVXSIM_KIND_USB2 = 0,        /* USB 2 board, packet stream */
  QVXSIM_KIND_USB3 = 1,        /* USB 3 board, chunk stream */
  QVXSIM_KIND_USB3_PACKET = 2, /* USB 3 board sending the packet stream */
  QVXSIM_KIND_FOREIGN = 3,     /* some other USB device: not a camera board, stalls vendor requests */
};

/* Link speed (qvxsim_props.link). */
enum {
  QVXSIM_LINK_DEFAULT = 0, /* the kind's own: USB 2 for QVXSIM_KIND_USB2 and foreign, else USB 3 */
  QVXSIM_LINK_USB2 = 2,    /* high speed */
  QVXSIM_LINK_USB3 = 3,    /* SuperSpeed (USB 3 boards only) */
};

/* Vendor id of a board (qvxsim_props.vendor); foreign devices have their own. */
enum {
  QVXSIM_VENDOR_BOARD = 0, /* the board maker's vendor id */
  QVXSIM_VENDOR_CHIP = 1,  /* the USB controller chip maker's vendor id, 0x04B4 */
};

/* Vendor id and product id of QVXSIM_KIND_FOREIGN devices. */
#define QVXSIM_FOREIGN_VENDOR_ID 0x2A3Bu
#define QVXSIM_FOREIGN_PRODUCT_ID 0x0001u

/* I2C address of the board logic. */
#define QVXSIM_LOGIC_ADDRESS 0x46u

/* Bytes of the user-data area; the serial number fills its last 16 bytes. */
#define QVXSIM_USER_DATA_SIZE 1024u
#define QVXSIM_SERIAL_ADDRESS 0x3F0u

/* Properties of a board; start from qvxsim_default_props(). */
typedef struct qvxsim_props {
  int link;                /* QVXSIM_LINK_*; default QVXSIM_LINK_DEFAULT */
  int vendor;              /* QVXSIM_VENDOR_*; default QVXSIM_VENDOR_BOARD */
  uint8_t serial[16];      /* serial number; all zero (default): "QVXSIM" and the board id in
                              10 decimal digits */
  uint16_t firmware;       /* firmware version, major * 256 + minor; default 0x0314 */
  uint8_t logic_version;   /* board-logic register 0; default 36 */
  uint8_t logic_year;      /* board-logic registers 5, 6, 7; default 21, 6, 6 */
  uint8_t logic_month;
  uint8_t logic_day;
  uint8_t sensor_address;  /* I2C address of the image sensor; default 0x20 */
  uint32_t width;          /* image geometry; default 640 x 480 */
  uint32_t height;
  uint8_t pixel_bytes;     /* 1 or 2; default 2 */
  uint32_t format;         /* image format 0..7 as the camera's format modes (3 = JPEG); default 0 */
  uint32_t fps;            /* frames per second in continuous mode; 0 (default): as fast as
                              the host takes transfers */
} qvxsim_props;

/* Frame faults (qvxsim_frame_fault). */
enum {
  QVXSIM_FAULT_HEADER_INVALID = 1, /* packet stream: the frame's header marks it invalid (the
                                      frame takes no sequence number) */
  QVXSIM_FAULT_SEQUENCE_SKIP = 2,  /* packet stream: one sequence number skipped before the frame */
  QVXSIM_FAULT_SIZE_SHORT = 3,     /* the frame carries `amount` bytes fewer (at least 1 byte stays) */
  QVXSIM_FAULT_SIZE_LONG = 4,      /* the frame carries `amount` extra bytes */
  QVXSIM_FAULT_JPEG_NO_END = 5,    /* JPEG frame sent without its end-of-image marker */
  QVXSIM_FAULT_TOGGLE_MID_FRAME = 6, /* chunk stream: the toggle bit flips again in the middle
                                        of the frame (a frame of one chunk is left alone) */
};

/* One control request the board received, oldest first in the log. */
typedef struct qvxsim_request {
  uint8_t request;      /* bRequest */
  uint8_t direction;    /* 0 host to device, 1 device to host */
  uint16_t value;       /* wValue */
  uint16_t index;       /* wIndex */
  uint16_t length;      /* wLength */
  uint8_t stalled;      /* 1 when the board refused the request */
  uint32_t data_length; /* bytes sent by the host (out) or answered by the board (in) */
  uint8_t data[64];     /* the first min(data_length, 64) of them */
} qvxsim_request;

/* What the board's stream is doing (qvxsim_status). */
typedef struct qvxsim_status {
  int attached;              /* 1 while plugged in */
  int streaming;             /* 1 between stream start and stop */
  int external_trigger;      /* 1 in external-trigger mode */
  uint32_t pending_triggers; /* triggers whose frames have not been sent completely */
  uint64_t frames_sent;      /* frames sent to the end since attach (faulty ones included) */
  uint64_t next_frame;       /* number of the frame the board sends next */
  uint64_t bytes_sent;       /* bulk bytes handed to the host */
  uint32_t raw_pending;      /* fed transfers not yet taken by the host */
} qvxsim_status;

/* Properties with every default filled in. */
QVXSIM_API qvxsim_props qvxsim_default_props(void);

/* Plugs in a device of `kind` (QVXSIM_KIND_*) with `props` (NULL: the defaults) and
 * returns its board id (1 or more), or QVXSIM_ERR_ARG for a bad kind or property
 * (link USB 3 on a USB 2 board, pixel bytes other than 1 or 2, a format above 7, a zero
 * or oversized geometry). */
QVXSIM_API int qvxsim_attach(int kind, const qvxsim_props* props);
/* Unplugs the board (the unplug fault): its pending transfers fail and later requests on
 * the host's handles fail. Unplugging twice is harmless. */
QVXSIM_API int qvxsim_detach(int board);
/* Arms the unplug fault for a moment chosen by count: the board unplugs itself when the
 * host issues the `requests`-th driver request on its handles from now (any request:
 * control, bulk, abort, ...), and that request fails as after an unplug. 0 disarms. */
QVXSIM_API int qvxsim_detach_after(int board, uint32_t requests);
/* Unplugs every board and forgets them all. */
QVXSIM_API void qvxsim_reset(void);

/* Faults. */
/* The bulk stream stops for `ms` milliseconds (no transfer is filled). A transfer the board
 * is filling at the call still completes; after the call returns nothing more does until
 * the stall ends. */
QVXSIM_API int qvxsim_stall(int board, uint32_t ms);
/* With on != 0 every I2C transaction to `address` is NACKed: reads answer a non-zero status
 * byte, writes are refused (the control request stalls). on = 0 ends it. */
QVXSIM_API int qvxsim_nack(int board, uint8_t address, int on);
/* Applies a QVXSIM_FAULT_* to frame number `frame` (0 = the first frame the board sends
 * after attach or after the host's close). `amount` is used by the two size faults. */
QVXSIM_API int qvxsim_frame_fault(int board, uint64_t frame, int fault, uint32_t amount);
/* Forgets every frame fault and NACK of the board. */
QVXSIM_API int qvxsim_clear_faults(int board);
/* Pulls the trigger input: in external-trigger mode the board sends one frame. */
QVXSIM_API int qvxsim_trigger(int board);
/* Raw mode: the board's own stream stops for good and each fed buffer becomes the data
 * of one bulk transfer, in the order fed. When they run out, transfers stay pending until
 * more are fed. A buffer longer than the host's transfer fills it and the transfer fails
 * (overflow). length 0 sends a zero-length transfer. */
QVXSIM_API int qvxsim_feed(int board, const uint8_t* data, size_t length);
/* Raw mode before any buffer is fed: the board's own stream stops for good and transfers
 * stay pending until qvxsim_feed brings data. */
QVXSIM_API int qvxsim_raw_mode(int board);

/* Observation. */
QVXSIM_API int qvxsim_status_of(int board, qvxsim_status* out);
/* Copies up to `max` log entries, oldest first, into out (may be NULL when max is 0) and
 * returns the number of entries in the log (the log keeps the latest 65536). */
QVXSIM_API int64_t qvxsim_requests(int board, qvxsim_request* out, size_t max);
QVXSIM_API int qvxsim_clear_requests(int board);
/* The board-side view of an I2C register: the board logic (8-bit registers 0..255) or the
 * sensor (16-bit register addresses, values up to 32 bits). No NACK fault applies here. */
QVXSIM_API int qvxsim_i2c_read(int board, uint8_t address, uint16_t reg, uint32_t* value);
QVXSIM_API int qvxsim_i2c_write(int board, uint8_t address, uint16_t reg, uint32_t value);
/* Copies min(capacity, 1024) bytes of the user-data area and returns 1024. */
QVXSIM_API int64_t qvxsim_user_data(int board, uint8_t* out, size_t capacity);
/* The bytes the board sends (or sent) as frame n, faults included: returns their number and
 * copies min(capacity, number) of them to out (out may be NULL when capacity is 0). */
QVXSIM_API int64_t qvxsim_expected_frame(int board, uint64_t n, uint8_t* out, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* QUORVIX_SIM_H */
