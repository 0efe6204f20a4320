// quorvix single: one frame through the single-frame path, saved like capture's frames.
#include <cstdio>
#include <memory>

#include "tools/quorvix/board_options.h"
#include "tools/quorvix/commands.h"
#include "tools/quorvix/frame_writer.h"
#include "tools/quorvix/session.h"
#include "tools/quorvix/tool_error.h"

namespace quorvix::tool {
namespace {

struct SingleOptions {
  BoardOptions board;
  uint32_t timeoutMs = 1500;
  std::string out;
  bool raw = false;
};

// The folder is prepared before the board is opened. The frame returned by getSingleFrame is
// released with Quorvix_del whether writing it succeeds or throws: the catch releases it and
// rethrows.
void Run(const SingleOptions& o) {
  FrameWriter writer(o.out, "single", o.raw);
  writer.PrepareFolder();
  Session session(o.board);
  FrameData* frame = nullptr;
  Check(Quorvix_getSingleFrame(session.camera(), &frame, o.timeoutMs), "single frame failed");
  std::string path;
  try {
    // Numbered 1 with the prefix "single", so the file is named as capture's first frame would be,
    // apart from the prefix.
    path = writer.Write(*frame, 1);
  } catch (...) {
    Quorvix_del(session.camera());
    throw;
  }
  Quorvix_del(session.camera());
  std::printf("wrote %s (%u bytes)\n", path.c_str(), frame->stFrameCfg.u32Size);
}

}  // namespace

void AddSingleCommand(CLI::App& app, ToolStatus&) {
  auto options = std::make_shared<SingleOptions>();
  CLI::App* cmd = app.add_subcommand("single", "Capture one frame through the single-frame path and save it");
  // Passed as the third argument of Quorvix_getSingleFrame, and limited to 1..3600000 ms.
  cmd->add_option("--timeout", options->timeoutMs, "Wait per transfer in ms (default 1500)")
      ->check(CLI::Range(1u, 3600000u));
  cmd->add_option("--out", options->out, "Folder for the frame (created if missing)")->required();
  cmd->add_flag("--raw", options->raw, "Write the frame's bytes unchanged (.raw)");
  AddBoardOptions(*cmd, options->board);
  cmd->callback([options] { Run(*options); });
}

}  // namespace quorvix::tool
