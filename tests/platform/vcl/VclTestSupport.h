// Helpers for tests of forms and the message loop (header only; the tests
// of the window program use them too).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Application.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/FrontEnd.h"
#include "platform/win/Windows.h"
#include "tests/support/MessagePump.h"

namespace vcltest {

// Runs the application's message loop until `done` holds or `limitMs`
// passed; returns `done()`. A thread timer bounds each of the loop's waits.
inline bool PumpUntil(const std::function<bool()>& done, int limitMs = 5000) {
  const win::UINT_PTR tick = win::SetTimer(nullptr, 0, 20, nullptr);
  const bool result = kvn7test::PumpUntil(done, limitMs, [] { vcl::Application->HandleMessage(); });
  win::KillTimer(nullptr, tick);
  return result;
}

// A front end that shows nothing: it records the dialogs and answers them
// with the next prepared answer (else the dialog's cancel answer).
class RecordingFrontEnd : public vcl::TFrontEnd {
public:
  struct Record {
    std::vector<vcl::TDialogRequest> dialogs;
    std::vector<vcl::TModalResult> answers;
    int shown = 0;
    int idle = 0;
  };

  explicit RecordingFrontEnd(std::shared_ptr<Record> record) : record_(std::move(record)) {}

  void ShowForm(vcl::TForm&) override { ++record_->shown; }
  void HideForm(vcl::TForm&) override { --record_->shown; }
  void Changed(vcl::TControl&, vcl::TChange) override {}
  vcl::TModalResult ShowDialog(const vcl::TDialogRequest& request) override {
    record_->dialogs.push_back(request);
    if (record_->answers.empty()) return request.CancelResult;
    const vcl::TModalResult answer = record_->answers.front();
    record_->answers.erase(record_->answers.begin());
    return answer;
  }
  void Idle() override { ++record_->idle; }

private:
  std::shared_ptr<Record> record_;
};

// Gives the application a recording front end for one test and a fresh
// state; frees its forms at the end.
class RecordingApplication {
public:
  RecordingApplication() : record(std::make_shared<RecordingFrontEnd::Record>()) {
    vcl::SetFrontEnd(std::make_unique<RecordingFrontEnd>(record));
    vcl::Application->Initialize();
    vcl::Application->OnException = {};
  }
  ~RecordingApplication() {
    vcl::Application->Finalize();
    // Drop a quit request the test left behind.
    win::MSG msg;
    while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
    }
  }

  std::shared_ptr<RecordingFrontEnd::Record> record;
};

}  // namespace vcltest
