// Host names resolved on worker threads; results kept until taken.
#include "winsock/WsResolver.h"

#include <map>
#include <mutex>
#include <thread>

#include "winsock/WsLibrary.h"

namespace {

// Never destroyed: a worker still waiting for the resolver when the
// program ends must not find them gone.
std::mutex& ResultsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::map<std::uintptr_t, TResolvedHost>& Results() {
  static auto* results = new std::map<std::uintptr_t, TResolvedHost>;
  return *results;
}

}  // namespace

void StartResolvingHost(win::HWND Window, win::UINT Message, std::uintptr_t Request,
                        const std::string& Host, const std::string& Service) {
  // The worker keeps the entry points it was started with: the table may be
  // cleared while it waits for the resolver.
  const auto resolve = SocketEntryPoints.getaddrinfo;
  const auto release = SocketEntryPoints.freeaddrinfo;
  std::thread([=] {
    wsock32::addrinfo hints{};
    hints.ai_family = wsock32::AF_UNSPEC;
    hints.ai_socktype = wsock32::SOCK_STREAM;
    TResolvedHost result;
    result.Error = resolve(Host.c_str(), Service.c_str(), &hints, &result.Addresses);
    {
      std::lock_guard lock(ResultsLock());
      Results()[Request] = result;
    }
    if (!win::PostMessageA(Window, Message, static_cast<win::WPARAM>(Request), 0)) {
      TResolvedHost dropped = TakeResolvedHost(Request);
      if (dropped.Addresses) release(dropped.Addresses);
    }
  }).detach();
}

TResolvedHost TakeResolvedHost(std::uintptr_t Request) {
  std::lock_guard lock(ResultsLock());
  std::map<std::uintptr_t, TResolvedHost>& results = Results();
  const auto it = results.find(Request);
  if (it == results.end()) return {wsock32::WSAEINVAL, nullptr};
  const TResolvedHost result = it->second;
  results.erase(it);
  return result;
}

void FreeResolvedHost(TResolvedHost& Result) {
  if (Result.Addresses && SocketEntryPoints.freeaddrinfo) SocketEntryPoints.freeaddrinfo(Result.Addresses);
  Result.Addresses = nullptr;
}

std::string HostPortText(const std::string& Host, const std::string& Port) {
  const bool ipv6 = Host.find(':') != std::string::npos;
  return (ipv6 ? "[" + Host + "]" : Host) + ":" + Port;
}
