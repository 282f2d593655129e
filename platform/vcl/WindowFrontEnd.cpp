// The window front end: each form is a real window (FLTK on X11) with its
// controls at the form's pixel positions. The toolkit is pumped by the
// waiting core; what the user does is queued for the message loop.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "platform/vcl/Application.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/FileCtrl.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/FrontEnd.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/VisibleText.h"
#include "platform/vcl/WindowDialog.h"
#include "platform/vcl/WindowLook.h"
#include "platform/vcl/WindowWidgets.h"
#include "platform/win/Wait.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/x.H>

namespace vcl {

namespace {

// The connection opened to see whether a display is there; the window front
// end takes it over. Closing it would let a server without other clients
// reset and refuse the next connection for a moment.
::Display* probedDisplay = nullptr;

::Display* OpenDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  return XOpenDisplay(name);
}

}  // namespace

bool DisplayAvailable() {
  if (!probedDisplay) probedDisplay = OpenDisplay();
  return probedDisplay != nullptr;
}

namespace {

// What stands for one control in its window. Buffers and images belong to
// the view; the widget belongs to the window.
struct ControlView {
  Fl_Widget* widget = nullptr;
  std::unique_ptr<Fl_Text_Buffer> text;
  std::vector<unsigned char> pixels;
  std::unique_ptr<Fl_RGB_Image> image;
};

struct FormView {
  std::map<int, ControlView> controls;  // declared first: freed after the window
  std::unique_ptr<Fl_Double_Window> window;
};

void QueueClick(Fl_Widget*, void* data) {
  const int id = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
  QueueUserAction([id] {
    if (TControl* control = TControl::FindById(id)) control->Click();
  });
}

void QueueClose(Fl_Widget*, void* data) {
  // The toolkit closes a window on Escape; a form does not.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  const int id = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
  QueueUserAction([id] {
    if (auto* form = dynamic_cast<TForm*>(TControl::FindById(id))) form->Close();
  });
}

// The toolkit moves the focus in the order widgets were made: controls
// with a tab order come first, in that order.
std::vector<TControl*> InTabOrder(const TForm& form) {
  std::vector<TControl*> controls;
  for (int i = 0; i < form.ControlCount(); ++i) controls.push_back(form.Controls(i));
  std::stable_sort(controls.begin(), controls.end(), [](TControl* a, TControl* b) {
    const unsigned orderA = static_cast<unsigned>(a->TabOrder()), orderB = static_cast<unsigned>(b->TabOrder());
    return orderA < orderB;  // -1 (no tab stop) sorts last
  });
  return controls;
}

// The label that heads a status bar: on its row, to its left, the nearest.
const TControl* HeadingOf(const TForm& form, const TControl& bar) {
  const TControl* heading = nullptr;
  for (int i = 0; i < form.ControlCount(); ++i) {
    const TControl* label = form.Controls(i);
    if (!dynamic_cast<const TLabel*>(label)) continue;
    const bool sameRow = label->Top() < bar.Top() + bar.Height() && label->Top() + label->Height() > bar.Top();
    if (sameRow && label->Left() + label->Width() <= bar.Left() && (!heading || label->Left() > heading->Left()))
      heading = label;
  }
  return heading;
}

void* IdData(const TControl& control) {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(control.Id()));
}

class WindowFrontEnd : public TFrontEnd, private win::FrontEndHook {
public:
  WindowFrontEnd() {
    ::Display* display = probedDisplay ? probedDisplay : OpenDisplay();
    probedDisplay = nullptr;
    if (!display) throw Exception("Cannot open the display \"" + DisplayName() + "\"");
    fl_open_display(display);
    win::SetFrontEndHook(this);
  }

  ~WindowFrontEnd() override {
    forms_.clear();
    Fl::flush();
    win::SetFrontEndHook(nullptr);
  }

  void ShowForm(TForm& form) override {
    FormView& view = forms_[form.Id()];
    view.window = std::make_unique<Fl_Double_Window>(form.ClientWidth(), form.ClientHeight());
    Fl_Double_Window& window = *view.window;
    NameWindow(window, form.Caption());
    window.color(FltkColorFor(form.Color()));
    window.callback(QueueClose, IdData(form));
    for (TControl* each : InTabOrder(form)) {
      TControl& control = *each;
      ControlView& controlView = view.controls[control.Id()];
      controlView.widget = MakeWidget(control);
      for (TChange change : {TChange::Caption, TChange::Font, TChange::Color, TChange::Lines,
                             TChange::Items, TChange::Checked, TChange::Picture,
                             TChange::Visible, TChange::Enabled, TChange::Progress})
        Apply(control, controlView, change);
    }
    window.end();
    for (auto& [id, controlView] : view.controls) {
      auto* bar = dynamic_cast<StatusBox*>(controlView.widget);
      const TControl* heading = bar ? HeadingOf(form, *TControl::FindById(id)) : nullptr;
      if (heading) bar->SetHeading(static_cast<CaptionBox*>(view.controls.at(heading->Id()).widget));
    }
    if (form.BorderStyle() == bsDialog || form.BorderStyle() == bsSingle)
      window.size_range(form.ClientWidth(), form.ClientHeight(), form.ClientWidth(), form.ClientHeight());
    if (form.Position() == poScreenCenter)
      window.position((Fl::w() - form.ClientWidth()) / 2, (Fl::h() - form.ClientHeight()) / 2);
    else
      window.position(form.Left(), form.Top());
    window.show();
    // As on the form's own platform, the form's active control has the
    // focus from the start, or else the first control in the tab order.
    const auto active = form.ActiveControl() ? view.controls.find(form.ActiveControl()->Id()) : view.controls.end();
    if (active == view.controls.end() || !active->second.widget->take_focus())
      for (int i = 0; i < window.children(); ++i)
        if (window.child(i)->take_focus()) break;
    Fl::flush();
  }

