// Bounds on what one script may take from the host: memory per Lua state, and time per
// engine call (each script run by register_ctrls, each set_ctrl). Scripts are the
// application's own code, but a runaway loop must not freeze the caller for good.
#pragma once
#include <cstddef>
#include <cstdint>

#include <lua.hpp>

#include "controls/controller.h"

namespace quorvix::controls {

inline constexpr size_t kStateMemoryLimit = size_t{64} << 20;
inline constexpr uint32_t kDefaultTimeLimitMs = 10000;
// Lua instructions between two looks at the clock.
inline constexpr int kInstructionsPerCheck = 1000;

// The allocator of an engine's state: ud is the engine, whose memoryUsed it keeps and
// whose memoryLimit it enforces (a refused allocation becomes Lua's memory error).
void* LimitedAlloc(void* ud, void* ptr, size_t osize, size_t nsize);

// Installs the clock-checking count hook on the state (coroutines created from it
// inherit the hook).
void InstallDeadlineHook(lua_State* L);

// Replaces xpcall by one whose message handler does not run once the run was stopped
// (handlers run where no hook can stop them). Finalizers (__gc) run without hooks too:
// a loop in one cannot be stopped.
void InstallGuardedXpcall(lua_State* L);

// Marks the Lua run of one engine call: its time limit starts with it. inControl tells a
// control function (host functions work) from a script that loads (they refuse).
class EngineRun {
 public:
  EngineRun(Controller* controller, bool inControl);
  ~EngineRun();
  EngineRun(const EngineRun&) = delete;
  EngineRun& operator=(const EngineRun&) = delete;

  // Whether the run was stopped for running past its time limit.
  bool TimedOut() const;

 private:
  Controller* controller_;
};

}  // namespace quorvix::controls

// Sets the time limit of each later engine call; 0 lifts it. Not exported from the
// library: the camera and the tests call it directly.
extern "C" void set_ctrl_time_limit(Controller* controller, uint32_t milliseconds);
