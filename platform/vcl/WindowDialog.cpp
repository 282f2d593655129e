#include "platform/vcl/WindowDialog.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/vcl/Application.h"
#include "platform/vcl/FrontEnd.h"
#include "platform/vcl/WindowLook.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>

namespace vcl {

namespace {

constexpr int kMargin = 16, kButtonWidth = 80, kButtonHeight = 25, kGap = 8, kMaxTextWidth = 420;

struct DialogState {
  TModalResult result = mrNone;
  bool answered = false;
};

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

}  // namespace

TModalResult RunWindowDialog(const TDialogRequest& request) {
  TFont look;
  const TFltkFont font = FltkFontFor(look);
  fl_font(font.face, font.size);
  int textWidth = kMaxTextWidth, textHeight = 0;
  fl_measure(request.Text.c_str(), textWidth, textHeight);
  const int buttons = static_cast<int>(request.Choices.size());
  const int buttonsWidth = buttons * kButtonWidth + (buttons - 1) * kGap;
  textWidth += 8;  // room for the toolkit's rounding: measured text must not wrap again
  const int width = std::max(textWidth, buttonsWidth) + 2 * kMargin;
  const int height = kMargin + textHeight + kMargin + kButtonHeight + kMargin;

  DialogState state;
  ChoiceBinding cancel{&state, request.CancelResult};
  std::vector<ChoiceBinding> bindings;
  bindings.reserve(request.Choices.size());

  Fl_Double_Window window((Fl::w() - width) / 2, (Fl::h() - height) / 2, width, height);
  window.copy_label(request.Caption.c_str());
  auto* text = new Fl_Box(FL_NO_BOX, kMargin, kMargin, textWidth, textHeight, nullptr);
  text->copy_label(request.Text.c_str());
  text->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  text->labelfont(font.face);
  text->labelsize(font.size);
  int x = (width - buttonsWidth) / 2;
  const int y = height - kMargin - kButtonHeight;
  for (const TDialogChoice& choice : request.Choices) {
    bindings.push_back({&state, choice.Result});
    // The first button is the default one: Enter presses it.
    Fl_Button* button = bindings.size() == 1 ? new Fl_Return_Button(x, y, kButtonWidth, kButtonHeight)
                                             : new Fl_Button(x, y, kButtonWidth, kButtonHeight);
    button->copy_label(choice.Caption.c_str());
    button->labelfont(font.face);
    button->labelsize(font.size);
    button->callback(Choose, &bindings.back());
    x += kButtonWidth + kGap;
  }
  window.end();
  window.callback(Choose, &cancel);  // closing the dialog
  window.set_modal();
  window.show();

  while (!state.answered && !Application->Terminated()) Application->HandleMessage();
  window.hide();
  Fl::flush();
  return state.answered ? state.result : request.CancelResult;
}

}  // namespace vcl
