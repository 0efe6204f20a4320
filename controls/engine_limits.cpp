// Memory cap and time limit of an engine's Lua state.
#include "controls/engine_limits.h"

#include <time.h>

#include <cstdlib>

namespace quorvix::controls {
namespace {

int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Looks at the clock every kInstructionsPerCheck instructions. The deadline is taken at
// the first look of a run, so a short control never reads the clock. Past the deadline
// every instruction raises, so a script that catches the error with pcall cannot go on:
// the next instruction of its caller raises again, up to the engine's own protected call.
void DeadlineHook(lua_State* L, lua_Debug*) {
  Controller* controller = BoundController(L);
  if (controller == nullptr || !controller->inRun || controller->timeLimitMs == 0) return;
  const int64_t now = NowNs();
  if (controller->deadlineNs == 0) {
    controller->deadlineNs = now + int64_t{controller->timeLimitMs} * 1000000;
  }
  if (now < controller->deadlineNs) {
    // A thread stopped by an earlier run checks at every instruction: back to normal.
    if (lua_gethookcount(L) != kInstructionsPerCheck) {
      lua_sethook(L, DeadlineHook, LUA_MASKCOUNT, kInstructionsPerCheck);
    }
    return;
  }
  controller->timedOut = true;
  lua_sethook(L, DeadlineHook, LUA_MASKCOUNT, 1);
  luaL_error(L, "stopped: ran longer than the time limit of %d ms",
             static_cast<int>(controller->timeLimitMs));
}

// A message handler runs inside the error it handles, where Lua calls no hooks: once a
// run is stopped, a script's handler must not run at all, or a loop in it would never end.
// Upvalue 1 is the script's handler.
int GuardedHandler(lua_State* L) {
  const Controller* controller = BoundController(L);
  if (controller != nullptr && controller->timedOut) return 1;  // the error, unchanged
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

int PassResults(lua_State* L, int, lua_KContext) { return lua_gettop(L); }

// xpcall(f, handler, ...) with the handler guarded. Upvalue 1 is the library's xpcall;
// a continuation keeps f free to yield.
int GuardedXpcall(lua_State* L) {
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_pushvalue(L, 2);
  lua_pushcclosure(L, GuardedHandler, 1);
  lua_replace(L, 2);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, PassResults);
  return PassResults(L, LUA_OK, 0);
}

}  // namespace

void InstallGuardedXpcall(lua_State* L) {
  lua_getglobal(L, "xpcall");
  lua_pushcclosure(L, GuardedXpcall, 1);
  lua_setglobal(L, "xpcall");
}

void* LimitedAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* controller = static_cast<Controller*>(ud);
  const size_t old = ptr != nullptr ? osize : 0;  // without ptr, osize is a type tag
  if (nsize == 0) {
    std::free(ptr);
    controller->memoryUsed -= old;
    return nullptr;
  }
  if (nsize > old && nsize - old > controller->memoryLimit - controller->memoryUsed) {
    controller->memoryRefused = true;
    return nullptr;
  }
  void* block = std::realloc(ptr, nsize);
  // Lua requires that shrinking never fails: the old block is still large enough.
  if (block == nullptr && nsize <= old) block = ptr;
  if (block != nullptr) controller->memoryUsed = controller->memoryUsed - old + nsize;
  return block;
}

void InstallDeadlineHook(lua_State* L) {
  lua_sethook(L, DeadlineHook, LUA_MASKCOUNT, kInstructionsPerCheck);
}

EngineRun::EngineRun(Controller* controller, bool inControl) : controller_(controller) {
  controller->inRun = true;
  controller->inControl = inControl;
  controller->timedOut = false;
  controller->memoryRefused = false;
  controller->deadlineNs = 0;
}

EngineRun::~EngineRun() {
  controller_->inRun = false;
  controller_->inControl = false;
}

bool EngineRun::TimedOut() const { return controller_->timedOut; }

}  // namespace quorvix::controls

extern "C" void set_ctrl_time_limit(Controller* controller, uint32_t milliseconds) {
  if (controller != nullptr) controller->timeLimitMs = milliseconds;
}