  void HideForm(TForm& form) override {
    forms_.erase(form.Id());
    Fl::flush();
  }

  void Changed(TControl& control, TChange change) override {
    TForm* form = control.ParentForm();
    if (!form) return;
    auto formView = forms_.find(form->Id());
    if (formView == forms_.end()) return;
    if (&control == form) {
      if (change == TChange::Caption) NameWindow(*formView->second.window, form->Caption());
      if (change == TChange::Repaint) formView->second.window->redraw();
      return;
    }
    auto controlView = formView->second.controls.find(control.Id());
    if (controlView == formView->second.controls.end()) return;
    Apply(control, controlView->second, change);
  }

  TModalResult ShowDialog(const TDialogRequest& request) override {
    // What changed before the dialog (a notice behind it) is drawn before it opens.
    Fl::flush();
    return RunWindowDialog(request);
  }

private:
  static std::string DisplayName() {
    const char* name = std::getenv("DISPLAY");
    return name ? name : "";
  }

  // A blocking pause comes next: what changed is drawn now, and the server
  // has drawn it before the pause begins.
  void DrawNow() override {
    Fl::flush();
    XSync(fl_display, False);
  }

  // The toolkit's descriptor joins the wait.
  void Descriptors(std::vector<int>& fds) override { fds.push_back(ConnectionNumber(fl_display)); }

