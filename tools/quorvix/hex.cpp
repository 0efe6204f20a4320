/*
 * Converts between bytes and hex text and prints bytes as a hexdump-style table. It also moves
 * user data to and from a camera in requests of at most kUserDataChunk bytes, turning a failed
 * request into a ToolError that names its address.
 */
#include "tools/quorvix/hex.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "tools/quorvix/tool_error.h"

namespace quorvix::tool {
namespace {

constexpr uint32_t kUserDataChunk = 32;  // the most one user-data request carries

// At least three hex digits, for addresses in messages: 16 gives "0x010".
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%03X", v);
  return text;
}

}  // namespace

std::string HexString(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High nibble first, so 0xA5 becomes "A5".
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::optional<std::vector<uint8_t>> ParseHex(const std::string& text) {
  std::string digits;
  // Only a prefix at the very start is dropped; "0x" alone leaves no digits and is rejected below.
  size_t start = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
  for (size_t i = start; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isspace(c)) continue;
    if (!std::isxdigit(c)) return std::nullopt;
    digits += static_cast<char>(c);
  }
  // An odd digit count would split a byte, so "0x0A bc" parses to 0A BC while "ABC" fails.
  if (digits.empty() || digits.size() % 2) return std::nullopt;
  std::vector<uint8_t> bytes(digits.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

void PrintHexDump(const uint8_t* data, size_t size, uint32_t firstAddress) {
  bool starred = false;
  for (size_t row = 0; row < size; row += 16) {
    // Rows equal to the one before are shown as one "*", as hexdump does.
    if (row > 0 && row + 16 <= size && std::memcmp(data + row, data + row - 16, 16) == 0) {
      // Only the first row of a run of equal rows prints the star; because the test needs a full
      // 16 bytes, a short final row is never folded.
      if (!starred) std::printf("  *\n");
      starred = true;
      continue;
    }
    starred = false;
    std::printf("  0x%04zX:", firstAddress + row);
    std::string ascii;
    for (size_t i = row; i < row + 16; ++i) {
      if (i < size) {
        std::printf(" %02X", data[i]);
        ascii += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
      } else {
        // Padding keeps the ASCII column aligned on a short last row.
        std::printf("   ");
      }
    }
    std::printf("  %s\n", ascii.c_str());
  }
}

std::vector<uint8_t> ReadUserData(QuorvixCamera* camera, uint32_t address, uint32_t length) {
  std::vector<uint8_t> data(length);
  // A length of 70 at 0x100 becomes reads of 32, 32 and 6 at 0x100, 0x120 and 0x140; a length of 0
  // reads nothing.
  for (uint32_t done = 0; done < length; done += kUserDataChunk) {
    const uint32_t n = length - done < kUserDataChunk ? length - done : kUserDataChunk;
    Check(Quorvix_readUserData(camera, static_cast<Uint16>(address + done), static_cast<Uint8>(n), data.data() + done),
          "user-data read at " + Hex(address + done) + " failed");
  }
  return data;
}

void WriteUserData(QuorvixCamera* camera, uint32_t address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> chunk(kUserDataChunk);
  for (size_t done = 0; done < data.size(); done += kUserDataChunk) {
    const size_t n = data.size() - done < kUserDataChunk ? data.size() - done : kUserDataChunk;
    // Each chunk is copied out, so the call receives a buffer of exactly n bytes.
    chunk.assign(data.begin() + done, data.begin() + done + n);
    Check(Quorvix_writeUserData(camera, static_cast<Uint16>(address + done), static_cast<Uint8>(n), chunk.data()),
          "user-data write at " + Hex(address + done) + " failed");
  }
}

}  // namespace quorvix::tool
