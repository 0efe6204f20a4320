/* Quorvix SDK: the C interface to the Quorvix USB camera boards.
 *
 * Calling order: optionally Quorvix_scan; then Quorvix_open (with an index from scan)
 * or Quorvix_autoopen; then register, board, user-data, configuration and control
 * functions; Quorvix_beginCaptureImage, repeated Quorvix_captureImage on a capture
 * thread with Quorvix_readImage / Quorvix_del on a reader thread (or the trigger
 * functions), then Quorvix_endCaptureImage; finally Quorvix_close.
 *
 * Every function returns a Uint32: 0 (USB_CAMERA_NO_ERROR) on success, a result code
 * 0xFF01..0xFF71 on failure, or the count or status byte its comment names.
 * Open and autoopen write the handle before they run, also when they fail: such a
 * handle must still be passed to Quorvix_close. */
#ifndef QUORVIX_H
#define QUORVIX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t Uint8;
typedef uint16_t Uint16;
typedef uint32_t Uint32;

/* Register address and value widths of the sensor-register functions. */
typedef enum i2c_mode {
  I2C_MODE_8_8 = 0,
  I2C_MODE_8_16 = 1,
  I2C_MODE_16_8 = 2,
  I2C_MODE_16_16 = 3,
  I2C_MODE_16_32 = 4 /* needs board firmware 3.20..3.255 */
} i2c_mode;

typedef enum format_mode {
  FORMAT_MODE_RAW = 0,
  FORMAT_MODE_RGB = 1,
  FORMAT_MODE_YUV = 2,
  FORMAT_MODE_JPG = 3,
  FORMAT_MODE_MON = 4,
  FORMAT_MODE_RAW_D = 5,
  FORMAT_MODE_MON_D = 6
} format_mode;

/* Bayer order of raw frames, for callers that interpret them; the library never reads it. */
typedef enum bayer_order { RAW_RG = 0, RAW_GR = 1, RAW_GB = 2, RAW_BG = 3 } bayer_order;

typedef enum usb_type {
  USB_1 = 1,
  USB_2 = 2,  /* USB 2 board on a USB 2 link */
  USB_3 = 3,  /* USB 3 board on a USB 3 link */
  USB_3_2 = 4 /* USB 3 board on a USB 2 link */
} usb_type;

typedef enum capture_mode { EXTERNAL_TRIGGER_MODE = 1, CONTINUOUS_MODE = 2 } capture_mode;

/* Result codes. */
#define USB_CAMERA_NO_ERROR 0x0000
#define USB_CAMERA_USB_CREATE_ERROR 0xFF01
#define USB_CAMERA_USB_SET_CONTEXT_ERROR 0xFF02
#define USB_CAMERA_VR_COMMAND_ERROR 0xFF03
#define USB_CAMERA_USB_VERSION_ERROR 0xFF04
#define USB_CAMERA_BUFFER_ERROR 0xFF05
#define USB_CAMERA_NOT_FOUND_DEVICE_ERROR 0xFF06
#define USB_CAMERA_I2C_BIT_ERROR 0xFF0B
#define USB_CAMERA_I2C_NACK_ERROR 0xFF0C
#define USB_CAMERA_I2C_TIMEOUT 0xFF0D
#define USB_CAMERA_USB_TASK_ERROR 0xFF20
#define USB_CAMERA_DATA_OVERFLOW_ERROR 0xFF21
#define USB_CAMERA_DATA_LACK_ERROR 0xFF22
#define USB_CAMERA_FIFO_FULL_ERROR 0xFF23
#define USB_CAMERA_DATA_LEN_ERROR 0xFF24
#define USB_CAMERA_FRAME_INDEX_ERROR 0xFF25
#define USB_CAMERA_USB_TIMEOUT_ERROR 0xFF26
#define USB_CAMERA_READ_EMPTY_ERROR 0xFF30
#define USB_CAMERA_DEL_EMPTY_ERROR 0xFF31
#define USB_CAMERA_SIZE_EXCEED_ERROR 0xFF51
#define USB_USERDATA_ADDR_ERROR 0xFF61
#define USB_USERDATA_LEN_ERROR 0xFF62
#define USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR 0xFF71

/* Camera configuration: filled by the caller before open; the library keeps a copy,
 * writes usbType back and attaches a copy to every frame. Natural C alignment. */
typedef struct CameraCfg {
  Uint32 u32CameraType;     /* caller's tag, carried unchanged */
  Uint16 u16Vid;            /* caller's tag, carried unchanged */
  Uint32 u32Width;          /* 1..16384 */
  Uint32 u32Height;         /* 1..16384 */
  Uint8 u8PixelBytes;       /* 1 or 2 */
  Uint8 u8PixelBits;        /* carried unchanged */
  Uint32 u32I2cAddr;        /* sensor I2C address (low 8 bits sent) */
  Uint32 u32Size;           /* in a frame: valid image bytes */
  Uint8 usbType;            /* output: usb_type of board and link */
  i2c_mode emI2cMode;       /* sensor register addressing */
  format_mode emImageFmtMode;
  Uint32 u32TransLvl;       /* 0: default bulk transfer length; else a multiplier */
} CameraCfg;

