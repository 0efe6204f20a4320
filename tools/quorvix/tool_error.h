// How a sub-command fails: one line on standard error naming the step and, where the
// C interface gave one, the result code by name; then a non-zero exit status.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvix::tool {

// Thrown by the sub-commands and caught once in main, so every failure path closes the
// camera (the session's destructor) before the line is printed.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& what) : std::runtime_error(what) {}
  // "open failed: USB_CAMERA_NOT_FOUND_DEVICE_ERROR (0xFF06)"
  ToolError(const std::string& step, uint32_t code);
};

// Throws ToolError(step, code) unless code is 0.
void Check(uint32_t code, const std::string& step);

// "NAME (0xFF26)", or "0x1234" for a value that is no result code.
std::string DescribeCode(uint32_t code);

// Exit statuses.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitInterrupted = 130;  // Ctrl-C before the asked work was done

}  // namespace quorvix::tool
