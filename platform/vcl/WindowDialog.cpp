// The window front end's modal dialog: its layout, frame and buttons.
#include "platform/vcl/WindowDialog.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/vcl/Application.h"
#include "platform/vcl/FrontEnd.h"
#include "platform/vcl/VisibleText.h"
#include "platform/vcl/WindowLook.h"
#include "platform/vcl/WindowWidgets.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

namespace vcl {

namespace {

constexpr int kMargin = 16, kButtonWidth = 80, kButtonHeight = 25, kGap = 8, kMaxTextWidth = 420;
constexpr int kIconSize = 32, kIconGap = 12;
// A window manager's title bar shows the caption beside its own icon and
// buttons, with room around each.
constexpr int kTitleBarButtons = 150;
// Without a window manager the dialog draws its own title strip.
constexpr int kTitleStripHeight = 22, kTitleStripPadding = 8;

struct DialogState {
  TModalResult result = mrNone;
  bool answered = false;
  bool iconified = false;
};

// A modal dialog's window. A window manager that offers to minimize every
// dialog whatever its hints ask (openbox) takes the program's window along
// with it; with no panel to restore them from, nothing of the program would
// be left on screen. So a dialog is not minimized on its own: once the
// manager has done it, the dialog and the program's windows are shown again.
class DialogWindow : public Fl_Double_Window {
public:
  DialogWindow(int x, int y, int w, int h, DialogState& state) : Fl_Double_Window(x, y, w, h), state_(state) {}

  int handle(int event) override {
    // The toolkit hears of a window unmapped while it is still shown: the
    // manager has minimized it.
    if (event == FL_HIDE && shown() && !closing_) {
      state_.iconified = true;
      QueueUserAction([] {});
    }
    return Fl_Double_Window::handle(event);
  }
  void Close() {
    closing_ = true;
    hide();
  }

private:
  DialogState& state_;
  bool closing_ = false;
};

// Shows again every window of the program that its window manager has
// minimized.
void RestoreWindows() {
  for (Fl_Window* window = Fl::first_window(); window; window = Fl::next_window(window))
    if (!window->visible()) window->show();
}

struct ChoiceBinding {
  DialogState* state;
  TModalResult result;
};

// The toolkit calls these inside the wait: they note the answer and wake the
// nested loop with an empty action.
void Choose(Fl_Widget*, void* data) {
  auto* binding = static_cast<ChoiceBinding*>(data);
  binding->state->result = binding->result;
  binding->state->answered = true;
  QueueUserAction([] {});
}

// A dialog offers moving and closing only: a window manager shows neither
// minimize nor maximize (the hints of the motif window manager, which most
// window managers read).
void FixedDialogHints(Fl_Window& window) {
  constexpr long kFunctionsAndDecorations = 1 | 2, kMoveAndClose = 4 | 32, kBorderTitleAndMenu = 2 | 8 | 16;
  long hints[5] = {kFunctionsAndDecorations, kMoveAndClose, kBorderTitleAndMenu, 0, 0};
  const Atom atom = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(fl_display, fl_xid(&window), atom, atom, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
}

// A window manager announces itself on the root window.
bool WindowManagerRunning() {
  const Atom check = XInternAtom(fl_display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(fl_display, RootWindow(fl_display, fl_screen), check, 0, 1, False,
                                        XA_WINDOW, &type, &format, &count, &after, &data);
  if (data) XFree(data);
  return status == Success && count == 1;
}

// The text as it is shown: CR LF and CR break lines like LF; breaks at the
// end are dropped; control characters within a line are shown as codes.
std::string ShownText(const std::string& text) {
  std::string shown, line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      line += text[i];
      continue;
    }
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    shown += VisibleText(line, TBackslash::Kept) + '\n';
    line.clear();
  }
  shown += VisibleText(line, TBackslash::Kept);
  shown.erase(shown.find_last_not_of('\n') + 1);
  return shown;
}

// The icon a caller asks for by the dialog's type.
class DialogIcon : public Fl_Widget {
public:
  DialogIcon(int x, int y, TMsgDlgType type) : Fl_Widget(x, y, kIconSize, kIconSize), type_(type) {}

