// Finding the engine from inside a host function, and the helpers every part shares:
// argument conversion and error messages.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "controls/controller.h"

namespace quorvix::controls {

void BindState(lua_State* L, Controller* controller) {
  // The extra space of a state is copied into every coroutine it creates, so host
  // functions called from coroutines find the engine too.
  std::memcpy(lua_getextraspace(L), &controller, sizeof controller);
}

Controller* BoundController(lua_State* L) {
  Controller* bound;
  std::memcpy(&bound, lua_getextraspace(L), sizeof bound);
  return bound;
}

Controller* CurrentController(lua_State* L) {
  // lua_getglobal may run a metamethod a script put on _G; an error there unwinds
  // into the protected call that runs the script, past no C++ destructors.
  lua_getglobal(L, kStateGlobal);
  void* found = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
  lua_pop(L, 1);
  Controller* bound = BoundController(L);
  return found != nullptr && found == bound ? bound : nullptr;
}

int64_t ArgAsInteger(lua_State* L, int index) {
  int isInteger = 0;
  const lua_Integer exact = lua_tointegerx(L, index, &isInteger);
  if (isInteger) return exact;  // integers and integral strings, without a trip through double
  const lua_Number number = lua_tonumberx(L, index, nullptr);  // 0 for non-numbers
  if (std::isnan(number)) return 0;
  if (number >= 0x1p63) return INT64_MAX;
  if (number < -0x1p63) return INT64_MIN;
  return static_cast<int64_t>(number);  // truncates toward zero
}

void Log(const Controller* controller, const char* text) {
  if (controller->logFn != nullptr) controller->logFn(text);
}

void LogError(const Controller* controller, lua_State* L) {
  if (controller->logFn == nullptr) return;
  // Only a string is used as it stands: converting anything else inside Lua could raise
  // a memory error here, outside protection.
  if (lua_type(L, -1) == LUA_TSTRING) {
    controller->logFn(lua_tostring(L, -1));
    return;
  }
  char text[64];
  if (lua_isinteger(L, -1)) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(lua_tointeger(L, -1)));
  } else if (lua_type(L, -1) == LUA_TNUMBER) {
    std::snprintf(text, sizeof text, LUA_NUMBER_FMT, static_cast<double>(lua_tonumber(L, -1)));
  } else {
    std::snprintf(text, sizeof text, "(error object is a %s value)", luaL_typename(L, -1));
  }
  controller->logFn(text);
}

void LogRunFailure(const Controller* controller, lua_State* L, int status, bool timedOut,
                   const char* what) {
  char text[512];
  if (timedOut) {
    std::snprintf(text, sizeof text, "%.160s stopped: ran longer than the time limit of %u ms",
                  what, static_cast<unsigned>(controller->timeLimitMs));
  } else if (status == LUA_ERRMEM || controller->memoryRefused) {
    // The script may have run on after the refusal: its own message says where it failed.
    const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    std::snprintf(text, sizeof text,
                  "%.160s stopped: out of memory (limit %zu MiB per engine): %.300s", what,
                  controller->memoryLimit >> 20, message);
  } else {
    LogError(controller, L);
    return;
  }
  Log(controller, text);
}

void RequireRunningControl(lua_State* L, const char* function) {
  const Controller* bound = BoundController(L);
  if (bound == nullptr || !bound->inControl) {
    luaL_error(L, "%s works only inside a control run by set_ctrl, not while a script loads",
               function);
  }
}

}  // namespace quorvix::controls
