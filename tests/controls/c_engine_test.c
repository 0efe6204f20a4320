/* A C program that runs an engine with callbacks of its own, against libquorvix.so:
 * the public header is valid C and the four functions are exported. */
#include <stdio.h>
#include <string.h>

#include "controls/quorvix_controls.h"

static Uint32 lastAddress, lastValue;

static int32_t WriteReg(Uint32 address, Uint32 value, void *userData) {
  lastAddress = address;
  lastValue = value;
  return userData == &lastAddress ? 0 : 1;
}

int main(void) {
  Controller *engine = NULL;
  ControlRecord record;
  memset(&record, 0, sizeof record);
  record.min = 10;
  record.max = 20;
  strcpy(record.func_name, "focus");
  record.script = "function focus(v) if writeReg(0x30, v) ~= 0 then error('status') end end";
  if (init_controller(&engine, NULL, WriteReg, NULL, NULL, NULL) != 0) return 1;
  if (register_ctrls(engine, &record, 1) != 0) return 2;
  if (set_ctrl(engine, "focus", 99, &lastAddress) != 0) return 3;
  deinit_controller(engine);
  if (lastAddress != 0x30 || lastValue != 20) {
    printf("got %u %u\n", (unsigned)lastAddress, (unsigned)lastValue);
    return 4;
  }
  return 0;
}
