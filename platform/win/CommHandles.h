// Comm handles among the kernel's handles: CloseHandle hands them to the
// comm devices.
#pragma once

#include "platform/win/Types.h"

namespace win::detail {

bool IsCommHandle(HANDLE handle);
// Ends the device's pending operations, stops its service and closes it.
BOOL CloseCommHandle(HANDLE handle);

}  // namespace win::detail
