// Loading the control scripts of an array of records.
#include "controls/controller.h"

#define QUORVIX_EXPORT extern "C" __attribute__((visibility("default")))

QUORVIX_EXPORT int32_t register_ctrls(Controller* controller, const ControlRecord* controls,
                                      Uint32 controls_length) {
  using namespace quorvix::controls;
  if (controller == nullptr) return -static_cast<int32_t>(controls_length & 0x7FFFFFFF);
  if (controls == nullptr) controls_length = 0;
  controller->controls = controls;
  controller->controls_length = controls_length;

  lua_State* L = controller->state;
  const int top = lua_gettop(L);
  int32_t result = 0;
  for (uint32_t i = 0; i < controls_length; ++i) {
    const char* script = controls[i].script;
    if (script == nullptr) {
      Log(controller, "control script missing");
      --result;
      continue;
    }
    // The chunk is named after its own source, so messages quote the script.
    int status = luaL_loadstring(L, script);
    if (status == LUA_OK) status = lua_pcall(L, 0, LUA_MULTRET, 0);
    if (status != LUA_OK) {
      LogError(controller, L);
      --result;
    }
    lua_settop(L, top);  // drops the error message or every result of the chunk
  }
  return result;
}
