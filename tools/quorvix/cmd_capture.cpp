// quorvix capture: stream and write frames to a folder; quorvix stream: the same without
// saving, to see whether the board and the host keep up. Both show a live status line
// and end with a summary, also after Ctrl-C.
#include <cstdio>
#include <memory>

#include "tools/quorvix/board_options.h"
#include "tools/quorvix/capture_run.h"
#include "tools/quorvix/commands.h"
#include "tools/quorvix/frame_writer.h"
#include "tools/quorvix/session.h"
#include "tools/quorvix/tool_error.h"

namespace quorvix::tool {
namespace {

// Shared by capture and stream, one instance for each sub-command; frames, seconds and timeoutMs
// become the CaptureLimits, while out, raw and quiet are read only by capture.
struct CaptureOptions {
  BoardOptions board;
  std::optional<uint64_t> frames;
  std::optional<double> seconds;
  uint32_t timeoutMs = 5000;
  std::string out;
  bool raw = false;
  bool quiet = false;  // do not name every file written
};

// Runs before any failure is thrown, so the figures are shown even when the capture ended with a
// time-out or a write error.
void PrintSummary(const char* what, const CaptureFigures& f) {
  std::printf("%s %s: %s\n", what, f.interrupted ? "interrupted" : "ended", f.Line().c_str());
}

// The order matters: the folder is checked first, then the board is opened, and only then does
// streaming start. The figures are always printed, and only then is a failure raised.
void RunCaptureCommand(const CaptureOptions& o, ToolStatus& status) {
  FrameWriter writer(o.out, "frame", o.raw);
  writer.PrepareFolder();  // an unwritable folder fails before the board is opened
  Session session(o.board);
  const CameraCfg cfg = session.Cfg();
  std::printf("capturing %u x %u %s to %s\n", cfg.u32Width, cfg.u32Height, FormatName(cfg.emImageFmtMode),
              o.out.c_str());
  // Flushed so that the header line is out before the status lines begin on standard error.
  std::fflush(stdout);
  // Called on the reader thread for each frame; a ToolError thrown by the writer becomes the
  // capture's failure and ends it.
  const FrameSink sink = [&](const FrameData& frame, uint64_t n) {
    const std::string path = writer.Write(frame, n);
    if (!o.quiet) std::printf("wrote %s\n", path.c_str());
  };
  std::string failure;
  const CaptureLimits limits{o.frames, o.seconds, o.timeoutMs};
  const CaptureFigures f = RunCapture(session.camera(), limits, sink, &failure);
  PrintSummary("capture", f);
  if (!failure.empty()) throw ToolError(failure);
  // For example, with --frames 100 and Ctrl-C after 40 frames read, the exit code becomes
  // kExitInterrupted. If all 100 were read first, or only --seconds was given, the exit status is
  // left as it is.
  if (f.interrupted && o.frames && f.frames < *o.frames) status.exit = kExitInterrupted;
}

void RunStreamCommand(const CaptureOptions& o) {
  Session session(o.board);
  const CameraCfg cfg = session.Cfg();
  std::printf("streaming %u x %u %s%s\n", cfg.u32Width, cfg.u32Height, FormatName(cfg.emImageFmtMode),
              o.seconds ? "" : " until Ctrl-C");
  std::fflush(stdout);
  std::string failure;
  const CaptureLimits limits{o.frames, o.seconds, o.timeoutMs};
  // The null pointer becomes an empty FrameSink; the reader skips an empty sink, so frames are
  // only counted and released.
  const CaptureFigures f = RunCapture(session.camera(), limits, nullptr, &failure);
  PrintSummary("stream", f);
  if (!failure.empty()) throw ToolError(failure);
}

void AddLimits(CLI::App& cmd, CaptureOptions& o) {
  cmd.add_option("--frames", o.frames, "Stop after this many frames (capture: 1 unless --seconds)")->check(CLI::PositiveNumber);
  cmd.add_option("--seconds", o.seconds, "Stop after this many seconds")->check(CLI::PositiveNumber);
  // 1 ms up to 3600000 ms, that is one hour.
  cmd.add_option("--timeout", o.timeoutMs, "Fail when no frame arrives for this many ms (default 5000)")
      ->check(CLI::Range(1u, 3600000u));
  AddBoardOptions(cmd, o.board);
}

}  // namespace

void AddCaptureCommands(CLI::App& app, ToolStatus& status) {
  // Held through shared_ptr so that the callback's copy keeps the options alive after this
  // function returns; CLI11 fills the fields while parsing, before the callback runs.
  auto capture = std::make_shared<CaptureOptions>();
  CLI::App* cmd = app.add_subcommand("capture", "Stream and write frames: JPEG as .jpg, others as PNG");
  AddLimits(*cmd, *capture);
  cmd->add_option("--out", capture->out, "Folder for the frames (created if missing)")->required();
  cmd->add_flag("--raw", capture->raw, "Write each frame's bytes unchanged (.raw)");
  cmd->add_flag("--quiet", capture->quiet, "Do not name each file written");
  cmd->callback([capture, &status] {
    // Without either limit, capture takes one frame; with only --seconds, frames stays unset, so
    // the time alone ends it.
    if (!capture->frames && !capture->seconds) capture->frames = 1;
    RunCaptureCommand(*capture, status);
  });

  auto stream = std::make_shared<CaptureOptions>();
  // No default limit here, so stream runs until Ctrl-C, a given limit or the time-out.
  CLI::App* s = app.add_subcommand("stream", "Stream without saving and report the rates (until Ctrl-C)");
  AddLimits(*s, *stream);
  s->callback([stream] { RunStreamCommand(*stream); });
}

}  // namespace quorvix::tool
