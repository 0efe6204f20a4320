// The control-script engine through its exported functions.
#include <climits>

#include "tests/controls/engine_fixture.h"

namespace quorvix::controls_test {
namespace {

// Every control below reports through writeReg(address 1 when its value arrived as a
// float, else 0; the value).
constexpr const char* kGainScript =
    "function gain(v) writeReg(math.type(v) == 'float' and 1 or 0, v) end\n"
    "function unlisted(v) writeReg(math.type(v) == 'float' and 1 or 0, v) end";

TEST_F(EngineTest, ClampsRegisteredControlsAndPassesOtherGlobalsUnchanged) {
  // The record clamps gain to 0..100. The script also defines unlisted, which has no record, so
  // its value passes unchanged. Address 1 in every case shows that the value reaches Lua as a
  // float, clamped or not.
  ASSERT_EQ(Register({Record("gain", kGainScript, 0, 100)}), 0);
  struct Case {
    const char* name;
    int64_t value;
    uint32_t seen;
  } cases[] = {
      {"gain", 150, 100},         {"gain", -5, 0},
      {"gain", 42, 42},           {"gain", INT64_MIN, 0},
      {"gain", INT64_MAX, 100},   {"unlisted", 150, 150},
      {"unlisted", -5, static_cast<uint32_t>(-5)},
  };
  for (const Case& c : cases) {
    board.calls.clear();
    ASSERT_EQ(Set(c.name, c.value), 0) << c.name << " " << c.value;
    ASSERT_EQ(board.calls.size(), 1u);
    EXPECT_EQ(board.calls[0].address, 1u) << "the value reaches Lua as a float";
    EXPECT_EQ(board.calls[0].value, c.seen) << c.name << " " << c.value;
  }
}

TEST_F(EngineTest, NamesAreMatchedWholeAndTheFirstRecordWins) {
  // Two records are named gain (max 10 and max 20) and one is named "gai" (max 1). 50 clamping to
  // 10 shows that the first gain record's range applies and that "gai" is not taken as a prefix.
  // Empty scripts load and do nothing.
  ASSERT_EQ(Register({Record("gain", kGainScript, 0, 10), Record("gain", "", 0, 20),
                      Record("gai", "", 0, 1)}),
            0);
  ASSERT_EQ(Set("gain", 50), 0);
  EXPECT_EQ(board.calls.back().value, 10u);
}

TEST_F(EngineTest, FailedScriptsCountAndTheOthersStayCallable) {
  const char* first = "function first(v) writeReg(10, v) end";
  const char* syntax = "function broken(v) writeReg(11, v) end end";
  const char* runtime = "local t = nil; t.x = 1";
  const char* second = "function second(v) writeReg(12, v) end";
  // In these cases the result is the failed scripts counted negatively: -1 here for the syntax
  // error, -2 below for the syntax error and the runtime error.
  EXPECT_EQ(Register({Record("first", first), Record("broken", syntax)}), -1);
  ASSERT_EQ(Messages().size(), 1u);
  // The chunk's name in the message is taken from its source text.
  EXPECT_NE(Messages()[0].find("[string \"function broken"), std::string::npos)
      << "the chunk is named after its source: " << Messages()[0];

  Messages().clear();
  EXPECT_EQ(Register({Record("first", first), Record("broken", syntax), Record("bad", runtime),
                      Record("second", second)}),
            -2);
  EXPECT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Set("first", 1), 0);
  EXPECT_EQ(Set("second", 2), 0);
  // Only first (address 10) and second (address 12) wrote; broken was never defined, so setting it
  // fails without a board call.
  ASSERT_EQ(board.calls.size(), 2u);
  EXPECT_EQ(board.calls[1].address, 12u);
  EXPECT_EQ(Set("broken", 3), -1);
}

TEST_F(EngineTest, ANameWhoseGlobalIsNotAFunctionIsReported) {
  // volume becomes a number global and nothing is never defined; both report "<name> not a
  // function" with a newline.
  ASSERT_EQ(Register({Record("volume", "volume = 5")}), 0);
  const std::string longName(300, 'n');
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {"volume", "volume not a function\n"},
      {"nothing", "nothing not a function\n"},
      // The message is cut to its 256-byte buffer.
      {longName, std::string(255, 'n')},
  };
  for (const Case& c : cases) {
    Messages().clear();
    EXPECT_EQ(Set(c.name.c_str(), 1), -1) << c.name;
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], c.message);
  }
}

