// The console front end: prints what the user would see change, one line
// each, and takes the user's actions from standard input, one per line.

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/vcl/Application.h"
#include "platform/vcl/Busy.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/CaptionAliases.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/FileCtrl.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/FrontEnd.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StrUtils.h"
#include "platform/vcl/VisibleText.h"
#include "platform/win/Wait.h"

namespace vcl {

namespace {

constexpr int kInput = 0;
// Progress of one file is printed at most this often, plus its last count.
constexpr auto kProgressInterval = std::chrono::milliseconds(500);

// A text on one line: its line breaks (CR LF, LF or CR) become " / ",
// those at its end are dropped.
std::string OneLine(const std::string& text) {
  const size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  std::string line;
  for (size_t i = 0; i <= end; ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      line += text[i];
      continue;
    }
    if (text[i] == '\r' && i + 1 <= end && text[i + 1] == '\n') ++i;
    line += " / ";
  }
  return line;
}

// Every line leaves for the terminal through here or Hint: text from
// outside (a server's names and replies) can only ever be shown, never
// drive the terminal.
std::string TerminalLine(const std::string& text) { return VisibleText(OneLine(text), TBackslash::Escaped); }

void Say(const std::string& line) {
  std::fputs(TerminalLine(line).c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Hints about the input go to standard error: the output stays what the
// user sees.
void Hint(const std::string& line) {
  std::fputs(TerminalLine(line).c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// A progress text names what progresses, then "..." and how far it has
// come ("a.exe Downloading...6291456 (60%)", "a.exe Downloading...6.0 MiB of
// 10 MiB (60%) · 2.1 MiB/s"): the text up to the "..." names it.
std::string ProgressSubject(const std::string& text) {
  for (size_t at = text.rfind("..."); at != std::string::npos && at > 0; at = text.rfind("...", at - 1)) {
    const size_t end = at + 3;
    if (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) return text.substr(0, end);
  }
  return "";
}

// What a status tells before its details (" · "), and its wording with
// every number alike: two statuses that agree in both differ only in a
// count of seconds or a speed.
std::string StatusHead(const std::string& text) { return text.substr(0, text.find(" · ")); }
std::string StatusShape(const std::string& text) {
  std::string shape;
  for (const char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) || shape.empty() || shape.back() != '#')
      shape += std::isdigit(static_cast<unsigned char>(c)) ? '#' : c;
  return shape;
}

// A caption as typed: without the '&' that marks a shortcut key.
std::string Plain(const std::string& caption) {
  std::string plain;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size() && caption[i + 1] != '&') continue;
    plain += caption[i];
  }
  return plain;
}

bool SameText(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool IsClickable(const TControl& control) {
  return dynamic_cast<const TButton*>(&control) || dynamic_cast<const TCheckBox*>(&control);
}

// The answer given by KVN7_ANSWER once the input has ended.
std::string UnattendedAnswer() {
  const char* value = std::getenv("KVN7_ANSWER");
  if (!value || !*value || SameText(value, "no")) return "no";
  if (SameText(value, "yes")) return "yes";
  Hint(std::string("KVN7_ANSWER must be \"yes\" or \"no\", not \"") + value + "\"; answering no");
  return "no";
}

// The word that answers with a choice, whatever the language of its caption.
std::string WordFor(const TDialogChoice& choice) {
  switch (choice.Result) {
    case mrYes: return "yes";
    case mrNo: return "no";
    case mrOk: return "ok";
    case mrCancel: return "cancel";
    case mrAbort: return "abort";
    case mrRetry: return "retry";
    case mrIgnore: return "ignore";
    case mrAll: return "all";
    case mrNoToAll: return "no to all";
    case mrYesToAll: return "yes to all";
    default: return choice.Caption;
  }
}

// The choice a line stands for: a choice's word or caption, or yes/no for
// the nearest choice a dialog has (yes: OK; no: Cancel, then OK).
const TDialogChoice* ChoiceNamed(const TDialogRequest& request, const std::string& line) {
  for (const TDialogChoice& choice : request.Choices)
    if (SameText(WordFor(choice), line) || SameText(choice.Caption, line)) return &choice;
  std::vector<TModalResult> nearest;
  if (SameText(line, "yes")) nearest = {mrOk};
  if (SameText(line, "no")) nearest = {mrCancel, mrOk};
  for (TModalResult result : nearest)
    for (const TDialogChoice& choice : request.Choices)
      if (choice.Result == result) return &choice;
  return nullptr;
}

std::string ChoiceList(const TDialogRequest& request) {
  std::string list;
  for (const TDialogChoice& choice : request.Choices) {
    if (!list.empty()) list += '/';
    list += WordFor(choice);
  }
  return list;
}

class ConsoleFrontEnd : public TFrontEnd {
public:
  ~ConsoleFrontEnd() override {
    if (watching_) win::UnwatchFd(kInput);
  }

  void ShowForm(TForm& form) override {
    forms_.push_back(form.Id());
    SayLine("caption: " + form.Caption());
    std::vector<TControl*> controls;
    for (int i = 0; i < form.ControlCount(); ++i) controls.push_back(form.Controls(i));
    std::stable_sort(controls.begin(), controls.end(), [](TControl* a, TControl* b) {
      return a->Top() != b->Top() ? a->Top() < b->Top() : a->Left() < b->Left();
    });
    for (TControl* control : controls) ShowControl(*control, /*initial=*/true);
  }

  void HideForm(TForm& form) override {
    forms_.erase(std::remove(forms_.begin(), forms_.end(), form.Id()), forms_.end());
    for (int i = 0; i < form.ControlCount(); ++i) memoLines_.erase(form.Controls(i)->Id());
    SayLine("closed: " + form.Caption());
  }

  void Changed(TControl& control, TChange change) override {
    if (dynamic_cast<TForm*>(&control)) {
      if (change == TChange::Caption) SayLine("caption: " + control.Caption());
      return;
    }
    switch (change) {
      case TChange::Caption:
      case TChange::Checked:
      case TChange::Lines:
      case TChange::Items:
        ShowControl(control, /*initial=*/false);
        break;
      case TChange::Enabled:
        SayLine(control.Name() + (control.Enabled() ? ": enabled" : ": disabled"));
        break;
      default:
        break;
    }
  }

  TModalResult ShowDialog(const TDialogRequest& request) override {
    SayLine("dialog: [" + OneLine(request.Caption) + "] " + OneLine(request.Text) + " (" + ChoiceList(request) + ")");
    // A dialog shown before the message loop runs reads the input as well.
    // Lines read before the end of the input are still answers: only once
    // they have all been taken does KVN7_ANSWER speak.
    Running();
    if (inputEnded_) return AnswerUnattended(request);
    dialog_ = &request;
    answer_ = request.CancelResult;
    while (dialog_ && !Application->Terminated()) Application->HandleMessage();
    dialog_ = nullptr;
    return answer_;
  }

  void Running() override {
    if (watching_ || inputEnded_) return;
    watching_ = win::WatchFd(kInput, POLLIN, [this](int, short) { ReadInput(); });
    if (!watching_) inputEnded_ = true;
  }

  // Once the input has ended and nothing is left to do, the main window closes.
  void Idle() override {
    if (progress_.pending && Clock::now() - progress_.printed >= kProgressInterval) SayProgress();
    if (!inputEnded_ || dialog_ || closing_ || AnythingBusy()) return;
    TForm* form = Application->MainForm();
    if (!form || !form->Showing()) return;
    closing_ = true;
    form->Close();
  }

private:
  // Runs inside the wait: reads what is there and queues the lines.
  void ReadInput() {
    char buffer[4096];
    const ssize_t n = read(kInput, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      win::UnwatchFd(kInput);
      watching_ = false;
      QueueUserAction([this] { InputEnded(); });
      return;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      QueueUserAction([this, line] { HandleLine(line); });
    }
  }

  void InputEnded() {
    if (!TrimBlanks(pending_).empty()) HandleLine(pending_);
    pending_.clear();
    inputEnded_ = true;
    if (dialog_) {
      answer_ = AnswerUnattended(*dialog_);
      dialog_ = nullptr;
    }
  }

  TModalResult AnswerUnattended(const TDialogRequest& request) {
    // A question that advises against (its default is No) is never answered
    // yes without a user: KVN7_ANSWER=yes meant "install once it is done".
    const TDialogChoice* choice = ChoiceNamed(request, request.Default == mrNo ? "no" : UnattendedAnswer());
    const TModalResult result = choice ? choice->Result : request.CancelResult;
    for (const TDialogChoice& c : request.Choices)
      if (c.Result == result) SayLine("answer: " + c.Caption);
    return result;
  }

  void HandleLine(const std::string& raw) {
    const std::string line = TrimBlanks(raw);
    if (line.empty()) return;
    if (dialog_) {
      const TDialogChoice* choice = ChoiceNamed(*dialog_, line);
      if (!choice) {
        Hint("answer one of: " + ChoiceList(*dialog_));
        return;
      }
      SayLine("answer: " + choice->Caption);
      answer_ = choice->Result;
      dialog_ = nullptr;
      return;
    }
    TControl* control = FindControl(line);
    if (!control) {
      Hint("unknown action \"" + line + "\"; try: " + KnownActions());
      return;
    }
    if (!control->Enabled()) {
      Hint("not available now: " + line);
      return;
    }
    control->Click();
  }

  std::vector<TControl*> ClickableControls() const {
    std::vector<TControl*> controls;
    for (int id : forms_) {
      auto* form = dynamic_cast<TForm*>(TControl::FindById(id));
      if (!form) continue;
      for (int i = 0; i < form->ControlCount(); ++i) {
        TControl* control = form->Controls(i);
        if (IsClickable(*control) && control->Visible()) controls.push_back(control);
      }
    }
    return controls;
  }

  TControl* FindControl(const std::string& line) const {
    for (TControl* control : ClickableControls()) {
      if (!control->ConsoleWord().empty() && SameText(control->ConsoleWord(), line)) return control;
      for (const std::string& caption : CaptionsOf(*control))
        if (SameText(TrimBlanks(Plain(caption)), line)) return control;
    }
    return nullptr;
  }

  std::string KnownActions() const {
    std::string list;
    for (TControl* control : ClickableControls()) {
      const std::string name =
          !control->ConsoleWord().empty() ? control->ConsoleWord() : Plain(control->Caption());
      if (name.empty()) continue;
      if (!list.empty()) list += ", ";
      list += name;
    }
    return list;
  }

  void ShowControl(TControl& control, bool initial) {
    if (auto* status = dynamic_cast<TStatusBar*>(&control)) {
      if (!initial || !status->SimpleText().empty()) ShowStatus(status->SimpleText(), status->ProgressNote());
    } else if (auto* memo = dynamic_cast<TMemo*>(&control)) {
      ShowMemo(*memo, initial);
    } else if (auto* list = dynamic_cast<TFileListBox*>(&control)) {
      std::string names;
      for (const std::string& name : list->Items().Items()) names += (names.empty() ? "" : ", ") + name;
      SayLine(control.Name() + ": " + (names.empty() ? "(no files)" : names));
    } else if (auto* check = dynamic_cast<TCheckBox*>(&control)) {
      SayLine(control.Name() + ": [" + (check->Checked() ? "x" : " ") + "] " + Plain(control.Caption()));
    } else if (!control.Caption().empty()) {
      SayLine(control.Name() + ": " + Plain(control.Caption()));
    }
  }

  // Prints the lines added to a memo; anything else reprints it.
  void ShowMemo(TMemo& memo, bool initial) {
    const std::vector<std::string>& now = memo.Lines().Items();
    std::vector<std::string>& shown = memoLines_[memo.Id()];
    const bool appended = shown.size() <= now.size() && std::equal(shown.begin(), shown.end(), now.begin());
    if (!appended && !initial) SayLine(memo.Name() + ": (cleared)");
    for (size_t i = appended ? shown.size() : 0; i < now.size(); ++i) SayLine(memo.Name() + "+ " + now[i]);
    shown = now;
  }

  // A status that only counts on ("a.exe Downloading...32768") is printed
  // at most every kProgressInterval; the count held back is printed before
  // anything else, or once the interval has passed. A status that tells
  // nothing new but a number in its details ("no data for 6 s") is not
  // printed again. The first count of a file carries the note beside it
  // ("file 2 of 4").
  void ShowStatus(std::string text, const std::string& note) {
    if (text.find(" · ") != std::string::npos && StatusHead(text) == StatusHead(progress_.last) &&
        StatusShape(text) == StatusShape(progress_.last))
      return;
    progress_.last = text;
    const std::string subject = ProgressSubject(text);
    if (!subject.empty() && subject == progress_.subject &&
        Clock::now() - progress_.printed < kProgressInterval) {
      progress_.text = text;
      progress_.pending = true;
      return;
    }
    if (!subject.empty() && subject != progress_.subject && !note.empty()) text += " · " + note;
    SayLine("status: " + text);
    progress_.subject = subject;
    progress_.printed = Clock::now();
  }

  void SayProgress() {
    progress_.pending = false;
    progress_.printed = Clock::now();
    Say("status: " + progress_.text);
  }

  // Every line goes out through here: a count held back comes first.
  void SayLine(const std::string& line) {
    if (progress_.pending) SayProgress();
    Say(line);
  }

  using Clock = std::chrono::steady_clock;
  struct Progress {
    std::string subject;  // of the last status printed; empty: not a progress
    Clock::time_point printed;
    std::string text;     // held back
    std::string last;     // the status last printed or held back
    bool pending = false;
  };

  Progress progress_;
  std::vector<int> forms_;
  std::map<int, std::vector<std::string>> memoLines_;
  std::string pending_;
  bool watching_ = false;
  bool inputEnded_ = false;
  bool closing_ = false;
  const TDialogRequest* dialog_ = nullptr;
  TModalResult answer_ = mrNone;
};

}  // namespace

std::unique_ptr<TFrontEnd> CreateConsoleFrontEnd() { return std::make_unique<ConsoleFrontEnd>(); }

}  // namespace vcl
