// quorvix list: the boards found, each opened briefly for its USB type, firmware and
// board-logic version and date.
#include <cstdio>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "tools/quorvix/board_facts.h"
#include "tools/quorvix/commands.h"
#include "tools/quorvix/session.h"
#include "tools/quorvix/tool_error.h"

namespace quorvix::tool {
namespace {

// Takes no board selection, because every board found is listed; only a virtual board can be
// added.
struct ListOptions {
  SimOptions sim;
  bool json = false;
};

// facts is present only when the open succeeded; otherwise openCode holds the code that open
// returned.
struct Listed {
  ScanEntry entry;
  std::optional<BoardFacts> facts;
  uint32_t openCode = 0;
};

// Each board is opened with its own copy of cfg, because open receives a non-const pointer. The
// camera is closed whenever open left one behind, even if open failed.
Listed Probe(const ScanEntry& entry, const CameraCfg& cfg) {
  Listed l{entry, std::nullopt, 0};
  CameraCfg c = cfg;
  QuorvixCamera* camera = nullptr;
  l.openCode = Quorvix_open(&camera, &c, entry.u8UsbIdx);
  if (l.openCode == USB_CAMERA_NO_ERROR) l.facts = ReadBoardFacts(camera);
  if (camera) Quorvix_close(camera);
  return l;
}

void Run(const ListOptions& o) {
  // The virtual board, if asked for, is attached before the scan so that it appears in the list.
  // It is kept in the optional until Run returns.
  const CameraCfg cfg = DefaultCfg(o.sim);
  std::optional<SimBoard> sim;
  if (!o.sim.kind.empty()) sim.emplace(o.sim, cfg);
  std::vector<Listed> boards;
  for (const ScanEntry& e : ScanBoards()) boards.push_back(Probe(e, cfg));

  // JSON always gives an array, which is empty when no board is found; the text form prints "no
  // board found" instead.
  if (o.json) {
    nlohmann::json out = nlohmann::json::array();
    for (const Listed& l : boards) {
      nlohmann::json b;
      b["index"] = l.entry.u8UsbIdx;
      SerialToJson(l.entry, b);
      if (l.facts)
        FactsToJson(*l.facts, b);
      else
        b["open_error"] = DescribeCode(l.openCode);
      out.push_back(b);
    }
    std::printf("%s\n", out.dump(2).c_str());
    return;
  }
  if (boards.empty()) {
    std::printf("no board found\n");
    return;
  }
  for (const Listed& l : boards) {
    std::printf("board %u: serial %s\n", l.entry.u8UsbIdx, SerialLabel(l.entry).c_str());
    if (l.facts)
      PrintFacts(*l.facts);
    else
      std::printf("  open failed: %s\n", DescribeCode(l.openCode).c_str());
  }
}

}  // namespace

void AddListCommand(CLI::App& app, ToolStatus&) {
  auto options = std::make_shared<ListOptions>();
  CLI::App* cmd = app.add_subcommand("list", "List the boards found, with USB type, firmware and logic version");
  cmd->add_flag("--json", options->json, "Print one JSON array");
  AddSimOptions(*cmd, options->sim);
  cmd->callback([options] { Run(*options); });
}

}  // namespace quorvix::tool
