// The program's status bar drawn by the test, with the program's widgets.
#include "tests/support/app/StatusBarImage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/x.H>

#include "platform/vcl/Graphics.h"
#include "platform/vcl/StatusFit.h"
#include "platform/vcl/WindowLook.h"
#include "platform/vcl/WindowWidgets.h"

// The font libraries keep their caches for the life of the process that
// draws (here the test's, as in the program).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libXft.so\n"; }

namespace apptest {

namespace {

using namespace std::chrono_literals;

// The toolkit draws on one display for the life of the test process.
bool OpenToolkit(const std::string& display) {
  static std::string opened;
  if (!opened.empty()) return opened == display;
  ::Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  fl_open_display(connection);
  opened = display;
  return true;
}

}  // namespace

std::optional<kvn7test::Screenshot> DrawStatusBar(const std::string& display, const StatusBarLook& look) {
  if (!OpenToolkit(display)) return std::nullopt;
  // The program's window: its status bar, and Label1 (12 pixels) heading it.
  const vcl::TFont barFont;
  vcl::TFont labelFont;
  labelFont.SetHeight(-12);
  const std::string heading = look.chinese ? "工作状态:" : "Status:";
  Fl_Double_Window window(0, 0, kDrawnBarBox.Right(), kDrawnBarBox.height, "status bar check");
  auto* label = new vcl::CaptionBox(16, 4, 73, 13);
  label->copy_label(heading.c_str());
  label->labelfont(vcl::FltkFontFor(labelFont, heading).face);
  label->labelsize(vcl::FltkFontFor(labelFont, heading).size);
  auto* bar = new vcl::StatusBox(kDrawnBarBox.left, kDrawnBarBox.top, kDrawnBarBox.width, kDrawnBarBox.height);
  const vcl::TFltkFont textFont = vcl::FltkFontFor(barFont, look.text);
  bar->labelfont(textFont.face);
  bar->labelsize(textFont.size);
  const vcl::MixedFaces faces{vcl::FltkFontIn(barFont, false).face, vcl::FltkFontIn(barFont, true).face,
                              textFont.size};
  bar->SetFaces(faces);
  bar->SetHeading(label);
  bar->SetText(look.text);
  bar->SetProgress(look.percent, look.note, look.note);
  window.end();
  window.show();
  for (int i = 0; i < 20; ++i) {
    Fl::check();
    std::this_thread::sleep_for(20ms);
  }
  Fl::flush();
  XSync(fl_display, False);
  // The room the text has beside the note, as the bar measures it.
  const int noteWidth = look.note.empty() ? 0 : static_cast<int>(faces.Width(look.note)) + 8;
  const double room = kDrawnBarBox.width - 2 - noteWidth - 8;
  EXPECT_EQ(vcl::FittedStatus(look.text, room, [&](const std::string& t) { return faces.Width(t); }), look.text)
      << "the expected text does not fit the bar whole";
  auto shot = kvn7test::Screenshot::OfWindow(display, std::to_string(fl_xid(&window)));
  window.hide();
  Fl::flush();
  return shot;
}

std::optional<kvn7test::Screenshot> DrawBoxText(const std::string& display, const std::string& text) {
  if (!OpenToolkit(display)) return std::nullopt;
  // As the dialog lays its text out: its width, and 8 pixels more.
  const vcl::TFltkFont font = vcl::FltkFontFor(vcl::TFont(), text);
  fl_font(font.face, font.size);
  const int width = static_cast<int>(fl_width(text.c_str())) + 8;
  Fl_Double_Window window(0, 0, width, 32, "box text check");
  auto* block = new vcl::TextBlock(FL_NO_BOX, 0, 0, width, 32);
  block->copy_label(text.c_str());
  block->labelfont(font.face);
  block->labelsize(font.size);
  window.end();
  window.show();
  for (int i = 0; i < 20; ++i) {
    Fl::check();
    std::this_thread::sleep_for(20ms);
  }
  Fl::flush();
  XSync(fl_display, False);
  auto shot = kvn7test::Screenshot::OfWindow(display, std::to_string(fl_xid(&window)));
  window.hide();
  Fl::flush();
  return shot;
}

bool BoxShowsText(const kvn7test::Screenshot& box, const kvn7test::Screenshot& drawn) {
  // Below the box's title strip and margin, right of its icon.
  constexpr int kTextLeft = 16 + 32 + 12, kTextTop = 22 + 16;
  const kvn7test::Rect area{kTextLeft, kTextTop, drawn.Width(), drawn.Height()};
  return box.Crop(area) == drawn.Crop({0, 0, drawn.Width(), drawn.Height()});
}

bool ShowsStatus(const kvn7test::Screenshot& window, const kvn7test::Screenshot& drawn) {
  return window.Crop(kStatusBarBox) == drawn.Crop(kDrawnBarBox);
}

}  // namespace apptest
