// Runaway and hostile scripts: a time limit per engine call, a memory cap per state, and
// source text as the only chunks a state loads.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "controls/controller.h"
#include "controls/engine_limits.h"
#include "tests/controls/engine_fixture.h"

namespace quorvix::controls_test {
namespace {

class EngineLimitsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Every stop message below quotes this 200 ms limit, which keeps the runaway cases short;
    // tests that need a longer limit or none change it after this.
    set_ctrl_time_limit(engine, 200);
  }

  // The engine still runs an ordinary control afterwards.
  void ExpectEngineStillWorks() {
    // Registering replaces the earlier records but keeps the same Lua state, so this shows that
    // the state survived whatever the test did to it.
    ASSERT_EQ(Register({Record("fine", "function fine(v) writeReg(2, v) end")}), 0);
    // Clearing the log after registering leaves only the control's own write, so exactly one call
    // with value 9 proves that Lua still runs and still reaches the board.
    board.calls.clear();
    EXPECT_EQ(Set("fine", 9), 0);
    ASSERT_EQ(board.calls.size(), 1u);
    EXPECT_EQ(board.calls[0].value, 9u);
  }
};

TEST_F(EngineLimitsTest, DefaultsAreTenSecondsAnd64MiB) {
  // A separate engine is made because the fixture's engine already has its limit set to 200 ms;
  // null callbacks are accepted. The defaults are 10000 ms and 64 << 20 = 67108864 bytes.
  Controller* fresh = nullptr;
  ASSERT_EQ(init_controller(&fresh, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(fresh->timeLimitMs, 10000u);
  EXPECT_EQ(fresh->memoryLimit, size_t{64} << 20);
  deinit_controller(fresh);
}

// Each case tries a different way to outlast the limit: a plain loop, catching the stop with pcall
// or xpcall (whose handler loops too), looping inside a coroutine, or recursing through pcall.
TEST_F(EngineLimitsTest, ARunawayControlIsStoppedAtItsTimeLimit) {
  struct Case {
    const char* name;
    const char* script;
  } cases[] = {
      {"spin", "function spin(v) while true do end end"},
      // Catching the stop does not help: the catcher's own next instruction stops too.
      {"catcher", "function catcher(v) while true do pcall(function() while true do end end) end end"},
      {"handler", "function handler(v) while true do"
                  " xpcall(function() while true do end end, function() while true do end end)"
                  " end end"},
      {"inner", "function inner(v) while true do"
                " coroutine.resume(coroutine.create(function() while true do end end)) end end"},
      {"recursive", "function recursive(v) local function f() pcall(f) end while true do f() end end"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Register({Record(c.name, c.script)}), 0) << c.name;
    Messages().clear();
    EXPECT_EQ(Set(c.name, 1), -1) << c.name;
    ASSERT_FALSE(Messages().empty()) << c.name;
    // The message is the control's name followed by the limit in milliseconds.
    EXPECT_EQ(Messages().back(), std::string(c.name) +
                                     " stopped: ran longer than the time limit of 200 ms")
        << c.name;
    // A control stopped partway through must leave nothing on the engine's stack; any leftover
    // value would be seen by the next call.
    EXPECT_EQ(lua_gettop(engine->state), 0);
  }
  ExpectEngineStillWorks();
}

// Stopping runaways must not change ordinary protected calls: an xpcall handler still turns 'x'
// into 'handled x', and a yield from inside xpcall within a coroutine still resumes and returns 2.
TEST_F(EngineLimitsTest, XpcallHandlersStillRunAndProtectedCodeStillYields) {
  EXPECT_EQ(Eval("return select(2, xpcall(function() error('x', 0) end,"
                 " function(m) return 'handled ' .. m end))"),
            "handled x");
  EXPECT_EQ(Eval("local co = coroutine.wrap(function()"
                 " return xpcall(function() coroutine.yield(1) return 2 end, print) end)"
                 " co() return select(2, co())"),
            "2");
}

// The top-level code of a script is limited too. It has no control name, so the message says
// "control script". The result of -1 counts only 'a' as failed, and 'b' still defines its
// function.
TEST_F(EngineLimitsTest, ARunawayScriptTopLevelIsStoppedAndTheOthersLoad) {
  EXPECT_EQ(Register({Record("a", "while true do end"),
                      Record("b", "function b(v) writeReg(3, v) end")}),
            -1);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "control script stopped: ran longer than the time limit of 200 ms");
  EXPECT_EQ(Set("b", 1), 0);
}

TEST_F(EngineLimitsTest, TheLimitCountsWallTimePerCallAndZeroLiftsIt) {
  // A control that waits on a slow bus between two stretches of Lua: the time of the
  // callback counts, each call has the whole limit, and a limit of 0 lets anything finish.
  set_ctrl_time_limit(engine, 400);
  ASSERT_EQ(Register({Record("slow", "function slow(v)"
                                     " for i = 1, 5000 do end writeReg(1, v) for i = 1, 5000 do end"
                                     " end")}),
            0);
  // A 120 ms sleep plus two short loops stays under 400 ms per call. The five calls together take
  // about 600 ms, which is more than the limit, so their passing shows that each call starts its
  // own clock.
  board.writeSleepMs = 120;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Set("slow", 1), 0) << i;
  // A single 600 ms sleep is longer than the 400 ms limit, so time spent in a callback counts
  // toward the limit.
  board.writeSleepMs = 600;
  EXPECT_EQ(Set("slow", 1), -1);
  EXPECT_EQ(Messages().back(), "slow stopped: ran longer than the time limit of 400 ms");
  // With a limit of 0, the same 600 ms call now finishes.
  set_ctrl_time_limit(engine, 0);
  EXPECT_EQ(Set("slow", 1), 0);
}

