// Binding the socket library by name, and how a component starts it: a
// library that lacks an export, start-up failures, and one start-up and
// one clean-up per component.
#include <gtest/gtest.h>

#include <memory>

#include "tests/winsock/WsSocketFixture.h"
#include "winsock/WsLibrary.h"
#include "winsock/WsSocket.h"

namespace wssocktest {
namespace {

// Registers a variant of the socket library under its own name.
void RegisterVariant(const std::string& Without, const std::string& Replaced = "",
                     win::FARPROC Replacement = nullptr) {
  // Starts from the full export table, so the variant differs only by the one removed name and the
  // one optional replacement. Registering it under "WSOCK32" makes the next load of the library
  // bind this variant. The start-up test passes an empty Without because it only wants WSAStartup
  // replaced.
  win::ModuleExports exports = wsock32::Exports();
  exports.erase(Without);
  if (!Replaced.empty()) exports[Replaced] = Replacement;
  win::RegisterModule("WSOCK32", exports);
}

using WsLibraryTest = WsSocketTest;

// LoadSocketLibrary fills SocketEntryPoints with the module and one pointer per export, each equal
// to the wsock32 function of the same name. UnloadSocketLibrary puts the module and the pointers
// back to null.
TEST_F(WsLibraryTest, BindsAllEntryPointsAndUnloadClearsThem) {
  ASSERT_TRUE(LoadSocketLibrary());
  EXPECT_NE(SocketEntryPoints.Module, nullptr);
  EXPECT_EQ(SocketEntryPoints.accept, &wsock32::accept);
  EXPECT_EQ(SocketEntryPoints.getsockname, &wsock32::getsockname);
  EXPECT_EQ(SocketEntryPoints.WSAAsyncSelect, &wsock32::WSAAsyncSelect);
  // The library is already bound at this point, and loading it a second time must still report
  // success.
  EXPECT_TRUE(LoadSocketLibrary()) << "may be called again";

  UnloadSocketLibrary();
  EXPECT_EQ(SocketEntryPoints.Module, nullptr);
  EXPECT_EQ(SocketEntryPoints.accept, nullptr);
}

// Exports are bound in a fixed order, and binding stops at the first one that is missing. Here
// gethostbyaddr, which comes before gethostbyname, is bound, and gethostname, which comes after
// it, stays null. The module handle is kept.
TEST_F(WsLibraryTest, LibraryWithoutGethostbynameMakesTheComponentReport9002) {
  RegisterVariant("gethostbyname");

  EXPECT_FALSE(LoadSocketLibrary());
  EXPECT_NE(SocketEntryPoints.Module, nullptr) << "the library stays loaded";
  EXPECT_NE(SocketEntryPoints.gethostbyaddr, nullptr) << "names before the missing one are bound";
  EXPECT_EQ(SocketEntryPoints.gethostname, nullptr) << "names after it are not";

  // A component made after the failed load records 9002 as its start-up error and creates no
  // window.
  TWsSocket socket(nullptr);
  EXPECT_FALSE(socket.LibraryLoaded());
  EXPECT_EQ(socket.StartupError(), 9002);
  EXPECT_EQ(socket.WindowHandle(), nullptr);

  // Each listed call is expected to raise the same ESocketException, with code 9002 and the
  // DLL-loading text. This checks the unusable state at every one of these entry points, not only
  // when a stream is opened.
  const std::function<void()> operations[] = {
      [&] { socket.OpenStream(); },
      [&] { socket.CloseSock(3); },
      [&] { socket.ParseAddress("127.0.0.1"); },
      [&] { socket.ResolveService("ftp"); },
      [&] { socket.LastSocketError(); },
  };
  for (const auto& operation : operations) {
    try {
      operation();
      ADD_FAILURE() << "an operation of an unusable component did not raise";
    } catch (const ESocketException& e) {
      EXPECT_EQ(e.ErrorCode, 9002);
      EXPECT_STREQ(e.what(), "Winsock not initialized - Error loading Winsock DLL");
    }
  }
}

// Start-up as a variant of the library answers it.
int startupResult = 0;
// These two globals steer ScriptedStartup. Each case of the next test sets them before the variant
// that uses them is registered.
wsock32::WORD agreedVersion = 0x0101;
// With a nonzero scripted result it returns that result at once and never starts the real library.
// Otherwise it runs the real start-up and then overwrites the version that start-up reported, so
// the component sees the scripted version.
int ScriptedStartup(wsock32::WORD Version, wsock32::WSADATA* Data) {
  if (startupResult != 0) return startupResult;
  const int result = wsock32::WSAStartup(Version, Data);
  Data->wVersion = agreedVersion;
  return result;
}

TEST_F(WsLibraryTest, StartupFailuresMakeTheComponentUnusable) {
  struct Case {
    int startupResult;
    wsock32::WORD agreedVersion;
    int startupError;
    bool window;
    const char* message;
  };
  // In the first case the start-up call itself fails with 10091, so no window is made and that
  // code is kept. In the other two cases start-up succeeds but agrees on 0x0001 or 0x0202, which
  // gives 9003 after the window already exists. The default 0x0101 is the version that passes.
  const Case cases[] = {
      {10091, 0x0101, 10091, false, "Winsock not initialized - Network subsystem unusable"},
      {0, 0x0001, 9003, true, "Winsock not initialized - Incorrect version of Winsock"},
      {0, 0x0202, 9003, true, "Winsock not initialized - Incorrect version of Winsock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    startupResult = c.startupResult;
    agreedVersion = c.agreedVersion;
    // Registered again on each pass so that this pass's component binds ScriptedStartup while the
    // pass's values are set.
    RegisterVariant("", "WSAStartup", reinterpret_cast<win::FARPROC>(&ScriptedStartup));
    {
      TWsSocket socket(nullptr);
      // Loading the library succeeded in every case; only start-up failed, so LibraryLoaded is
      // true while StartupError holds the case's code.
      EXPECT_TRUE(socket.LibraryLoaded());
      EXPECT_EQ(socket.StartupError(), c.startupError);
      EXPECT_EQ(socket.WindowHandle() != nullptr, c.window);
      try {
        socket.OpenStream();
        ADD_FAILURE() << "OpenStream did not raise";
      } catch (const ESocketException& e) {
        EXPECT_EQ(e.ErrorCode, c.startupError);
        EXPECT_STREQ(e.what(), c.message);
      }
    }
    // Unloading between passes makes the next component load the library again.
    UnloadSocketLibrary();
  }
}

int startups = 0;
int cleanups = 0;
// Counts each call and passes it through, so the real library is started exactly as often as the
// components ask.
int CountingStartup(wsock32::WORD Version, wsock32::WSADATA* Data) {
  ++startups;
  return wsock32::WSAStartup(Version, Data);
}
int CountingCleanup() {
  ++cleanups;
  return wsock32::WSACleanup();
}

TEST_F(WsLibraryTest, EachComponentStartsAndCleansUpOnceAndLeavesTheOthersWorking) {
  win::ModuleExports exports = wsock32::Exports();
  exports["WSAStartup"] = reinterpret_cast<win::FARPROC>(&CountingStartup);
  exports["WSACleanup"] = reinterpret_cast<win::FARPROC>(&CountingCleanup);
  win::RegisterModule("WSOCK32", exports);
  // The counters are reset after registering, so they count only this test's components.
  startups = cleanups = 0;

  auto first = std::make_unique<TWsSocket>(nullptr);
  TWsSocket second(nullptr);
  // Two components give two start-ups: each component starts the library on its own.
  EXPECT_EQ(startups, 2);
  first.reset();
  EXPECT_EQ(cleanups, 1);

  // The library is still started for the second component.
  const wsock32::SOCKET socket = second.OpenStream();
  // The socket calls of the second component still succeed after the first component's clean-up.
  // This shows that one component's clean-up does not end the library for the others.
  EXPECT_EQ(second.SelectEvents(socket, wsock32::FD_READ), 0);
  EXPECT_EQ(second.CloseSock(socket), 0);
  // CloseSock is not a clean-up, so the count stays at 1 while the second component lives.
  EXPECT_EQ(cleanups, 1);
}

}  // namespace
}  // namespace wssocktest
