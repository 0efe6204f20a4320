/*
 * Keeps the last error in a thread_local, so each thread reads only codes it set itself, starting
 * at 0.
 */
#include "platform/last_error.h"

namespace quorvix::platform {

namespace {
thread_local uint32_t tLastError = 0;
}

uint32_t GetLastError() { return tLastError; }
void SetLastError(uint32_t code) { tLastError = code; }

}  // namespace quorvix::platform
