/* Demo: lists the camera boards on the bus. */
#include <stdio.h>

#include "capi/quorvix.h"

int main(void) {
  ScanEntry entries[255];
  Uint32 count = Quorvix_scan(entries);
  printf("Boards found: %u\n", count);
  for (Uint32 i = 0; i < count; ++i) {
    printf("  index %u, serial ", entries[i].u8UsbIdx);
    for (int b = 0; b < 16; ++b) printf("%02X", entries[i].u8Serial[b]);
    printf("\n");
  }
  return 0;
}
