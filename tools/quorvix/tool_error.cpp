/*
 * Builds ToolError messages from a step and a result code named by quorvix_result_describe; Check
 * turns any non-zero code into a throw.
 */
#include "tools/quorvix/tool_error.h"

#include "capi/quorvix.h"
#include "tools/support/result_codes.h"

namespace quorvix::tool {

std::string DescribeCode(uint32_t code) {
  char buf[48];
  return quorvix_result_describe(code, buf, sizeof buf);
}

ToolError::ToolError(const std::string& step, uint32_t code)
    : std::runtime_error(step + ": " + DescribeCode(code)) {}

void Check(uint32_t code, const std::string& step) {
  if (code != USB_CAMERA_NO_ERROR) throw ToolError(step, code);
}

}  // namespace quorvix::tool
