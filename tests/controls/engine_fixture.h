// An engine driven through its exported functions, with callbacks that record what
// scripts ask of the board and answer from a scripted board state.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "controls/quorvix_controls.h"

namespace quorvix::controls_test {

struct BoardCall {
  char kind;  // 'r' readReg, 'w' writeReg, 'g' GetVR, 's' SendVR
  uint32_t address = 0;
  uint32_t value = 0;
  uint8_t request = 0;
  uint16_t vrValue = 0;
  uint16_t index = 0;
  uint32_t length = 0;
  std::vector<uint8_t> bytes = {};  // SendVR: the bytes sent
};

// Stands behind the callbacks; the engine hands it back as userData.
struct FakeBoard {
  std::vector<BoardCall> calls;
  int32_t readStatus = 0;
  uint32_t readValue = 0;
  int32_t writeStatus = 0;
  uint32_t writeSleepMs = 0;  // a slow bus
  uint32_t vrStatus = 0;
  std::vector<uint8_t> reply = {1, 2, 3, 4};  // GetVR answer, cut to the length asked
};

inline std::vector<std::string>& Messages() {
  static std::vector<std::string> messages;
  return messages;
}

inline int32_t ReadReg(Uint32 address, Uint32* value, void* user) {
  auto* board = static_cast<FakeBoard*>(user);
  board->calls.push_back({.kind = 'r', .address = address});
  *value = board->readValue;
  return board->readStatus;
}

inline int32_t WriteReg(Uint32 address, Uint32 value, void* user) {
  auto* board = static_cast<FakeBoard*>(user);
  board->calls.push_back({.kind = 'w', .address = address, .value = value});
  if (board->writeSleepMs != 0) usleep(board->writeSleepMs * 1000);
  return board->writeStatus;
}

inline Uint32 GetVR(Uint8 request, Uint16 value, Uint16 index, Uint32 length, Uint8* buffer,
                    void* user) {
  auto* board = static_cast<FakeBoard*>(user);
  board->calls.push_back(
      {.kind = 'g', .request = request, .vrValue = value, .index = index, .length = length});
  // Writes every byte asked for: an engine that passed more than its buffer holds
  // shows up under AddressSanitizer.
  for (uint32_t i = 0; i < length; ++i) {
    buffer[i] = i < board->reply.size() ? board->reply[i] : 0xEE;
  }
  return board->vrStatus;
}

inline Uint32 SendVR(Uint8 request, Uint16 value, Uint16 index, Uint32 length, Uint8* buffer,
                     void* user) {
  auto* board = static_cast<FakeBoard*>(user);
  board->calls.push_back({.kind = 's',
                          .request = request,
                          .vrValue = value,
                          .index = index,
                          .length = length,
                          .bytes = std::vector<uint8_t>(buffer, buffer + length)});
  return board->vrStatus;
}

inline void Log(const char* text) { Messages().push_back(text); }

inline ControlRecord Record(const char* name, const char* script, int64_t min = INT64_MIN,
                            int64_t max = INT64_MAX) {
  ControlRecord record{};
  record.min = min;
  record.max = max;
  std::strncpy(record.func_name, name, sizeof record.func_name - 1);
  record.script = script;
  return record;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Messages().clear();
    ASSERT_EQ(init_controller(&engine, ReadReg, WriteReg, GetVR, SendVR, Log), 0);
  }
  void TearDown() override { deinit_controller(engine); }

  // Registers records kept alive by the fixture (the engine reads them in place).
  int32_t Register(std::vector<ControlRecord> records) {
    held.push_back(std::move(records));
    return register_ctrls(engine, held.back().data(), static_cast<Uint32>(held.back().size()));
  }

  int32_t Set(const char* name, int64_t value) { return set_ctrl(engine, name, value, &board); }

  // Runs body as the body of a Lua function of v inside a control and returns what it
  // returns, as tostring shows it. The result travels back as the message of an error
  // raised on purpose, the one way out of a script besides the four host functions.
  // Registering the probe replaces the registered records.
  std::string Eval(const std::string& body, int64_t v = 0) {
    scripts.push_back("function probe(v) local r = (function(v) " + body +
                      "\nend)(v) error(tostring(r), 0) end");
    EXPECT_EQ(Register({Record("probe", scripts.back().c_str())}), 0);
    Messages().clear();
    EXPECT_EQ(Set("probe", v), -1);
    return Messages().empty() ? "<no message>" : Messages().back();
  }

  Controller* engine = nullptr;
  FakeBoard board;
  std::deque<std::vector<ControlRecord>> held;
  std::deque<std::string> scripts;
};

}  // namespace quorvix::controls_test