/* One slot of the frame ring; readImage hands out a pointer to the slot itself. */
typedef struct FrameData {
  CameraCfg stFrameCfg;  /* configuration at assembly; u32Size = valid bytes */
  uint64_t u64Time;      /* host FILETIME or board timestamp */
  Uint8 *pu8FrameBuf;    /* the frame's bytes, owned by the ring */
} FrameData;

/* One entry of the scan array (room for 255 entries, 4335 bytes); packed, 17 bytes. */
#pragma pack(push, 1)
typedef struct ScanEntry {
  Uint8 u8UsbIdx;      /* device index, as accepted by Quorvix_open */
  Uint8 u8Serial[16];  /* serial number from user data 0x3F0, not terminated */
} ScanEntry;
#pragma pack(pop)

/* A named control: the engine calls the Lua function func_name defined by script,
 * with its value clamped to min..max. 304 bytes; bytes 16..163 belong to the caller. */
typedef struct ControlRecord {
  int64_t min;
  int64_t max;
  Uint8 reserved[148];
  char func_name[132]; /* NUL-terminated */
  const char *script;  /* NUL-terminated Lua source defining func_name */
} ControlRecord;

/* Opaque camera handle. */
typedef struct QuorvixCamera QuorvixCamera;

/* Fills entries (room for 255) with the boards found; returns their number. */
Uint32 Quorvix_scan(ScanEntry *entries);
/* Creates a camera, writes its handle to *out, opens board usbIdx (mod 256) with cfg.
 * A board that goes away during the open gives an error, never 0. */
Uint32 Quorvix_open(QuorvixCamera **out, CameraCfg *cfg, Uint32 usbIdx);
/* Creates a camera, writes its handle to *out, opens the first usable board with cfg. */
Uint32 Quorvix_autoopen(QuorvixCamera **out, CameraCfg *cfg);
/* Closes the board and destroys the camera; 0. Safe while another thread is inside
 * captureImage or getSingleFrame: that call returns an error and has left the camera before
 * it is destroyed. Only if it never leaves (a wedged driver) is USB_CAMERA_USB_TASK_ERROR
 * returned and the camera kept, never freed under the call. Do not use the handle after. */
Uint32 Quorvix_close(QuorvixCamera *handle);
/* Applies a new configuration (also during capture); usbType is written back. The ring
 * starts afresh: frames read before the call must not be used after it (release them with
 * del first: the ring may refill a frame still held across the call). */
Uint32 Quorvix_setCamCfg(QuorvixCamera *handle, CameraCfg *cfg);
/* Copies the current configuration into cfg (u32Size untouched); 0. */
Uint32 Quorvix_getSensorCfg(QuorvixCamera *handle, CameraCfg *cfg);
/* Board generation (1, 2, 3) and link (2, 3) of the open board; 0. */
Uint32 Quorvix_getUsbType(QuorvixCamera *handle, Uint8 *boardType, Uint8 *linkType);
/* Queues 64 bulk transfers and starts the board's stream. */
Uint32 Quorvix_beginCaptureImage(QuorvixCamera *handle);
/* Completes, assembles and re-queues one transfer: frames completed, or an error code.
 * A transfer still pending after 1.5 s gives USB_CAMERA_USB_TIMEOUT_ERROR and is waited for
 * again by the next call; USB_CAMERA_USB_TASK_ERROR once the capture has been ended. */
Uint32 Quorvix_captureImage(QuorvixCamera *handle);
/* Stops the stream and releases the transfers; waiting frames stay readable. Safe from
 * any thread: a captureImage or getSingleFrame in progress returns an error first. */
Uint32 Quorvix_endCaptureImage(QuorvixCamera *handle);
/* Stores the oldest waiting frame's address in *frame (null when the ring is empty). */
Uint32 Quorvix_readImage(QuorvixCamera *handle, FrameData **frame);
/* Releases the oldest waiting frame. */
Uint32 Quorvix_del(QuorvixCamera *handle);
/* Drops every waiting frame. */
Uint32 Quorvix_flush(QuorvixCamera *handle);
/* Number of frames waiting, 0..5. */
Uint32 Quorvix_availableImage(QuorvixCamera *handle);
/* Empties the ring and sends the board's shot requests; 0. Safe during a capture. */
Uint32 Quorvix_shot(QuorvixCamera *handle);
/* Pulses the software trigger (boards with trigger support). */
Uint32 Quorvix_softTrigger(QuorvixCamera *handle);
/* The board's frame-ready register (0..255), or an error code. */
Uint32 Quorvix_isFrameReady(QuorvixCamera *handle);
/* Captures one frame, waiting up to time_out ms per transfer; stores its address in *frame.
 * Leaves the board in external-trigger mode, and the camera records that mode. */
