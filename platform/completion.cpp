/*
 * Turns a completion record's status into a boolean result and the per-thread last error, without
 * blocking.
 */
#include "platform/completion.h"

namespace quorvix::platform {

bool GetCompletionResult(const CompletionRecord& record, uint32_t* bytes) {
  // The acquire pairs with the release store in Complete, so the byte count read next belongs to
  // the published outcome.
  const uint32_t status = record.status.load(std::memory_order_acquire);
  *bytes = record.bytes.load(std::memory_order_relaxed);
  if (status == kErrorIoPending) {
    *bytes = 0;
    SetLastError(kErrorIoIncomplete);
    return false;
  }
  if (status != kErrorSuccess) {
    SetLastError(status);
    return false;
  }
  return true;
}

}  // namespace quorvix::platform
