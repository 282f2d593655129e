// The toolkit widgets behind the form's labels, status bar, buttons, text boxes and lists.

#include "platform/vcl/WindowWidgets.h"

#include <algorithm>

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/Fl_Tooltip.H>
#include <FL/fl_utf8.h>

#include "platform/vcl/StatusFit.h"
#include "platform/vcl/WindowLook.h"

namespace vcl {

namespace {

// The band's colour: a pale blue that dark text stays readable on.
const Fl_Color kBandColor = fl_rgb_color(160, 200, 240);

bool IsEnter(int key) { return key == FL_Enter || key == FL_KP_Enter; }

// The dotted ring inside a widget's border that shows it has the focus.
void DrawFocusRing(Fl_Widget& widget) {
  if (Fl::focus() != &widget || !Fl::visible_focus()) return;
  const int x = widget.x() + Fl::box_dx(widget.box()), y = widget.y() + Fl::box_dy(widget.box());
  const int w = widget.w() - Fl::box_dw(widget.box()), h = widget.h() - Fl::box_dh(widget.box());
  fl_color(FL_FOREGROUND_COLOR);
  fl_line_style(FL_DOT);
  fl_rect(x, y, w, h);
  fl_line_style(0);
}

// Taking and losing the focus redraws the ring; the widget takes the focus.
int HandleFocus(Fl_Widget& widget, int event, int handled) {
  if (event != FL_FOCUS && event != FL_UNFOCUS) return handled;
  widget.redraw();
  return 1;
}

}  // namespace

int CaptionBox::Baseline() {
  int dx = 0, dy = 0, inkWidth = 0, inkHeight = 0;
  for (int size = labelsize(); size >= kSmallestSize; --size) {
    fl_font(labelfont(), size);
    fl_text_extents(label(), dx, dy, inkWidth, inkHeight);
    if (inkHeight <= h()) break;
  }
  return y() + (h() - inkHeight) / 2 - dy;
}

void CaptionBox::draw() {
  draw_box();
  if (!label() || !*label()) return;
  const int baseline = Baseline();
  fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
  fl_draw(label(), x(), baseline);
}

namespace {

// The text split where it changes between CJK and other characters.
template <class Run>
void ForEachRun(const std::string& text, Run run) {
  size_t start = 0;
  bool startCjk = false;
  for (size_t at = 0; at < text.size();) {
    const int length = fl_utf8len1(text[at]);  // -1 for a stray byte, taken alone
    const size_t next = std::min(text.size(), at + (length > 0 ? length : 1));
    const bool cjk = HasCjk(text.substr(at, next - at));
    if (at > start && cjk != startCjk) {
      run(text.substr(start, at - start), startCjk);
      start = at;
    }
    if (at == start) startCjk = cjk;
    at = next;
  }
  if (start < text.size()) run(text.substr(start), startCjk);
}

// A tooltip's text is drawn with symbols: "@@" stands for "@".
std::string WithoutSymbols(const std::string& text) {
  std::string plain;
  for (char c : text) {
    plain += c;
    if (c == '@') plain += '@';
  }
  return plain;
}

}  // namespace

double MixedFaces::Width(const std::string& text) const {
  double width = 0;
  ForEachRun(text, [&](const std::string& run, bool cjkRun) {
    fl_font(cjkRun ? cjk : latin, size);
    width += fl_width(run.c_str(), static_cast<int>(run.size()));
  });
  return width;
}

void MixedFaces::Draw(const std::string& text, int x, int baseline) const {
  double at = x;
  ForEachRun(text, [&](const std::string& run, bool cjkRun) {
    fl_font(cjkRun ? cjk : latin, size);
    fl_draw(run.c_str(), static_cast<int>(run.size()), static_cast<int>(at + 0.5), baseline);
    at += fl_width(run.c_str(), static_cast<int>(run.size()));
  });
}

void StatusBox::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  UpdateTooltip();
  redraw();
}

void StatusBox::SetProgress(int percent, const std::string& note, const std::string& fullNote) {
  if (percent == percent_ && note == note_ && fullNote == fullNote_) return;
  percent_ = percent;
  note_ = note;
  fullNote_ = fullNote;
  UpdateTooltip();
  redraw();
}

void StatusBox::SetFaces(const MixedFaces& faces) {
  faces_ = faces;
  UpdateTooltip();
  redraw();
}

