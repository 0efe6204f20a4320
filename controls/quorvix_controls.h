/* Quorvix SDK: the Lua control-script engine, for native programs that run controls
 * with callbacks of their own.
 *
 * An engine holds one Lua 5.3 state. register_ctrls runs the scripts of an array of
 * ControlRecords (declared in capi/quorvix.h) in that state; set_ctrl calls the Lua
 * function a control names with its value clamped to the record's min..max. Scripts
 * reach the outside world through four global host functions, which forward to the
 * callbacks given to init_controller:
 *   status, value = readReg(address)
 *   status        = writeReg(address, value)
 *   status        = SendVR(request, value, index, length, byteTable)
 *   status        = GetVR(request, value, index, length, byteTable)  -- fills byteTable
 * Vendor-request buffers hold 16 bytes: longer lengths and byte tables are cut to 16.
 * The host functions work only inside a control run by set_ctrl: called while a script
 * loads (its top level, in register_ctrls) they raise an error, so that script fails.
 *
 * Limits: scripts load as source text only (binary chunks are refused, also through
 * load, loadfile, dofile and require); a state holds at most 64 MiB; each set_ctrl and
 * each script run by register_ctrls is stopped after 10 s, with a message to logFn.
 *
 * Calls on one engine must not overlap; callbacks run on the calling thread. */
#ifndef QUORVIX_CONTROLS_H
#define QUORVIX_CONTROLS_H

#include <stdint.h>

#include "capi/quorvix.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One engine (opaque). */
typedef struct Controller Controller;

/* Every callback receives, as its last argument, the userData of the latest set_ctrl. */
/* Reads register address into *value; returns a status (0 for success). */
typedef int32_t (*CtrlReadRegFn)(Uint32 address, Uint32 *value, void *userData);
/* Writes value to register address; returns a status. */
typedef int32_t (*CtrlWriteRegFn)(Uint32 address, Uint32 value, void *userData);
/* Vendor request to the host: receives length (at most 16) bytes into buffer. */
typedef Uint32 (*CtrlGetVRFn)(Uint8 request, Uint16 value, Uint16 index, Uint32 length,
                              Uint8 *buffer, void *userData);
/* Vendor request to the device: sends the first length (at most 16) bytes of buffer. */
typedef Uint32 (*CtrlSendVRFn)(Uint8 request, Uint16 value, Uint16 index, Uint32 length,
                               Uint8 *buffer, void *userData);
/* Receives the engine's messages (script errors, unknown controls). */
typedef void (*CtrlLogFn)(const char *text);

/* Creates an engine with no controls and stores it in *out. Any callback may be NULL:
 * the host function then does nothing and reports status 0 (logFn: messages are dropped).
 * Returns 0; -1 (with *out set to NULL) when the engine cannot be created. */
int32_t init_controller(Controller **out, CtrlReadRegFn readRegFn, CtrlWriteRegFn writeRegFn,
                        CtrlGetVRFn getVRFn, CtrlSendVRFn sendVRFn, CtrlLogFn logFn);

/* Closes the engine's Lua state and frees it. NULL is ignored. */
void deinit_controller(Controller *controller);

/* Runs the script of each record in order, in the engine's one Lua state. The records are
 * read in place until the next register_ctrls: keep them alive meanwhile.
 * Returns 0 when every script loaded and ran, otherwise minus the number that failed
 * (each failure's Lua message goes to logFn). */
int32_t register_ctrls(Controller *controller, const ControlRecord *controls,
                       Uint32 controls_length);

/* Calls the Lua function func_name with value (clamped to min..max when a registered
 * record has that name) as a float. userData is handed to every callback until the next
 * set_ctrl. Returns 0 on success, -1 when the global is not a function or the call fails. */
int32_t set_ctrl(Controller *controller, const char *func_name, int64_t value, void *userData);

#ifdef __cplusplus
}
#endif

#endif /* QUORVIX_CONTROLS_H */
