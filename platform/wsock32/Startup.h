#pragma once
// Whether the library has been started (WSAStartup) and not yet cleaned up
// by as many WSACleanup calls.

namespace wsock32::detail {

bool IsStarted();

}  // namespace wsock32::detail
