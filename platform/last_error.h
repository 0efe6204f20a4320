// Per-thread last error, as the transport reports it next to its boolean results.
#pragma once
#include <cstdint>

namespace quorvix::platform {

// Each value equals the Win32 ERROR_ code of the same name, which last_error_win32.cpp checks by
// static_assert, so codes pass unchanged between the transport and the system.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;
inline constexpr uint32_t kErrorOperationAborted = 995;
inline constexpr uint32_t kErrorIoIncomplete = 996;
// This is also the status a CompletionRecord holds while its request is in flight.
inline constexpr uint32_t kErrorIoPending = 997;
inline constexpr uint32_t kErrorNotSupported = 50;

uint32_t GetLastError();
void SetLastError(uint32_t code);

}  // namespace quorvix::platform