  void draw() override {
    const int cx = x() + kIconSize / 2;
    const char* mark = "";
    if (type_ == mtWarning) {
      fl_color(fl_rgb_color(240, 190, 0));
      fl_polygon(cx, y() + 1, x() + kIconSize - 1, y() + kIconSize - 2, x() + 1, y() + kIconSize - 2);
      fl_color(FL_BLACK);
      fl_loop(cx, y() + 1, x() + kIconSize - 1, y() + kIconSize - 2, x() + 1, y() + kIconSize - 2);
      mark = "!";
    } else {
      fl_color(type_ == mtError ? fl_rgb_color(200, 30, 30) : fl_rgb_color(30, 90, 200));
      fl_pie(x(), y(), kIconSize, kIconSize, 0, 360);
      mark = type_ == mtError ? "X" : type_ == mtInformation ? "i" : "?";
    }
    TFont look;
    look.SetStyle(fsBold);
    const TFltkFont font = FltkFontFor(look, mark);
    fl_font(font.face, 20);
    fl_color(type_ == mtWarning ? FL_BLACK : FL_WHITE);
    fl_draw(mark, x(), y() + (type_ == mtWarning ? 6 : 0), kIconSize, kIconSize, FL_ALIGN_CENTER);
  }

private:
  TMsgDlgType type_;
};

bool HasIcon(TMsgDlgType type) { return type != mtCustom; }

int TextWidth(const std::string& text, const TFltkFont& font) {
  fl_font(font.face, font.size);
  return static_cast<int>(fl_width(text.c_str()));
}

}  // namespace

TModalResult RunWindowDialog(const TDialogRequest& request) {
  TFont look;
  const std::string shown = ShownText(request.Text);
  const TFltkFont font = FltkFontFor(look, shown);
  fl_font(font.face, font.size);
  int textWidth = 0, textHeight = 0;
  if (!shown.empty()) {
    const std::vector<std::string> lines = TextBlock::Lines(shown, kMaxTextWidth);
    for (const std::string& line : lines)
      textWidth = std::max(textWidth, static_cast<int>(fl_width(line.c_str(), static_cast<int>(line.size()))));
    textHeight = static_cast<int>(lines.size()) * fl_height();
  }
  textWidth += 8;  // the block's insets and the toolkit's rounding: measured text must not wrap again

  const bool managed = WindowManagerRunning();
  TFont captionLook;
  captionLook.SetStyle(fsBold);
  const std::string caption = VisibleText(request.Caption, TBackslash::Kept);
  const TFltkFont captionFont = FltkFontFor(captionLook, caption);
  const int captionWidth = TextWidth(caption, captionFont) +
                           (managed ? kTitleBarButtons : 2 * kTitleStripPadding);

  const int buttons = static_cast<int>(request.Choices.size());
  const int buttonsWidth = buttons * kButtonWidth + (buttons - 1) * kGap;
  const int top = managed ? 0 : kTitleStripHeight;
  const int textLeft = kMargin + (HasIcon(request.Type) ? kIconSize + kIconGap : 0);
  const int bodyHeight = std::max(textHeight, HasIcon(request.Type) ? kIconSize : 0);
  const int width = std::max({textLeft + textWidth + kMargin, buttonsWidth + 2 * kMargin, captionWidth});
  const int height = top + kMargin + bodyHeight + kMargin + kButtonHeight + kMargin;

  DialogState state;
  ChoiceBinding cancel{&state, request.CancelResult};
  std::vector<ChoiceBinding> bindings;
  bindings.reserve(request.Choices.size());

  DialogWindow window((Fl::w() - width) / 2, (Fl::h() - height) / 2, width, height, state);
  NameWindow(window, request.Caption);
  if (!managed) {
    // Nothing else frames the dialog: a border and a title strip set it off
    // from the window under it.
    window.box(FL_BORDER_BOX);
    auto* strip = new TextBlock(FL_FLAT_BOX, 1, 1, width - 2, kTitleStripHeight - 1);
    strip->color(fl_rgb_color(0, 0, 128));
    strip->copy_label(caption.c_str());
    strip->labelcolor(FL_WHITE);
    strip->labelfont(captionFont.face);
    strip->labelsize(captionFont.size);
  }
  if (HasIcon(request.Type)) new DialogIcon(kMargin, top + kMargin, request.Type);
  auto* text = new TextBlock(FL_NO_BOX, textLeft, top + kMargin, textWidth, bodyHeight);
  text->copy_label(shown.c_str());
  text->labelfont(font.face);
  text->labelsize(font.size);
  PushButton* defaultButton = nullptr;
  int x = (width - buttonsWidth) / 2;
  const int y = height - kMargin - kButtonHeight;
  for (const TDialogChoice& choice : request.Choices) {
    bindings.push_back({&state, choice.Result});
    auto* button = new PushButton(x, y, kButtonWidth, kButtonHeight);
    // The default button (the first unless the request names one): Enter
    // presses it, and it has the focus at first.
    const bool isDefault = request.Default == mrNone ? bindings.size() == 1 : choice.Result == request.Default;
    if (isDefault) {
      button->MakeDefault();
      defaultButton = button;
    }
    const TFltkFont buttonFont = FltkFontFor(look, choice.Caption);
    button->copy_label(choice.Caption.c_str());
    button->labelfont(buttonFont.face);
    button->labelsize(buttonFont.size);
    button->callback(Choose, &bindings.back());
    x += kButtonWidth + kGap;
  }
  window.end();
  window.callback(Choose, &cancel);  // closing the dialog
  // A dialog of fixed size: the window manager offers no resizing and no
  // maximizing; being modal, it belongs to the program's window.
  window.size_range(width, height, width, height);
  window.set_modal();
  window.show();
  FixedDialogHints(window);
  if (defaultButton) defaultButton->take_focus();

  while (!state.answered && !Application->Terminated()) {
    Application->HandleMessage();
    if (std::exchange(state.iconified, false)) RestoreWindows();
  }
  window.Close();
  Fl::flush();
  return state.answered ? state.result : request.CancelResult;
}

}  // namespace vcl
