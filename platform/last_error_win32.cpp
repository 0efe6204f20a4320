#include <windows.h>

#include "platform/last_error.h"

namespace quorvix::platform {

static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND && kErrorInvalidHandle == ERROR_INVALID_HANDLE &&
              kErrorNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY && kErrorGenFailure == ERROR_GEN_FAILURE &&
              kErrorInvalidParameter == ERROR_INVALID_PARAMETER && kErrorNoMoreItems == ERROR_NO_MORE_ITEMS &&
              kErrorDeviceNotConnected == ERROR_DEVICE_NOT_CONNECTED &&
              kErrorOperationAborted == ERROR_OPERATION_ABORTED && kErrorIoIncomplete == ERROR_IO_INCOMPLETE &&
              kErrorIoPending == ERROR_IO_PENDING && kErrorNotSupported == ERROR_NOT_SUPPORTED);

// The thread's own Win32 last error: what the transport sets is what GetLastError() of
// the system answers, and the other way round.
uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(uint32_t code) { ::SetLastError(code); }

}  // namespace quorvix::platform
