// Running one control: clamp the value to its record's range and call its Lua function.
#include <cstdio>
#include <cstring>

#include "controls/controller.h"
#include "controls/engine_limits.h"

namespace quorvix::controls {
namespace {

constexpr size_t kNameField = sizeof(ControlRecord::func_name);

// The first record named name, or null. A name that fills its whole field without a
// terminator is compared over the field only.
const ControlRecord* FindRecord(const Controller* controller, const char* name) {
  const size_t length = std::strlen(name);
  for (uint32_t i = 0; i < controller->controls_length; ++i) {
    const ControlRecord& record = controller->controls[i];
    if (strnlen(record.func_name, kNameField) == length &&
        std::memcmp(record.func_name, name, length) == 0) {
      return &record;
    }
  }
  return nullptr;
}

// Protected body of set_ctrl: (engine, name, value) -> true when the global was a
// function and returned, false when it is not a function. Everything that may raise
// a Lua error (setting and reading globals runs metamethods a script may have put on
// _G, and the control function itself) happens in here.
int CallControl(lua_State* L) {
  const char* name = static_cast<const char*>(lua_touserdata(L, 2));
  const lua_Number value = lua_tonumber(L, 3);
  lua_pushvalue(L, 1);
  lua_setglobal(L, kStateGlobal);
  if (lua_getglobal(L, name) != LUA_TFUNCTION) {
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushnumber(L, value);
  lua_call(L, 1, 0);
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace
}  // namespace quorvix::controls

QUORVIX_CONTROLS_EXPORT int32_t set_ctrl(Controller* controller, const char* func_name,
                                         int64_t value, void* userData) {
  using namespace quorvix::controls;
  if (controller == nullptr || func_name == nullptr) return -1;
  controller->userData = userData;

  if (const ControlRecord* record = FindRecord(controller, func_name)) {
    if (value < record->min) value = record->min;
    if (value > record->max) value = record->max;
  }

  lua_State* L = controller->state;
  const int top = lua_gettop(L);
  // Pushing a light C function, light userdata and a number allocates nothing.
  lua_pushcfunction(L, CallControl);
  lua_pushlightuserdata(L, controller);
  lua_pushlightuserdata(L, const_cast<char*>(func_name));
  lua_pushnumber(L, static_cast<lua_Number>(value));
  int32_t result = 0;
  EngineRun run(controller, true);
  if (const int status = lua_pcall(L, 3, 1, 0); status != LUA_OK) {
    LogRunFailure(controller, L, status, run.TimedOut(), func_name);
    result = -1;
  } else if (!lua_toboolean(L, -1)) {
    char message[256];
    std::snprintf(message, sizeof message, "%s not a function\n", func_name);
    Log(controller, message);
    result = -1;
  }
  lua_settop(L, top);
  return result;
}
