// White-box: every engine call leaves the Lua stack as it found it, on every path.
#include <lua.hpp>

#include "controls/controller.h"
#include "tests/controls/engine_fixture.h"

namespace quorvix::controls_test {
namespace {

// Each step runs one engine call on a success or failure path, then expects an empty stack, so a
// value left behind by any path is caught at the step that left it.
TEST_F(EngineTest, EveryCallLeavesTheStackAsItFoundIt) {
  lua_State* L = engine->state;
  EXPECT_EQ(lua_gettop(L), 0) << "after init_controller";
  struct Step {
    const char* what;
    std::function<void()> run;
  } steps[] = {
      {"register: chunks with results and failures",
       [&] {
         // The first chunk returns three values, one fails to compile and one fails at run time,
         // so registration must drop results and error messages alike.
         Register({Record("ok", "function ok(v) writeReg(1, v) end return 1, 2, 3"),
                   Record("syntax", "function ("), Record("runtime", "error('x')")});
       }},
      {"set_ctrl: success", [&] { Set("ok", 1); }},
      {"set_ctrl: error in the control",
       [&] { Register({Record("e", "function e(v) error({}) end")}), Set("e", 1); }},
      {"set_ctrl: global is not a function", [&] { Set("math", 1); }},
      {"set_ctrl: global missing", [&] { Set("missing", 1); }},
      {"host functions", [&] {
         Eval("readReg(1) writeReg(1, 2) SendVR(1, 2, 3, 4, 'x') GetVR(1, 2, 3, 4, {1, 2})");
       }},
  };
  for (const Step& step : steps) {
    step.run();
    EXPECT_EQ(lua_gettop(L), 0) << step.what;
  }
}

}  // namespace
}  // namespace quorvix::controls_test
