// The sub-commands of the quorvix tool, one file each. Each Add function registers its
// sub-command with its options; its callback runs the command and sets status.exit.
#pragma once
#include <CLI/CLI.hpp>

namespace quorvix::tool {

struct ToolStatus {
  int exit = 0;
};

void AddListCommand(CLI::App& app, ToolStatus& status);
void AddInfoCommand(CLI::App& app, ToolStatus& status);
void AddCaptureCommands(CLI::App& app, ToolStatus& status);  // capture and stream
void AddSingleCommand(CLI::App& app, ToolStatus& status);
void AddRegCommand(CLI::App& app, ToolStatus& status);
void AddUserDataCommand(CLI::App& app, ToolStatus& status);
void AddTriggerCommand(CLI::App& app, ToolStatus& status);
void AddCtrlCommand(CLI::App& app, ToolStatus& status);

// Parses the command line and runs the chosen sub-command; returns the exit status.
int RunTool(int argc, char** argv);

}  // namespace quorvix::tool
