/* Demo: attaches virtual camera boards, lists the boards on the bus, opens one and
 * prints its firmware version, serial number and USB type. */
#include <stdio.h>
#include <string.h>

#include "capi/quorvix.h"
#include "sim/quorvix_sim.h"
#include "tools/support/result_codes.h"

/* Prints exactly 16 bytes, so the serial needs no terminator; any byte outside printable ASCII
   (0x20..0x7E) shows as '.', so a NUL-padded serial prints trailing dots. */
static void print_serial(const Uint8 *serial) {
  for (int i = 0; i < 16; ++i) {
    Uint8 c = serial[i];
    putchar(c >= 0x20 && c < 0x7F ? c : '.');
  }
}

static const char *usb_type_name(Uint8 type) {
  switch (type) {
    case USB_2: return "USB 2 board on a USB 2 link";
    case USB_3: return "USB 3 board on a USB 3 link";
    case USB_3_2: return "USB 3 board on a USB 2 link";
    default: return "unknown";
  }
}

int main(void) {
  qvxsim_props usb2 = qvxsim_default_props();
  memcpy(usb2.serial, "QX-DEMO-USB2-001", 16);
  qvxsim_props usb3 = qvxsim_default_props();
  memcpy(usb3.serial, "QX-DEMO-USB3-002", 16);
  usb3.firmware = 0x0320;
  /* The || chain stops at the first failed attach, so later boards are not attached. The foreign
     board is attached with NULL properties. */
  if (qvxsim_attach(QVXSIM_KIND_USB2, &usb2) < 0 || qvxsim_attach(QVXSIM_KIND_FOREIGN, NULL) < 0 ||
      qvxsim_attach(QVXSIM_KIND_USB3, &usb3) < 0) {
    fprintf(stderr, "could not attach the virtual boards\n");
    return 1;
  }

  /* 255 entries, the same size every scan buffer in these tools uses. */
  ScanEntry boards[255];
  Uint32 count = Quorvix_scan(boards);
  printf("Boards found: %u\n", count);
  for (Uint32 i = 0; i < count; ++i) {
    printf("  index %u, serial ", boards[i].u8UsbIdx);
    print_serial(boards[i].u8Serial);
    printf("\n");
  }
  if (count == 0) {
    qvxsim_reset();
    return 1;
  }

  /* Opens the last board the scan listed. */
  const ScanEntry *chosen = &boards[count - 1];
  CameraCfg cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.u32Width = 640;
  cfg.u32Height = 480;
  cfg.u8PixelBytes = 2;
  /* 12 significant bits stored in 2 bytes per pixel. */
  cfg.u8PixelBits = 12;
  cfg.u32I2cAddr = 0x20;
  cfg.emI2cMode = I2C_MODE_16_16;
  cfg.emImageFmtMode = FORMAT_MODE_RAW;

  QuorvixCamera *cam = NULL;
  Uint32 rc = Quorvix_open(&cam, &cfg, chosen->u8UsbIdx);
  if (rc != USB_CAMERA_NO_ERROR) {
    char why[48];
    printf("Opening index %u failed: %s\n", chosen->u8UsbIdx, quorvix_result_describe(rc, why, sizeof why));
    Quorvix_close(cam);
    qvxsim_reset();
    return 1;
  }

  /* Zeroed, so nothing stale is read if the call fails; the bytes are printed only when rc reports
     success. */
  Uint8 firmware[2] = {0, 0};
  rc = Quorvix_getboardConfig(cam, 0x80, 0, 0, sizeof firmware, firmware);
  Uint8 board = 0, link = 0;
  Quorvix_getUsbType(cam, &board, &link);
  printf("Opened index %u\n", chosen->u8UsbIdx);
  if (rc == USB_CAMERA_NO_ERROR) {
    /* Prints the two bytes as dotted decimal and as hex: bytes 0x03, 0x20 give "3.32 (0x0320)". */
    printf("  firmware version %u.%u (0x%02X%02X)\n", firmware[0], firmware[1], firmware[0], firmware[1]);
  } else {
    printf("  firmware version unavailable (0x%04X)\n", rc);
  }
  printf("  serial ");
  print_serial(chosen->u8Serial);
  printf("\n  USB type %u (%s): board generation %u, link %u\n", cfg.usbType,
         usb_type_name(cfg.usbType), board, link);

  Quorvix_close(cam);
  qvxsim_reset();
  return 0;
}
