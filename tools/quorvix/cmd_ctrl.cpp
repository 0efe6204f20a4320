// quorvix ctrl: registers one control script and runs it with a value. The script is Lua
// code that runs with this program's rights.
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "tools/quorvix/board_options.h"
#include "tools/quorvix/commands.h"
#include "tools/quorvix/session.h"
#include "tools/quorvix/tool_error.h"
#include "tools/support/camera_profile.h"

namespace quorvix::tool {
namespace {

// The one return value of Quorvix_setCtrl that Run treats as failure; any other value counts as
// success.
constexpr uint32_t kControlFailed = 0xFFFFFFFFu;

struct CtrlOptions {
  BoardOptions board;
  std::string script;
  std::string name;
  int64_t value = 0;
  int64_t min = std::numeric_limits<int64_t>::min();
  int64_t max = std::numeric_limits<int64_t>::max();
};

// The script file, the name length and the range are all checked before the board is opened, so
// bad input never touches the board.
void Run(const CtrlOptions& o) {
  std::ifstream in(o.script, std::ios::binary);
  if (!in) throw ToolError("cannot read script " + o.script);
  std::ostringstream text;
  text << in.rdbuf();
  // The name must leave room for the terminating zero in func_name: if that array held 32
  // characters, names of 1 to 31 characters would pass.
  if (o.name.empty() || o.name.size() >= sizeof(ControlRecord{}.func_name))
    throw ToolError("control name must be 1.." + std::to_string(sizeof(ControlRecord{}.func_name) - 1) + " characters");
  if (o.min > o.max) throw ToolError("--min must not be above --max");

  // Because it is declared first, records is destroyed after the session, so the records outlive
  // the camera that reads them.
  support::RegisteredControls records;  // read in place by the engine: declared before the session
  Session session(o.board);
  // A single control carrying the name, the min..max range, the script text and the value; the
  // count of 1 passed to Quorvix_registerCtrls matches it.
  records.Build({support::ProfileControl{o.name, o.min, o.max, text.str(), o.value}});
  if (Quorvix_registerCtrls(session.camera(), records.records(), 1) != 0)
    throw ToolError("control script " + o.script + " did not load (see the messages above)");
  if (Quorvix_setCtrl(session.camera(), o.name.c_str(), o.value) == kControlFailed)
    throw ToolError("control " + o.name + " failed (see the messages above)");
  std::printf("%s set to %lld\n", o.name.c_str(), static_cast<long long>(o.value));
}

}  // namespace

void AddCtrlCommand(CLI::App& app, ToolStatus&) {
  auto options = std::make_shared<CtrlOptions>();
  CLI::App* cmd = app.add_subcommand("ctrl", "Register a control script and set the control to a value");
  cmd->add_option("--script", options->script, "Lua file defining the control's function")->required();
  cmd->add_option("--name", options->name, "Name of the control (the Lua function)")->required();
  cmd->add_option("--value", options->value, "Value to set (clamped to --min..--max)")->required();
  cmd->add_option("--min", options->min, "Smallest value");
  cmd->add_option("--max", options->max, "Largest value");
  // With no --min or --max given, the bounds stay at the full int64_t range.
  AddBoardOptions(*cmd, options->board);
  cmd->callback([options] { Run(*options); });
}

}  // namespace quorvix::tool