TEST_F(EngineLimitsTest, AStateCannotTakeMoreThanItsMemoryCap) {
  // The loop appends strings of 4096 bytes without end. The time limit is lifted so that memory,
  // not time, is what stops it.
  const char* hog =
      "function hog(v) local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 4096) .. i end end";
  set_ctrl_time_limit(engine, 0);
  ASSERT_EQ(Register({Record("hog", hog)}), 0);
  Messages().clear();
  EXPECT_EQ(Set("hog", 1), -1);
  ASSERT_EQ(Messages().size(), 1u);
  // rfind(prefix, 0) == 0 tests that the message starts with the prefix; the text after the prefix
  // is Lua's own and is not checked.
  EXPECT_EQ(Messages()[0].rfind("hog stopped: out of memory (limit 64 MiB per engine): ", 0), 0u)
      << Messages()[0];
  EXPECT_LE(engine->memoryUsed, engine->memoryLimit);

  Messages().clear();
  // 100 << 20 is 100 MiB, more than the 64 MiB cap in a single request, made from a script's top
  // level.
  EXPECT_EQ(Register({Record("top", "local s = string.rep('x', 100 << 20)")}), -1);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].rfind("control script stopped: out of memory (limit 64 MiB", 0), 0u)
      << Messages()[0];

  // After a full collection the table and strings the stopped controls dropped are freed. The
  // count falling below 1 MiB shows that memoryUsed goes down on frees as well as up.
  lua_gc(engine->state, LUA_GCCOLLECT, 0);
  EXPECT_LT(engine->memoryUsed, size_t{1} << 20) << "the garbage was given back";
  ExpectEngineStillWorks();
}

// A binary chunk of a function returning 42, made by a separate state.
std::string BinaryChunk() {
  // The chunk is made in a state of its own, not the engine's. The writer appends each piece
  // lua_dump hands it to the string and returns 0 so that dumping continues.
  lua_State* L = luaL_newstate();
  luaL_loadstring(L, "return 42");
  std::string chunk;
  lua_dump(
      L,
      [](lua_State*, const void* p, size_t size, void* out) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
        return 0;
      },
      &chunk, 0);
  lua_close(L);
  return chunk;
}

TEST_F(EngineLimitsTest, OnlySourceTextLoads) {
  namespace fs = std::filesystem;
  fs::path folder;
  std::random_device random;
  // A random suffix is retried until create_directory makes a new folder, so separate runs never
  // share or overwrite each other's files.
  do {
    folder = fs::temp_directory_path() / ("quorvix-chunks-" + std::to_string(random()));
  } while (!fs::create_directory(folder));
  // Forward slashes: the paths go into Lua string literals, where a backslash escapes.
  const std::string dir = folder.generic_string();
  const std::string binary = std::string(dir) + "/binary.lua";
  const std::string text = std::string(dir) + "/text.lua";
  // Binary mode keeps the dumped bytes unchanged on platforms that translate line endings in text
  // mode.
  FILE* f = std::fopen(binary.c_str(), "wb");
  const std::string chunk = BinaryChunk();
  std::fwrite(chunk.data(), 1, chunk.size(), f);
  std::fclose(f);
  f = std::fopen(text.c_str(), "w");
  std::fputs("return 42", f);
  std::fclose(f);
  // Prefixing this to a body lets require find binary.lua and text.lua in the new folder.
  const std::string setPath = "package.path = '" + std::string(dir) + "/?.lua' ";

  struct Case {
    std::string body;
    std::string result;
  } cases[] = {
      {"return select(2, load(string.dump(function() return 1 end)))", "binary chunk"},
      {"return select(2, load(string.dump(function() return 1 end), 'x', 'b'))", "binary chunk"},
      {"return select(2, loadfile('" + binary + "', 'b'))", "binary chunk"},
      {"return select(2, pcall(dofile, '" + binary + "'))", "binary chunk"},
      {setPath + "return select(2, pcall(require, 'binary'))", "binary chunk"},
      // Source text loads as before, with or without an environment.
      {"return load('return 7')()", "7"},
      {"return load('return x', 'n', 'bt', {x = 5})()", "5"},
      {"return loadfile('" + text + "')()", "42"},
      {"return dofile('" + text + "')", "42"},
      {setPath + "return require('text')", "42"},
  };
  for (const Case& c : cases) {
    const std::string result = Eval(c.body);
    // find is used rather than equality because Lua wraps the words "binary chunk" in more text.
    EXPECT_NE(result.find(c.result), std::string::npos) << c.body << " gave " << result;
  }
  // This removes the folder together with both files written into it.
  fs::remove_all(folder);
}

}  // namespace
}  // namespace quorvix::controls_test
