// The status bar as the program's window draws it, drawn by the test with
// the program's own widgets and faces on the same display: the program's
// bar must show it pixel for pixel.
#pragma once

#include <optional>
#include <string>

#include "tests/support/Screenshot.h"

namespace apptest {

// What the bar shows: its text as drawn (whole, not shortened), the band,
// the note, and the language of the label that heads it.
struct StatusBarLook {
  std::string text;
  int percent = -1;
  std::string note;
  bool chinese = false;
};

// Where the bar is in the program's window (its whole box), and in the
// window that DrawStatusBar shoots.
inline constexpr kvn7test::Rect kStatusBarBox{96, 256, 433, 19};
inline constexpr kvn7test::Rect kDrawnBarBox{96, 0, 433, 19};

// A shot of a small window with the bar showing `look` at kDrawnBarBox,
// headed by its label as in the program; nothing when the test cannot draw
// on `display`. The text must fit the bar whole (the test fails if not),
// so that equal pixels tell which text the program drew.
std::optional<kvn7test::Screenshot> DrawStatusBar(const std::string& display, const StatusBarLook& look);

// True when the program's window shows `look` in its status bar.
bool ShowsStatus(const kvn7test::Screenshot& window, const kvn7test::Screenshot& drawn);

}  // namespace apptest

namespace apptest {

// A shot of a small window showing `text` as a message box draws its text
// (at the box's text width, 32 pixels high for one line); nothing when the
// test cannot draw on `display`.
std::optional<kvn7test::Screenshot> DrawBoxText(const std::string& display, const std::string& text);

// True when a message box drawn without a window manager shows `drawn`
// as its text.
bool BoxShowsText(const kvn7test::Screenshot& box, const kvn7test::Screenshot& drawn);

}  // namespace apptest