TEST_F(EngineTest, ErrorsInsideAControlAreLoggedWhateverTheirValue) {
  // The record names table and number differ from the function names, so set_ctrl calls
  // table_error and number_error by their global names, unclamped. A string error is logged as it
  // is (level 0 adds no position), a number as its text, and a table as a placeholder.
  ASSERT_EQ(Register({Record("fails", "function fails(v) error('too bright', 0) end"),
                      Record("table", "function table_error(v) error({}) end"),
                      Record("number", "function number_error(v) error(42) end")}),
            0);
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"fails", "too bright"},
      {"table_error", "(error object is a table value)"},
      {"number_error", "42"},
  };
  for (const Case& c : cases) {
    Messages().clear();
    EXPECT_EQ(Set(c.name, 0), -1);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], c.message);
  }
}

TEST_F(EngineTest, BeforeAnyRegistrationGlobalsAreStillCalledUnclamped) {
  // With no records, any global function is called with its value as given; an undefined name gets
  // the not-a-function message.
  EXPECT_EQ(Set("tostring", 7), 0) << "a standard-library function";
  EXPECT_EQ(Set("gain", 7), -1);
  EXPECT_EQ(Messages().back(), "gain not a function\n");
}

// A count of 0 registers nothing, even with a non-null array whose script would write 99. gain
// stays defined from the first registration, but its 0..100 range is dropped, so 150 passes
// unclamped.
TEST_F(EngineTest, EmptyRegistrationRunsNothingAndDropsTheOldRanges) {
  ASSERT_EQ(Register({Record("gain", kGainScript, 0, 100)}), 0);
  const char* writes = "writeReg(99, 99)";
  std::vector<ControlRecord> none = {Record("x", writes)};
  EXPECT_EQ(register_ctrls(engine, none.data(), 0), 0);
  EXPECT_EQ(register_ctrls(engine, nullptr, 0), 0);
  EXPECT_EQ(Set("gain", 150), 0);
  ASSERT_EQ(board.calls.size(), 1u) << "no script ran";
  EXPECT_EQ(board.calls[0].value, 150u) << "functions stay defined, ranges are gone";
}

TEST_F(EngineTest, HostFunctionsCalledWhileAScriptLoadsFailItsLoad) {
  // No control runs at a script's top level, so no context belongs to the call: neither
  // none (before the first set_ctrl) nor the stale one of the last set_ctrl.
  board.readStatus = 3;
  for (const char* call : {"readReg(5)", "writeReg(7, 8)", "SendVR(1, 2, 3, 1, {1})",
                           "GetVR(1, 2, 3, 1, {1})"}) {
    for (bool afterSetCtrl : {false, true}) {
      if (afterSetCtrl) {
        // One set_ctrl with the board as context makes the second pass check that this context is
        // not reused by code run at load time.
        ASSERT_EQ(Set("tostring", 0), 0);
      }
      Messages().clear();
      // The host call at the top level of 'a' raises an error and fails only that script: -1
      // counts it, and 'ok' still defines its function.
      EXPECT_EQ(Register({Record("a", call), Record("ok", "function ok(v) writeReg(1, v) end")}),
                -1)
          << call;
      ASSERT_EQ(Messages().size(), 1u) << call;
      EXPECT_NE(Messages()[0].find("works only inside a control"), std::string::npos)
          << Messages()[0];
      // readStatus is 3, but no callback was reached, so the board logged nothing.
      EXPECT_TRUE(board.calls.empty()) << call;
    }
  }
  // Functions a script defines still reach the board when a control runs them.
  ASSERT_EQ(Set("ok", 4), 0);
  ASSERT_EQ(board.calls.size(), 1u);
  EXPECT_EQ(board.calls[0].value, 4u);
}