  int ProcessPending() override {
    // While the program is busy (a transfer changes the status bar with every
    // block), what changed is drawn at most every DrawInterval, so that the
    // display server's work stays small beside the transfer. Input is
    // handled at once.
    const auto now = std::chrono::steady_clock::now();
    const bool drawing = Fl::damage() != 0;
    if (drawing && now < nextDraw_ && !InputWaiting())
      return static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(nextDraw_ - now).count());
    // Events read while flushing wait in the queue, not on the descriptor.
    for (int pass = 0; pass < 8; ++pass) {
      Fl::check();
      if (XEventsQueued(fl_display, QueuedAlready) == 0) break;
    }
    if (drawing) nextDraw_ = now + DrawInterval;
    return -1;
  }

  static bool InputWaiting() {
    if (XEventsQueued(fl_display, QueuedAlready) > 0) return true;
    pollfd display{ConnectionNumber(fl_display), POLLIN, 0};
    return ::poll(&display, 1, 0) > 0;
  }

  static constexpr auto DrawInterval = std::chrono::milliseconds(40);
  std::chrono::steady_clock::time_point nextDraw_{};

  static Fl_Widget* MakeWidget(TControl& control) {
    const int x = control.Left(), y = control.Top(), w = control.Width(), h = control.Height();
    Fl_Widget* widget = nullptr;
    if (dynamic_cast<TMemo*>(&control)) {
      widget = new TextBox(x, y, w, h);
    } else if (dynamic_cast<TFileListBox*>(&control)) {
      widget = new ListBox(x, y, w, h);
    } else if (dynamic_cast<TStatusBar*>(&control)) {
      widget = new StatusBox(x, y, w, h);
    } else if (dynamic_cast<TCheckBox*>(&control)) {
      widget = new Fl_Check_Button(x, y, w, h);
      widget->callback(QueueClick, IdData(control));
    } else if (dynamic_cast<TButton*>(&control)) {
      widget = new PushButton(x, y, w, h);
      widget->callback(QueueClick, IdData(control));
    } else if (dynamic_cast<TImage*>(&control)) {
      widget = new Fl_Box(FL_NO_BOX, x, y, w, h, nullptr);
    } else {  // labels
      widget = new CaptionBox(x, y, w, h);
    }
    return widget;
  }

  // A text as drawn: a control character shows as a code, never as nothing.
  static std::string Visible(const std::string& text) { return VisibleText(text, TBackslash::Kept); }

  // The text a control shows; its font is chosen to draw it.
  static std::string ShownText(TControl& control) {
    std::string text;
    if (auto* status = dynamic_cast<TStatusBar*>(&control)) return Visible(status->ShownText());
    if (auto* memo = dynamic_cast<TMemo*>(&control))
      for (const std::string& line : memo->Lines().Items()) text += Visible(line) + "\n";
    else if (auto* list = dynamic_cast<TFileListBox*>(&control))
      for (const std::string& name : list->Items().Items()) text += Visible(name) + "\n";
    else
      text = Visible(control.Caption());
    return text;
  }

  static void Apply(TControl& control, ControlView& view, TChange change) {
    Fl_Widget& widget = *view.widget;
    switch (change) {
      case TChange::Caption:
      case TChange::Notice:
        if (auto* status = dynamic_cast<TStatusBar*>(&control))
          static_cast<StatusBox&>(widget).SetText(Visible(status->ShownText()));
        else if (control.Caption().empty())
          widget.label(nullptr);  // an empty text would still take a line's height beside a glyph
        else if (!dynamic_cast<TMemo*>(&control) && !dynamic_cast<TFileListBox*>(&control))
          widget.copy_label(Visible(control.Caption()).c_str());
        Apply(control, view, TChange::Font);
        break;
      case TChange::Font: {
        const TFltkFont font = FltkFontFor(control.Font(), ShownText(control));
        widget.labelfont(font.face);
        widget.labelsize(font.size);
        widget.labelcolor(FltkColorFor(control.Font().Color()));
        if (auto* bar = dynamic_cast<StatusBox*>(&widget))
          bar->SetFaces({FltkFontIn(control.Font(), false).face, FltkFontIn(control.Font(), true).face, font.size});
        if (auto* display = dynamic_cast<Fl_Text_Display*>(&widget)) {
          display->textfont(font.face);
          display->textsize(font.size);
          display->textcolor(FltkColorFor(control.Font().Color()));
        } else if (auto* browser = dynamic_cast<Fl_Browser*>(&widget)) {
          browser->textfont(font.face);
          browser->textsize(font.size);
          browser->textcolor(FltkColorFor(control.Font().Color()));
        }
        break;
      }
      case TChange::Color:
        if (dynamic_cast<Fl_Text_Display*>(&widget) || dynamic_cast<Fl_Browser*>(&widget))
          widget.color(FltkColorFor(control.Color()));
        break;
      case TChange::Lines:
        if (auto* memo = dynamic_cast<TMemo*>(&control)) ShowLines(*memo, view);
        Apply(control, view, TChange::Font);
        break;
      case TChange::Items:
        if (auto* list = dynamic_cast<TFileListBox*>(&control)) {
          auto& browser = static_cast<Fl_Browser&>(widget);
          browser.clear();
          for (const std::string& name : list->Items().Items()) browser.add(Visible(name).c_str());
        }
        Apply(control, view, TChange::Font);
        break;
      case TChange::Checked:
        if (auto* check = dynamic_cast<TCheckBox*>(&control))
          static_cast<Fl_Button&>(widget).value(check->Checked() ? 1 : 0);
        break;
      case TChange::Picture: {
        const TBitmap* bitmap = nullptr;
        if (auto* button = dynamic_cast<TBitBtn*>(&control)) bitmap = &button->Glyph();
        if (auto* image = dynamic_cast<TImage*>(&control)) bitmap = &image->Picture();
        if (!bitmap) break;
        view.image = ImageOf(*bitmap, view.pixels);
        widget.image(view.image.get());
        break;
      }
      case TChange::Visible:
        if (control.Visible()) widget.show(); else widget.hide();
        break;
      case TChange::Enabled:
        if (control.Enabled()) widget.activate(); else widget.deactivate();
        break;
      case TChange::Bounds:
        widget.resize(control.Left(), control.Top(), control.Width(), control.Height());
        break;
      case TChange::Progress:
        if (auto* status = dynamic_cast<TStatusBar*>(&control))
          static_cast<StatusBox&>(widget).SetProgress(status->Progress(), Visible(status->ShownNote()),
                                                      Visible(status->ProgressNote()));
        break;
      case TChange::Repaint:
        break;
    }
    widget.redraw();
  }

  static void ShowLines(TMemo& memo, ControlView& view) {
    auto& display = static_cast<Fl_Text_Display&>(*view.widget);
    if (!view.text) {
      view.text = std::make_unique<Fl_Text_Buffer>();
      display.buffer(view.text.get());
    }
    std::string text;
    for (const std::string& line : memo.Lines().Items()) {
      if (!text.empty()) text += '\n';
      text += Visible(line);
    }
    view.text->text(text.c_str());
    if (memo.WordWrap()) display.wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
    else display.wrap_mode(Fl_Text_Display::WRAP_NONE, 0);
    // The newest line stays in sight.
    display.insert_position(view.text->length());
    display.show_insert_position();
  }

  std::map<int, FormView> forms_;
};

}  // namespace

std::unique_ptr<TFrontEnd> CreateWindowFrontEnd() { return std::make_unique<WindowFrontEnd>(); }

}  // namespace vcl
