// Loading the control scripts of an array of records.
#include <cstdio>
#include <cstring>

#include "controls/controller.h"
#include "controls/engine_limits.h"

QUORVIX_CONTROLS_EXPORT int32_t register_ctrls(Controller* controller,
                                               const ControlRecord* controls,
                                               Uint32 controls_length) {
  using namespace quorvix::controls;
  // Without an engine or without records nothing can load: every record counts as failed.
  const auto allFailed = -static_cast<int32_t>(controls_length & 0x7FFFFFFF);
  if (controller == nullptr) return allFailed;
  if (controls == nullptr) {
    controller->controls = nullptr;
    controller->controls_length = 0;
    return allFailed;
  }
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
    // The chunk is named after its own source, so messages quote the script. Source
    // text only: a binary chunk is refused.
    EngineRun run(controller, false);
    int status = luaL_loadbufferx(L, script, std::strlen(script), script, "t");
    if (status == LUA_OK) status = lua_pcall(L, 0, LUA_MULTRET, 0);
    if (status != LUA_OK) {
      LogRunFailure(controller, L, status, run.TimedOut(), "control script");
      --result;
    }
    lua_settop(L, top);  // drops the error message or every result of the chunk
  }
  return result;
}
