// quorvix trigger: acquisition mode, software trigger, frame-ready status and shot.
#include <cstdio>
#include <memory>

#include "tools/quorvix/board_options.h"
#include "tools/quorvix/commands.h"
#include "tools/quorvix/session.h"
#include "tools/quorvix/tool_error.h"

namespace quorvix::tool {
namespace {

// Each action gets its own instance; mode is filled only for the "mode" action.
struct TriggerOptions {
  BoardOptions board;
  std::string mode;
};

// Adds one trigger sub-command. The callback opens a board from the shared options, runs the
// action on it, and the session lasts only as long as that callback.
template <typename Action>
void AddAction(CLI::App& trigger, const char* name, const char* help, Action action,
               std::shared_ptr<TriggerOptions> o) {
  CLI::App* cmd = trigger.add_subcommand(name, help);
  // Only "mode" takes a positional argument, and CLI11 accepts only the two listed words.
  if (std::string(name) == "mode")
    cmd->add_option("mode", o->mode, "external or continuous")
        ->required()
        ->check(CLI::IsMember({"external", "continuous"}));
  AddBoardOptions(*cmd, o->board);
  // o and action are copied into the callback, so the options and the lambda stay alive after
  // AddAction returns.
  cmd->callback([o, action] {
    Session session(o->board);
    action(session.camera(), *o);
  });
}

}  // namespace

void AddTriggerCommand(CLI::App& app, ToolStatus&) {
  CLI::App* trigger = app.add_subcommand("trigger", "Trigger modes: mode, soft, ready, shot");
  // A bare "quorvix trigger" is rejected; exactly one of mode, soft, ready or shot must follow.
  trigger->require_subcommand(1);
  AddAction(*trigger, "mode", "Select external-trigger or continuous mode",
            [](QuorvixCamera* c, const TriggerOptions& o) {
              // Given the check above, anything other than "external" here is "continuous".
              const bool external = o.mode == "external";
              Check(Quorvix_setMode(c, external ? EXTERNAL_TRIGGER_MODE : CONTINUOUS_MODE), "set mode failed");
              std::printf("mode %s\n", o.mode.c_str());
            },
            std::make_shared<TriggerOptions>());
  AddAction(*trigger, "soft", "Pulse the software trigger",
            [](QuorvixCamera* c, const TriggerOptions&) {
              Check(Quorvix_softTrigger(c), "software trigger failed");
              std::printf("triggered\n");
            },
            std::make_shared<TriggerOptions>());
  AddAction(*trigger, "ready", "Print the board's frame-ready status (0..255)",
            [](QuorvixCamera* c, const TriggerOptions&) {
              const Uint32 ready = Quorvix_isFrameReady(c);
              // Values 0..255 are the status; anything larger is taken as a result code and
              // reported as a failure.
              if (ready > 0xFF) throw ToolError("frame-ready read failed", ready);
              std::printf("%u\n", ready);
            },
            std::make_shared<TriggerOptions>());
  AddAction(*trigger, "shot", "Empty the frame ring and send the board's shot requests",
            [](QuorvixCamera* c, const TriggerOptions&) {
              Check(Quorvix_shot(c), "shot failed");
              std::printf("shot sent\n");
            },
            std::make_shared<TriggerOptions>());
}

}  // namespace quorvix::tool
