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
    if (text == simpleText_) return;
    simpleText_ = text;
    Changed(TChange::Caption);
  }

private:
  bool simplePanel_ = false;
  std::string simpleText_;
};

}  // namespace vcl
