/*
 * Registers every sub-command, then parses the command line; CLI11 runs the chosen sub-command's
 * callback during parse, and failures are mapped to exit statuses here.
 */
#include <cstdio>

#include "tools/quorvix/commands.h"
#include "tools/quorvix/tool_error.h"

namespace quorvix::tool {

int RunTool(int argc, char** argv) {
  CLI::App app{"quorvix: list, inspect and capture from Quorvix camera boards"};
  app.require_subcommand(1);
  ToolStatus status;
  AddListCommand(app, status);
  AddInfoCommand(app, status);
  AddCaptureCommands(app, status);
  AddSingleCommand(app, status);
  AddRegCommand(app, status);
  AddUserDataCommand(app, status);
  AddTriggerCommand(app, status);
  AddCtrlCommand(app, status);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and usage errors are printed by CLI11, which also picks the status.
    return app.exit(e);
  } catch (const ToolError& e) {
    // Flushing first keeps output already printed ahead of the error line.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return kExitFailure;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "failed: %s\n", e.what());
    return kExitFailure;
  }
  return status.exit;
}

}  // namespace quorvix::tool
