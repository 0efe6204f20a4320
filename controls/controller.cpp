// Creating and closing an engine.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "controls/controller.h"
#include "controls/engine_limits.h"

namespace quorvix::controls {
namespace {

// Opens the standard libraries and registers the host functions. Runs as a protected
// call, so that running out of memory here is an error result, not a panic.
int SetUpState(lua_State* L) {
  luaL_openlibs(L);
  lua_register(L, "SendVR", HostSendVR);
  lua_register(L, "GetVR", HostGetVR);
  lua_register(L, "writeReg", HostWriteReg);
  lua_register(L, "readReg", HostReadReg);
  InstallTextOnlyLoaders(L);
  InstallGuardedXpcall(L);
  return 0;
}

// What luaL_newstate installs: an error outside any protected call is printed before
// Lua aborts.
int Panic(lua_State* L) {
  const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "?";
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message);
  return 0;
}

}  // namespace
}  // namespace quorvix::controls

QUORVIX_CONTROLS_EXPORT int32_t init_controller(Controller** out, CtrlReadRegFn readRegFn,
                                                CtrlWriteRegFn writeRegFn, CtrlGetVRFn getVRFn,
                                                CtrlSendVRFn sendVRFn, CtrlLogFn logFn) {
  using namespace quorvix::controls;
  if (out == nullptr) return -1;
  *out = nullptr;
  auto* controller = static_cast<Controller*>(std::calloc(1, sizeof(Controller)));
  if (controller == nullptr) return -1;
  controller->memoryLimit = kStateMemoryLimit;
  controller->timeLimitMs = kDefaultTimeLimitMs;
  lua_State* L = lua_newstate(LimitedAlloc, controller);
  if (L == nullptr) {
    std::free(controller);
    return -1;
  }
  lua_atpanic(L, Panic);
  BindState(L, controller);
  InstallDeadlineHook(L);
  lua_pushcfunction(L, SetUpState);  // a light C function: pushing it cannot fail
  if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
    lua_close(L);
    std::free(controller);
    return -1;
  }
  controller->state = L;
  controller->writeRegFn = writeRegFn;
  controller->readRegFn = readRegFn;
  controller->getVRFn = getVRFn;
  controller->sendVRFn = sendVRFn;
  controller->logFn = logFn;
  *out = controller;
  return 0;
}

QUORVIX_CONTROLS_EXPORT void deinit_controller(Controller* controller) {
  if (controller == nullptr) return;
  // Finalizers of script objects may still call host functions while the state closes,
  // so the record outlives the state.
  lua_close(controller->state);
  std::free(controller);
}