Uint32 Quorvix_getSingleFrame(QuorvixCamera *handle, FrameData **frame, Uint32 time_out);
/* Selects EXTERNAL_TRIGGER_MODE or continuous mode (any other value). */
Uint32 Quorvix_setMode(QuorvixCamera *handle, Uint32 mode);
/* Writes a sensor register with the width of the configured emI2cMode. */
Uint32 Quorvix_writeSensorReg(QuorvixCamera *handle, Uint32 regAddr, Uint32 val);
/* Reads a sensor register with the width of the configured emI2cMode. */
Uint32 Quorvix_readSensorReg(QuorvixCamera *handle, Uint32 regAddr, Uint32 *regValue);
/* Register writes and the reads without a status byte return 0, or the failure of the
 * transfer (USB_CAMERA_VR_COMMAND_ERROR; USB_CAMERA_USB_CREATE_ERROR without a board). */
/* Writes an 8-bit register at an 8-bit address of I2C device shipAddr. */
Uint32 Quorvix_writeReg_8_8(QuorvixCamera *handle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
/* Reads an 8-bit register at an 8-bit address: result code, or status byte on USB 3 boards. */
Uint32 Quorvix_readReg_8_8(QuorvixCamera *handle, Uint32 shipAddr, Uint32 regAddr, Uint32 *regValue);
/* Writes a 16-bit register at an 8-bit address. */
Uint32 Quorvix_writeReg_8_16(QuorvixCamera *handle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
/* Reads a 16-bit register at an 8-bit address. */
Uint32 Quorvix_readReg_8_16(QuorvixCamera *handle, Uint32 shipAddr, Uint32 regAddr, Uint32 *regValue);
/* Writes an 8-bit register at a 16-bit address. */
Uint32 Quorvix_writeReg_16_8(QuorvixCamera *handle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
/* Reads an 8-bit register at a 16-bit address. */
Uint32 Quorvix_readReg_16_8(QuorvixCamera *handle, Uint32 shipAddr, Uint32 regAddr, Uint32 *regValue);
/* Writes a 16-bit register at a 16-bit address. */
Uint32 Quorvix_writeReg_16_16(QuorvixCamera *handle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
/* Reads a 16-bit register at a 16-bit address. */
Uint32 Quorvix_readReg_16_16(QuorvixCamera *handle, Uint32 shipAddr, Uint32 regAddr, Uint32 *regValue);
/* Writes a 32-bit register at a 16-bit address (firmware 3.20..3.255). */
Uint32 Quorvix_writeReg_16_32(QuorvixCamera *handle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
/* Reads a 32-bit register at a 16-bit address (firmware 3.20..3.255): result code or status byte. */
Uint32 Quorvix_readReg_16_32(QuorvixCamera *handle, Uint32 shipAddr, Uint32 regAddr, Uint32 *regValue);
/* Sends vendor request command with buffsize bytes of datas to the board. */
Uint32 Quorvix_setboardConfig(QuorvixCamera *handle, Uint8 command, Uint16 value, Uint16 index, Uint32 buffsize, Uint8 *datas);
/* Receives buffsize bytes of vendor request command from the board into datas. */
Uint32 Quorvix_getboardConfig(QuorvixCamera *handle, Uint8 command, Uint16 value, Uint16 index, Uint32 buffsize, Uint8 *datas);
/* Hands out frames of the wrong size instead of dropping them; returns 0. */
Uint32 Quorvix_enableForceRead(QuorvixCamera *handle);
/* Drops frames of the wrong size again (the default); returns 0. */
Uint32 Quorvix_disableForceRead(QuorvixCamera *handle);
/* Reads u8Len (at most 32) bytes of the 1024-byte user-data area at u16Addr. */
Uint32 Quorvix_readUserData(QuorvixCamera *handle, Uint16 u16Addr, Uint8 u8Len, Uint8 *datas);
/* Writes length (at most 32) bytes of the 1024-byte user-data area at address. */
Uint32 Quorvix_writeUserData(QuorvixCamera *handle, Uint16 address, Uint8 length, Uint8 *datas);
/* Loads the scripts of controls (kept in place by the caller): 0, or minus the failures. */
Uint32 Quorvix_registerCtrls(QuorvixCamera *handle, ControlRecord *controls, Uint32 controls_length);
/* Runs control func_name with val clamped to its range: 0, or 0xFFFFFFFF on failure. */
Uint32 Quorvix_setCtrl(QuorvixCamera *handle, const char *func_name, int64_t val);

#ifdef __cplusplus
}
#endif

#endif /* QUORVIX_H */