TEST_F(EngineTest, HostFunctionResultsAreFloatsWithTheirStatusWidths) {
  // Statuses come back as Lua floats, in the width of their C types: readReg's int32 -2 stays
  // negative, its 32-bit value 0xFFFFFFFF prints as 4294967295.0, writeReg's 0xFF03 as 65283.0,
  // and the vendor requests' 0xFFFFFFFF as 4294967295.0. readReg returns two values, the others
  // one.
  board.readStatus = -2;
  board.readValue = 0xFFFFFFFF;
  board.writeStatus = 0xFF03;
  board.vrStatus = 0xFFFFFFFF;
  struct Case {
    const char* body;
    const char* result;
  } cases[] = {
      {"return select('#', readReg(1)) .. select('#', writeReg(1, 2)) .."
       " select('#', SendVR(1, 2, 3, 1, {1})) .. select('#', GetVR(1, 2, 3, 1, {1}))",
       "2111"},
      {"local s, v = readReg(1) return s .. ' ' .. v", "-2.0 4294967295.0"},
      {"return writeReg(1, 2)", "65283.0"},
      {"return SendVR(1, 2, 3, 0, {})", "4294967295.0"},
      {"return GetVR(1, 2, 3, 0, {})", "4294967295.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.body), c.result) << c.body;
}

TEST_F(EngineTest, ArgumentsAreTruncatedNumbersCutToTheirParameterWidths) {
  // Numeric strings convert ('0x10' gives 16, '7' gives 7), floats truncate toward zero, and other
  // values read as 0. Each value is then cut to its parameter's width: 0x1A5 becomes the 8-bit
  // request 0xA5 and 0x12345 the 16-bit value 0x2345.
  Eval(
      "readReg('0x10') writeReg(-1.9, 2.9) writeReg('x', {})"
      " SendVR(0x1A5, 0x12345, '7', 2.9, {255, 256, 257, -1, 3.9, '7', {}, 0/0})");
  ASSERT_EQ(board.calls.size(), 4u);
  EXPECT_EQ(board.calls[0].address, 16u);
  EXPECT_EQ(board.calls[1].address, 0xFFFFFFFFu) << "-1.9 truncates toward zero, to -1";
  EXPECT_EQ(board.calls[1].value, 2u);
  EXPECT_EQ(board.calls[2].address, 0u) << "non-numbers read as 0";
  EXPECT_EQ(board.calls[2].value, 0u);
  const BoardCall& vr = board.calls[3];
  EXPECT_EQ(vr.request, 0xA5);
  EXPECT_EQ(vr.vrValue, 0x2345);
  EXPECT_EQ(vr.index, 7);
  EXPECT_EQ(vr.length, 2u);
  // A length of 2.9 truncates to 2, so only the first two elements are sent: 255, and 256 cut to 8
  // bits, which is 0x00.
  EXPECT_EQ(vr.bytes, (std::vector<uint8_t>{0xFF, 0x00}));

  // All elements are loaded, whatever the length says; GetVR gives them back.
  EXPECT_EQ(Eval("local t = {255, 256, 257, -1, 3.9, '7', {}, 0/0}"
                 " GetVR(1, 0, 0, 0, t) return table.concat(t, ',')"),
            "255.0,0.0,1.0,255.0,3.0,7.0,0.0,0.0");
}

// GetVR writes only into the table's existing elements. Four elements all receive the fake board's
// 1..4, while two elements receive 1 and 2 and #t stays 2, though the callback is still told a
// length of 4.
TEST_F(EngineTest, GetVRFillsAsManyElementsAsTheTableHas) {
  struct Case {
    const char* body;
    const char* result;
  } cases[] = {
      {"local t = {0, 0, 0, 0} GetVR(0xA0, 1, 2, 4, t) return table.concat(t, ',')",
       "1.0,2.0,3.0,4.0"},
      {"local t = {0, 0} GetVR(0xA0, 1, 2, 4, t) return #t .. ':' .. table.concat(t, ',')",
       "2:1.0,2.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.body), c.result) << c.body;
  // Eval does not clear the board's log, so both GetVR calls are recorded, and the second also
  // asked for 4 bytes.
  ASSERT_EQ(board.calls.size(), 2u);
  EXPECT_EQ(board.calls[1].kind, 'g');
  EXPECT_EQ(board.calls[1].request, 0xA0);
  EXPECT_EQ(board.calls[1].length, 4u);
}

TEST_F(EngineTest, VendorRequestsNeverMoveMoreThanSixteenBytes) {
  // 20 elements and a length of 20 (or -1, i.e. 0xFFFFFFFF): the callback is told 16,
  // and elements 17 to 20 are neither sent nor overwritten.
  board.reply.assign(16, 0x55);
  // The 16 reply bytes of 0x55 (85) fill t[1] to t[16]. t[17] and t[20] keep their integers 17 and
  // 20, which print without ".0".
  EXPECT_EQ(Eval("local t = {} for i = 1, 20 do t[i] = i end"
                 " SendVR(1, 0, 0, 20, t) SendVR(1, 0, 0, -1, t) GetVR(2, 0, 0, 20, t)"
                 " return t[16] .. ',' .. t[17] .. ',' .. t[20]"),
            "85.0,17,20");
  ASSERT_EQ(board.calls.size(), 3u);
  for (const BoardCall& call : board.calls) EXPECT_EQ(call.length, 16u);
  ASSERT_EQ(board.calls[0].bytes.size(), 16u);
  // The sixteenth byte sent is element 16, whose value is 16.
  EXPECT_EQ(board.calls[0].bytes[15], 16);
}

TEST_F(EngineTest, AVendorRequestWithoutATableFailsWithoutACallback) {
  // A fifth argument that is not a table, or is absent, gives status -1 and one fixed line on
  // standard error, without calling the board.
  for (const char* body : {"return SendVR(1, 2, 3, 1, 'abc')", "return GetVR(1, 2, 3, 1)"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Eval(body), "-1.0") << body;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SensorVR: The fifth parameter is not a table.\n");
  }
  EXPECT_TRUE(board.calls.empty());
}

TEST_F(EngineTest, HostFunctionsIgnoreAMissingOrForgedEngine) {
  // Without its engine a host function runs no callback and reports status 0; a light
  // userdata made by the debug library must not pass for the engine.
  for (const char* body : {
           "ctrl_state = nil return writeReg(1, 2)",
           "ctrl_state = 1 return writeReg(1, 2)",
           "local x local function f() return x end"
           " ctrl_state = debug.upvalueid(f, 1) return writeReg(1, 2)",
       }) {
    // writeStatus is 9, so any call that reached the callback would print 9.0 instead of 0.0.
    board.writeStatus = 9;
    EXPECT_EQ(Eval(body), "0.0") << body;
  }
  EXPECT_TRUE(board.calls.empty());
  // The coroutine runs on a stack of its own but still finds its engine, and 9 comes back.
  EXPECT_EQ(Eval("return coroutine.wrap(function() return writeReg(1, 2) end)()"), "9.0")
      << "a coroutine still finds its engine";
}

TEST_F(EngineTest, ScriptsThatBreakGlobalAccessCannotTakeTheHostDown) {
  // set_ctrl sets and reads globals; metamethods on _G that raise must become failures.
  ASSERT_EQ(Register({Record("g", "function g(v) writeReg(1, v) end\n"
                                  "setmetatable(_G, {__newindex = function() error('ro', 0) end,"
                                  " __index = function(_, k) error('no ' .. k, 0) end})")}),
            0);
  EXPECT_EQ(Set("g", 1), -1);
  // The 'ro' error comes from __newindex, raised when set_ctrl assigns a global.
  EXPECT_EQ(Messages().back(), "ro");
  // rawset makes ctrl_state exist (false is not nil), so assigning it no longer reaches __newindex
  // and g then runs. A missing name still goes through __index, whose error 'no missing' is
  // logged.
  ASSERT_EQ(Register({Record("h", "rawset(_G, 'ctrl_state', false)")}), 0);
  EXPECT_EQ(Set("missing", 1), -1);
  EXPECT_EQ(Messages().back(), "no missing");
  EXPECT_EQ(Set("g", 1), 0);
  EXPECT_EQ(board.calls.size(), 1u);
}

TEST_F(EngineTest, MissingPiecesAreFailuresNotCrashes) {
  // A null script, null name, null engine, null records, null out-pointer and deinit of null each
  // end in a failure code or nothing at all, never a crash.
  ControlRecord noScript = Record("a", nullptr);
  EXPECT_EQ(register_ctrls(engine, &noScript, 1), -1);
  EXPECT_EQ(Set(nullptr, 1), -1);
  EXPECT_EQ(set_ctrl(nullptr, "a", 1, nullptr), -1);
  EXPECT_EQ(register_ctrls(nullptr, &noScript, 1), -1);
  // Both missing records count as failures, giving -2.
  EXPECT_EQ(register_ctrls(engine, nullptr, 2), -2) << "records missing: none loaded";
  deinit_controller(nullptr);
  EXPECT_EQ(init_controller(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

// With null callbacks, every status and readReg's value are 0, so the sum is 0 and f succeeds. The
// messages for "bad" and "missing" go nowhere, yet their -1 results still report the failures.
TEST(EngineWithoutCallbacks, HostFunctionsReportZeroAndMessagesAreDropped) {
  Controller* engine = nullptr;
  ASSERT_EQ(init_controller(&engine, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ControlRecord records[] = {
      Record("f", "function f(v) local s, x = readReg(1)"
                  " if s + x + writeReg(1, 2) + SendVR(1, 2, 3, 1, {1}) + GetVR(1, 2, 3, 1, {1})"
                  " ~= 0 then error('nonzero') end end"),
      Record("bad", "(")};
  EXPECT_EQ(register_ctrls(engine, records, 2), -1);
  EXPECT_EQ(set_ctrl(engine, "f", 1, nullptr), 0);
  EXPECT_EQ(set_ctrl(engine, "missing", 1, nullptr), -1);
  deinit_controller(engine);
}

}  // namespace
}  // namespace quorvix::controls_test
