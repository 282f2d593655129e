#pragma once
// TStatusBar: a status line; this program uses only its simple panel, one
// text across the whole bar.

#include <string>

#include "platform/vcl/Controls.h"

namespace vcl {

class TStatusBar : public TWinControl {
public:
  explicit TStatusBar(TComponent* Owner) : TWinControl(Owner) {}

  bool SimplePanel() const { return simplePanel_; }
  void SetSimplePanel(bool value) { simplePanel_ = value; }
  const std::string& SimpleText() const { return simpleText_; }
  void SetSimpleText(const std::string& text) {
    if (text == simpleText_) {
      SetNotice("");
      return;
    }
    notice_.clear();
    simpleText_ = text;
    Changed(TChange::Caption);
  }

  // A notice that only a window shows, in the status's place, until the
  // status is set again: a box about to open over the window says behind
  // it what it is about. The console prints the box itself.
  void SetNotice(const std::string& text) {
    if (text == notice_) return;
    notice_ = text;
    Changed(TChange::Notice);
  }
  // What a window shows: the notice, if any, else the status.
  const std::string& ShownText() const { return notice_.empty() ? simpleText_ : notice_; }

  // A band behind the text that fills as a transfer goes on (percent, -1:
  // none), and a short note at the bar's right end. Only a window draws them.
  int Progress() const { return progress_; }
  void SetProgress(int percent) {
    if (percent == progress_) return;
    progress_ = percent;
    Changed(TChange::Progress);
  }
  const std::string& ProgressNote() const { return progressNote_; }
  // A window shows `brief` ("3/5 · TLS 1.3") in the note's place, when
  // given, and the note in full where the user asks for it.
  void SetProgressNote(const std::string& note, const std::string& brief = "") {
    if (note == progressNote_ && brief == briefNote_) return;
    progressNote_ = note;
    briefNote_ = brief;
    Changed(TChange::Progress);
  }
  const std::string& ShownNote() const { return briefNote_.empty() ? progressNote_ : briefNote_; }

private:
  bool simplePanel_ = false;
  std::string simpleText_, notice_;
  int progress_ = -1;
  std::string progressNote_, briefNote_;
};

}  // namespace vcl
