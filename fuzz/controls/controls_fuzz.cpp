// libFuzzer target of the control-record reader: an array of random control records (any
// range, names that may fill their field without a terminator, scripts put together from
// statements that call the host functions with any arguments, or raw text), loaded with
// register_ctrls, then set_ctrl calls with any names and values. The records and every
// name live in heap blocks of exactly their size, so ASan catches a read past them; the
// callbacks check what the engine promises them (at most 16 vendor-request bytes, the
// latest userData).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "controls/controller.h"
#include "controls/engine_limits.h"

namespace {

constexpr uint32_t kMaxRecords = 6;
constexpr int kMaxCalls = 12;
// A script may loop; a count hook ends any call after this many instructions.
constexpr int kHookEvery = 10000;
constexpr int kHookBudget = 100;

void* gUserData = nullptr;
int gHookCalls = 0;

void Check(bool ok) {
  if (!ok) std::abort();
}

int32_t ReadReg(Uint32 address, Uint32* value, void* userData) {
  Check(userData == gUserData);
  *value = address * 3;
  return address & 1;
}
int32_t WriteReg(Uint32, Uint32, void* userData) {
  Check(userData == gUserData);
  return 0;
}
Uint32 GetVR(Uint8, Uint16, Uint16, Uint32 length, Uint8* buffer, void* userData) {
  Check(userData == gUserData && length <= 16);
  for (Uint32 i = 0; i < length; ++i) buffer[i] = static_cast<Uint8>(i * 17);
  return 0;
}
Uint32 SendVR(Uint8, Uint16, Uint16, Uint32 length, Uint8* buffer, void* userData) {
  Check(userData == gUserData && length <= 16);
  volatile Uint8 sum = 0;
  for (Uint32 i = 0; i < length; ++i) sum = static_cast<Uint8>(sum + buffer[i]);
  return length;
}
void LogText(const char* text) { Check(std::strlen(text) < (1u << 20)); }

void Budget(lua_State* L, lua_Debug*) {
  if (++gHookCalls > kHookBudget) luaL_error(L, "instruction budget spent");
}

const char* const kNames[] = {"exposure", "gain", "ctrl_state", "readReg", "f", "_G", ""};

// A numeric argument: small, at a width's edge, or any.
std::string Number(FuzzedDataProvider& in) {
  static const char* const edges[] = {"0", "-1", "255", "256", "65535", "65536", "4294967295",
                                      "4294967296", "0x7fffffffffffffff", "-0x8000000000000000",
                                      "1e300", "0/0", "v", "-v", "'12'", "nil", "{}", "2^63"};
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: return std::to_string(in.ConsumeIntegralInRange<int>(-20, 40));
    case 1: return edges[in.ConsumeIntegralInRange<size_t>(0, std::size(edges) - 1)];
    default: return std::to_string(in.ConsumeIntegral<int64_t>());
  }
}

std::string Statement(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 13)) {
    case 0: return "local s, x = readReg(" + Number(in) + ")";
    case 1: return "writeReg(" + Number(in) + ", " + Number(in) + ")";
    case 2: return "SendVR(" + Number(in) + ", " + Number(in) + ", " + Number(in) + ", " + Number(in) +
                   ", {" + Number(in) + ", " + Number(in) + ", 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17})";
    case 3: return "local t = {} GetVR(" + Number(in) + ", " + Number(in) + ", " + Number(in) + ", " +
                   Number(in) + ", t)";
    case 4: return "GetVR(1, 2, 3, " + Number(in) + ", " + Number(in) + ")";
    case 5: return "error(" + Number(in) + ")";
    case 6: return "ctrl_state = " + Number(in);
    case 7: return "for i = 1, " + std::to_string(in.ConsumeIntegralInRange<int>(0, 40)) + " do writeReg(i, v) end";
    case 8: return "setmetatable(_G, {__index = function(t, k) error(k) end})";
    case 9: return "local co = coroutine.wrap(function() writeReg(1, 2) coroutine.yield() end) co()";
    case 10: return "if v ~= v then return end";
    case 11: return std::string(kNames[in.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 2)]) + " = nil";
    case 12: return "v = " + Number(in);
    default: return "return " + Number(in);
  }
}

std::string Script(FuzzedDataProvider& in, const std::string& name) {
  if (in.ConsumeBool()) return in.ConsumeRandomLengthString(256);  // raw text
  std::string s;
  for (int n = in.ConsumeIntegralInRange<int>(0, 2); n > 0; --n) s += Statement(in) + "\n";  // at load
  s += "function " + (name.empty() ? std::string("f") : name) + "(v)\n";
  for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) s += Statement(in) + "\n";
  return s + "end\n";
}

std::string Name(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return kNames[in.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)];
  return in.ConsumeRandomLengthString(140);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Controller* controller = nullptr;
  if (init_controller(&controller, ReadReg, WriteReg, GetVR, SendVR, LogText) != 0) return 0;
  lua_State* L = controller->state;
  // Scripts here are the fuzzer's, not an application's: no files, processes or exit.
  luaL_dostring(L, "os.execute, os.remove, os.rename, os.exit, os.tmpname = nil "
                   "io, package, require, dofile, loadfile = nil");
  if (lua_gethook(L) == nullptr) lua_sethook(L, Budget, LUA_MASKCOUNT, kHookEvery);
  // The engine's own time limit ends a looping script long before the fuzzer's time-out.
  set_ctrl_time_limit(controller, 100);

  const uint32_t count = in.ConsumeIntegralInRange<uint32_t>(0, kMaxRecords);
  std::unique_ptr<ControlRecord[]> records(count ? new ControlRecord[count] : nullptr);
  std::vector<std::string> scripts(count);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    ControlRecord& r = records[i];
    std::memset(&r, 0, sizeof r);
    r.min = in.ConsumeIntegral<int64_t>();
    const int64_t span = in.ConsumeIntegralInRange<int64_t>(0, 1000);
    r.max = in.ConsumeBool() ? (r.min > INT64_MAX - span ? INT64_MAX : r.min + span) : in.ConsumeIntegral<int64_t>();
    const std::string name = Name(in);
    // A name that fills its field leaves no room for a terminator.
    std::memcpy(r.func_name, name.data(), std::min(name.size(), sizeof r.func_name));
    names.push_back(name);
    scripts[i] = Script(in, name.substr(0, std::min(name.size(), sizeof r.func_name - 1)));
    r.script = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : scripts[i].c_str();
  }
  gHookCalls = 0;
  const int32_t loaded = register_ctrls(controller, in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : records.get(), count);
  Check(loaded <= 0 && loaded >= -static_cast<int32_t>(count));

  for (int n = in.ConsumeIntegralInRange<int>(0, kMaxCalls); n > 0 && in.remaining_bytes() > 0; --n) {
    std::string name = in.ConsumeBool() && !names.empty()
        ? names[in.ConsumeIntegralInRange<size_t>(0, names.size() - 1)] : Name(in);
    // The name handed over in a block of exactly its length and terminator.
    std::unique_ptr<char[]> exact(new char[name.size() + 1]);
    std::memcpy(exact.get(), name.c_str(), name.size() + 1);
    gUserData = reinterpret_cast<void*>(static_cast<uintptr_t>(in.ConsumeIntegral<uint16_t>()));
    gHookCalls = 0;
    const int32_t r = set_ctrl(controller, exact.get(), in.ConsumeIntegral<int64_t>(), gUserData);
    Check(r == 0 || r == -1);
  }
  deinit_controller(controller);
  return 0;
}
