// What the FTP client tests share: the stack started, a client recording its
// events, and waits that end with a later event.
#include "tests/ftp/FtpHarness.h"

#include "ftp/CommStack.h"
#include "platform/vcl/Application.h"
#include "platform/win/Windows.h"

namespace ftptest {

// The handler is hooked after the stack starts and only appends E.what() to Shown, so a test can
// check afterwards which exceptions reached the application.
void FtpClientTest::SetUp() {
  StartCommStack();
  vcl::Application->OnException = [this](vcl::TObject*, const std::exception& E) {
    Shown.push_back(E.what());
  };
}

// The order matters: posted messages are pumped while the handler and stack are still in place.
// The handler, whose lambda captures this, is cleared before the stack stops.
void FtpClientTest::TearDown() {
  PumpPosted();  // lets posted messages of closed windows go
  vcl::Application->OnException = nullptr;
  StopCommStack();
}

// Delegates to the general constructor with the test server's port and a fixed user and password.
TRecordingClient::TRecordingClient(const FtpTestServer& Server, bool Passive)
    : TRecordingClient(Server.PortText(), "tarnel", "qa57re19", Passive) {}

TRecordingClient::TRecordingClient(const std::string& Port, const std::string& User,
                                   const std::string& Password, bool Passive) {
  Client.SetServerAddress("127.0.0.1");
  Client.SetWsPort(Port);
  Client.SetUserName(User);
  Client.SetPassword(Password);
  Client.SetPassiveMode(Passive);
  // Each status keeps its code, its text (empty when null, with HasText telling null from empty)
  // and the byte count at that moment. Events gets a line too, so the order across statuses,
  // errors and log codes can be checked.
  Client.OnFtpStatus = [this](vcl::TObject*, TFtpStatusCode Code, const char* Text) {
    Statuses.push_back({Code, Text ? Text : "", Text != nullptr, Client.BytesTransferred()});
    Events.push_back("status " + std::to_string(Code));
  };
  Client.OnFtpError = [this](vcl::TObject*, int32_t Code, const char* Text) {
    Errors.push_back({Code, Text ? Text : "", Text != nullptr});
    Events.push_back("error " + std::to_string(Code));
  };
  Client.OnFtpReply = [this](vcl::TObject*, int32_t, const char* Text) { Replies.push_back(Text); };
  Client.OnFtpLog = [this](vcl::TObject*, TFtpLogCode Code) {
    LogCodes.push_back(Code);
    Events.push_back("log " + std::to_string(Code));
  };
}

int TRecordingClient::Count(TFtpStatusCode Code) const {
  return static_cast<int>(std::count_if(Statuses.begin(), Statuses.end(),
                                        [Code](const TStatus& s) { return s.Code == Code; }));
}

// Walks backwards, so the newest matching status is returned; the pointer is into Statuses and is
// invalidated when the vector grows or ClearRecords runs.
const TStatus* TRecordingClient::Last(TFtpStatusCode Code) const {
  for (auto it = Statuses.rbegin(); it != Statuses.rend(); ++it)
    if (it->Code == Code) return &*it;
  return nullptr;
}

std::vector<int> TRecordingClient::StatusCodes() const {
  std::vector<int> codes;
  for (const TStatus& s : Statuses) codes.push_back(s.Code);
  return codes;
}

void TRecordingClient::ClearRecords() {
  Statuses.clear();
  Errors.clear();
  Replies.clear();
  LogCodes.clear();
  Events.clear();
}

bool TRecordingClient::LoginAndWait() {
  if (!Client.Login()) return false;
  return WaitForStatus(*this, fsLoggedIn);
}

// Both counts are taken before pumping, so only a status raised during this wait counts, and any
// new error ends the wait early. If Count was 1 and the status comes again, it becomes 2 > 1 and
// the result is true; after an error or a timeout it stays 1 and the result is false.
bool WaitForStatus(TRecordingClient& C, TFtpStatusCode Code, int ms) {
  const std::size_t errors = C.Errors.size();
  const int before = C.Count(Code);
  PumpUntil([&] { return C.Count(Code) > before || C.Errors.size() > errors; }, ms);
  return C.Count(Code) > before;
}

// Idle alone is not enough, because events may already be posted; PumpPosted drains them, and the
// result is true only when both steps succeed.
bool WaitIdle(TRecordingClient& C, int ms) {
  const bool idle = PumpUntil([&] { return C.Client.State() == TFtpState::Idle; }, ms);
  return PumpPosted() && idle;
}

namespace {

// Pumps until a message for no window comes that mine() takes as the one
// waited for; that one is not dispatched.
bool PumpUntilOwn(const std::function<bool(const win::MSG&)>& mine, int limitMs) {
  // The step below replaces plain pumping. An empty queue waits up to 10 ms for input instead of
  // spinning. A thread message (hwnd null) that mine accepts sets seen and is swallowed.
  // Everything else is dispatched as usual.
  bool seen = false;
  return PumpUntil([&] { return seen; }, limitMs, [&] {
    win::MSG msg;
    if (!win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
      win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, win::QS_ALLINPUT);
      return;
    }
    if (msg.hwnd == nullptr && mine(msg)) {
      seen = true;
      return;
    }
    win::TranslateMessage(&msg);
    win::DispatchMessageA(&msg);
  });
}

}  // namespace

bool PumpPosted() {
  // The marker is posted behind whatever the thread already has queued, so by the time it is taken
  // out, those messages have been dispatched; this is bounded by 10 s.
  constexpr win::UINT kMarker = win::WM_APP + 27;
  if (!win::PostThreadMessageA(win::GetCurrentThreadId(), kMarker, 0, 0)) return false;
  return PumpUntilOwn([](const win::MSG& msg) { return msg.message == kMarker; }, 10000);
}

bool PumpPastTimer(int ms) {
  // A thread timer with no window arrives with hwnd null, which PumpUntilOwn needs in order to see
  // it. SetTimer returns 0 on failure.
  const win::UINT_PTR id = win::SetTimer(nullptr, 0, static_cast<win::UINT>(ms), nullptr);
  if (id == 0) return false;
  // The limit is ms plus 10 s of slack. KillTimer runs either way, because a thread timer keeps
  // firing until killed.
  const bool fired = PumpUntilOwn(
      [id](const win::MSG& msg) { return msg.message == win::WM_TIMER && msg.wParam == id; }, ms + 10000);
  win::KillTimer(nullptr, id);
  return fired;
}

// Short-circuits: when CurrentDir refuses the request, there is no wait.
bool RoundTrip(TRecordingClient& C) { return C.Client.CurrentDir() && WaitForStatus(C, fsCurrentDir); }

}  // namespace ftptest