void StatusBox::UpdateTooltip() {
  // The toolkit's tooltip keeps the text it was given while the pointer
  // rests on the bar: that text stays until the pointer leaves.
  if (Fl_Tooltip::current() == this) return;
  const std::string whole = text_ + (fullNote_.empty() ? "" : "\n" + fullNote_);
  copy_tooltip(whole.empty() ? nullptr : WithoutSymbols(whole).c_str());
  // The status bar's is the program's only tooltip: it takes the face that
  // draws its text.
  Fl_Tooltip::font(HasCjk(whole) ? faces_.cjk : faces_.latin);
  Fl_Tooltip::size(faces_.size);
}

void StatusBox::draw() {
  draw_box();
  const int x0 = x() + Fl::box_dx(box()), y0 = y() + Fl::box_dy(box());
  const int w0 = w() - Fl::box_dw(box()), h0 = h() - Fl::box_dh(box());
  if (percent_ > 0) {
    fl_color(kBandColor);
    fl_rectf(x0, y0, w0 * percent_ / 100, h0);
  }
  fl_push_clip(x0, y0, w0, h0);
  fl_font(labelfont(), labelsize());
  const int baseline = heading_ && heading_->label() && *heading_->label()
                           ? heading_->Baseline()
                           : y0 + (h0 + fl_height()) / 2 - fl_descent();
  fl_color(labelcolor());
  constexpr int kPadding = 4;
  int noteWidth = 0;
  if (!note_.empty()) {
    noteWidth = static_cast<int>(faces_.Width(note_)) + 2 * kPadding;
    faces_.Draw(note_, x0 + w0 - noteWidth + kPadding, baseline);
  }
  // The text as it is (no symbols, no shortcut marks), as much as fits
  // before the note.
  const std::string shown = FittedStatus(text_, w0 - noteWidth - 2 * kPadding,
                                         [this](const std::string& text) { return faces_.Width(text); });
  faces_.Draw(shown, x0 + kPadding, baseline);
  fl_pop_clip();
}

std::vector<std::string> TextBlock::Lines(std::string_view text, int maxWidth) {
  std::vector<std::string> lines;
  for (;;) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    while (fl_width(line.data(), static_cast<int>(line.size())) > maxWidth) {
      // The longest head that fits and ends at a blank; else the first word.
      size_t cut = std::string_view::npos;
      for (size_t blank = line.find(' '); blank != std::string_view::npos; blank = line.find(' ', blank + 1)) {
        if (cut != std::string_view::npos && fl_width(line.data(), static_cast<int>(blank)) > maxWidth) break;
        cut = blank;
      }
      if (cut == std::string_view::npos) break;
      lines.emplace_back(line.substr(0, cut));
      line.remove_prefix(cut + 1);
    }
    lines.emplace_back(line);
    if (end == text.size()) return lines;
    text.remove_prefix(end + 1);
  }
}

void TextBlock::draw() {
  draw_box();
  if (!label()) return;
  fl_font(labelfont(), labelsize());
  fl_color(labelcolor());
  const std::vector<std::string> lines = Lines(label(), w() - 2 * kInset);
  const int height = fl_height();
  int baseline = y() + (h() - static_cast<int>(lines.size()) * height) / 2 + height - fl_descent();
  // The plain text call: it reads no symbols and no shortcut marks.
  for (const std::string& line : lines) {
    fl_draw(line.c_str(), static_cast<int>(line.size()), x() + kInset, baseline);
    baseline += height;
  }
}

int PushButton::handle(int event) {
  if (event == FL_KEYBOARD && Fl::focus() == this && IsEnter(Fl::event_key())) {
    simulate_key_action();
    set_changed();
    do_callback();
    return 1;
  }
  return Fl_Button::handle(event);
}

void PushButton::MakeDefault() { shortcut(FL_Enter); }

void TextBox::draw() {
  Fl_Text_Display::draw();
  DrawFocusRing(*this);
}

int TextBox::handle(int event) { return HandleFocus(*this, event, Fl_Text_Display::handle(event)); }

void ListBox::draw() {
  Fl_Hold_Browser::draw();
  DrawFocusRing(*this);
}

int ListBox::handle(int event) { return HandleFocus(*this, event, Fl_Hold_Browser::handle(event)); }

}  // namespace vcl
