// The engine record and the helpers its parts share.
#pragma once
#include <lua.hpp>

#include "controls/quorvix_controls.h"

struct Controller {
  lua_State* state;                 // owned
  const ControlRecord* controls;    // the caller's array from the last register_ctrls
  uint32_t controls_length;
  CtrlWriteRegFn writeRegFn;
  CtrlReadRegFn readRegFn;
  CtrlGetVRFn getVRFn;
  CtrlSendVRFn sendVRFn;
  CtrlLogFn logFn;                  // may be null
  void* userData;                   // from the last set_ctrl; null before the first
  // Limits of a runaway script (engine_limits.h).
  size_t memoryUsed;                // bytes the Lua state holds
  size_t memoryLimit;
  uint32_t timeLimitMs;             // per engine call; 0: none
  int64_t deadlineNs;               // of the run in progress; 0 until its first clock look
  bool inRun;                       // register_ctrls or set_ctrl runs Lua code
  bool inControl;                   // set_ctrl runs a control function
  bool timedOut;                    // the run in progress passed its deadline
  bool memoryRefused;               // the run in progress hit memoryLimit
};

// The four engine functions are the only symbols of this folder the library exports.
#define QUORVIX_CONTROLS_EXPORT extern "C" __attribute__((visibility("default")))

namespace quorvix::controls {

inline constexpr const char* kStateGlobal = "ctrl_state";

// Largest number of data bytes one vendor request moves from or to a script.
inline constexpr uint32_t kVendorBufferBytes = 16;

// The engine whose state runs the calling host function, found through the "ctrl_state"
// global; null when that global is absent or is not this state's engine.
Controller* CurrentController(lua_State* L);

// Remembers the engine a state belongs to, so that CurrentController can tell a genuine
// "ctrl_state" from a light userdata a script forged (debug.upvalueid makes them).
void BindState(lua_State* L, Controller* controller);

// The engine BindState gave the state (null before it was bound).
Controller* BoundController(lua_State* L);

// Argument index of a host function read as a number and truncated toward zero to a
// signed 64-bit integer. Non-numbers read as 0, NaN as 0, and floats beyond the 64-bit
// range saturate; narrower parameters then take the low bits of this value.
int64_t ArgAsInteger(lua_State* L, int index);

// Hands the error object on top of the stack to logFn as text, without allocating in
// Lua (this runs outside any protected call). Leaves the stack unchanged.
void LogError(const Controller* controller, lua_State* L);

// Logs why a protected run of Lua code failed with status: the error object on top of
// the stack, or for a run stopped at its time limit or short of memory under its cap, a
// message that names the limit and what (a control's name, or "control script") stopped.
void LogRunFailure(const Controller* controller, lua_State* L, int status, bool timedOut,
                   const char* what);

// Hands text to logFn when there is one.
void Log(const Controller* controller, const char* text);

// Returns when a control function of the engine a host function belongs to is running;
// raises a Lua error naming the function otherwise (a script calling it while it loads), since
// no camera context belongs to that call.
void RequireRunningControl(lua_State* L, const char* function);

// Replaces load, loadfile, dofile and require's Lua-file searcher by versions that accept
// text chunks only: Lua does not verify binary chunks, and a bad one corrupts memory.
void InstallTextOnlyLoaders(lua_State* L);

// Host functions seen by scripts as "readReg", "writeReg", "SendVR" and "GetVR".
int HostReadReg(lua_State* L);
int HostWriteReg(lua_State* L);
int HostSendVR(lua_State* L);
int HostGetVR(lua_State* L);

}  // namespace quorvix::controls
