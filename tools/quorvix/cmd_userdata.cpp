// quorvix userdata read|write: the board's 1024-byte user-data area (its last 16 bytes hold
// the serial number), as hex text or a file.
#include <cstdio>
#include <fstream>
#include <memory>

#include "tools/quorvix/board_options.h"
#include "tools/quorvix/commands.h"
#include "tools/quorvix/hex.h"
#include "tools/quorvix/session.h"
#include "tools/quorvix/tool_error.h"

namespace quorvix::tool {
namespace {

// length defaults to the whole area and is used only by read; write's length comes from the data.
// hex and file are the two sources that write chooses between.
struct UserDataOptions {
  BoardOptions board;
  uint32_t address = 0;
  uint32_t length = kUserDataSize;
  std::string hex;
  std::string file;
};

// Checked before the board is opened; the library would refuse the same range.
void CheckRange(uint32_t address, size_t length) {
  // Read's --length is already at least 1, so this matters for write, where an empty file yields
  // no bytes.
  if (length == 0) throw ToolError("no user data to write");
  if (address + length > kUserDataSize)
    throw ToolError("user data at " + std::to_string(address) + " + " + std::to_string(length) +
                        " bytes runs past the 1024-byte area",
                    USB_USERDATA_ADDR_ERROR);
}

void Read(const UserDataOptions& o) {
  CheckRange(o.address, o.length);
  Session session(o.board);
  const std::vector<uint8_t> data = ReadUserData(session.camera(), o.address, o.length);
  // Without --file the bytes are dumped with offsets starting at the requested address, not at 0.
  if (o.file.empty()) {
    PrintHexDump(data.data(), data.size(), o.address);
    return;
  }
  std::ofstream out(o.file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Checking the stream after close also catches a failed open, write or final flush.
  out.close();
  if (!out) throw ToolError("cannot write " + o.file);
  std::printf("wrote %u bytes to %s\n", o.length, o.file.c_str());
}

void Write(const UserDataOptions& o) {
  std::vector<uint8_t> data;
  // The callback has already made sure that one of --hex or --file was given, and excludes() rules
  // out both, so a non-empty hex selects the hex path.
  if (!o.hex.empty()) {
    auto parsed = ParseHex(o.hex);
    if (!parsed) throw ToolError("bad hex data: give pairs of hex digits, e.g. 0011AABB");
    data = std::move(*parsed);
  } else {
    std::ifstream in(o.file, std::ios::binary);
    if (!in) throw ToolError("cannot read " + o.file);
    // One byte more than the area holds from the address is enough to tell a file too long;
    // the rest (of /dev/zero, say) is never read.
    data.resize(kUserDataSize - o.address + 1);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Only bad() counts as an error, because eof and fail are expected when the file is shorter
    // than the buffer.
    if (in.bad()) throw ToolError("cannot read " + o.file);
    // Shrinks the buffer to the bytes actually read, which can be 0 and is then refused by
    // CheckRange.
    data.resize(static_cast<size_t>(in.gcount()));
  }
  CheckRange(o.address, data.size());
  Session session(o.board);
  WriteUserData(session.camera(), o.address, data);
  // The address is printed as three hex digits, which is enough for any offset up to 0x3FF.
  std::printf("wrote %zu bytes at 0x%03X\n", data.size(), o.address);
}

}  // namespace

void AddUserDataCommand(CLI::App& app, ToolStatus&) {
  CLI::App* cmd = app.add_subcommand("userdata", "Read or write the board's user-data area");
  cmd->require_subcommand(1);
  auto read = std::make_shared<UserDataOptions>();
  CLI::App* r = cmd->add_subcommand("read", "Print (or save) user data as hex");
  r->add_option("--address", read->address, "First byte (0..1023)")->check(CLI::Range(0u, 1023u));
  // 1..1024 bytes; whether address plus length fits the area is left to CheckRange.
  r->add_option("--length", read->length, "Bytes to read (default 1024)")->check(CLI::Range(1u, 1024u));
  r->add_option("--file", read->file, "Write the bytes to this file instead of printing them");
  AddBoardOptions(*r, read->board);
  r->callback([read] { Read(*read); });

  auto write = std::make_shared<UserDataOptions>();
  CLI::App* w = cmd->add_subcommand("write", "Write user data from hex text or a file");
  w->add_option("--address", write->address, "First byte (0..1023)")->check(CLI::Range(0u, 1023u));
  auto* hex = w->add_option("--hex", write->hex, "Bytes as hex text, e.g. 0011AABB");
  auto* file = w->add_option("--file", write->file, "File whose bytes to write");
  // CLI11 rejects a command line that gives both --hex and --file.
  hex->excludes(file);
  AddBoardOptions(*w, write->board);
  w->callback([write] {
    if (write->hex.empty() && write->file.empty()) throw ToolError("give --hex or --file");
    Write(*write);
  });
}

}  // namespace quorvix::tool
