#pragma once
// The toolkit's widgets as the form's controls need them: labels placed by
// the ink of their text, a status bar with a progress band, buttons that
// Enter presses, text drawn as it is, and text boxes and lists that show
// when they have the focus.

#include <string>
#include <string_view>
#include <vector>

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Text_Display.H>

namespace vcl {

// A label: the ink of its text is centred in the box's height. The faces
// space their lines differently from the fonts the form was laid out for;
// placed by their line height, descenders and Chinese glyphs would run
// below boxes made for one line. A text whose ink is still taller than the
// box (the CJK face's brackets) is drawn a size smaller until it fits.
class CaptionBox : public Fl_Box {
public:
  CaptionBox(int x, int y, int w, int h) : Fl_Box(FL_NO_BOX, x, y, w, h, nullptr) {}
  void draw() override;
  // Where the text's baseline lies; the text's font is set by the call.
  int Baseline();

private:
  static constexpr int kSmallestSize = 8;
};

// Text drawn in two faces of one size: runs of CJK characters in the CJK
// face, everything else in the narrow Latin face, so that the digits and
// names of a Chinese status take no more room than in English.
struct MixedFaces {
  Fl_Font latin = FL_HELVETICA;
  Fl_Font cjk = FL_HELVETICA;
  Fl_Fontsize size = 11;

  double Width(const std::string& text) const;
  void Draw(const std::string& text, int x, int baseline) const;
};

// A status bar: its text at the left, a note (the file's place in the queue)
// at the right, and behind both a band that fills as a transfer goes on.
// The text sits on the baseline of the label that heads the bar, if any.
// A text too long for the room beside the note gives way as FittedStatus
// says; the tooltip shows the whole text and the note in full (as they
// were when the pointer came to rest on the bar).
class StatusBox : public Fl_Box {
public:
  StatusBox(int x, int y, int w, int h) : Fl_Box(FL_THIN_DOWN_BOX, x, y, w, h, nullptr) {}
  void draw() override;
  void SetText(const std::string& text);
  // `note` is drawn; `fullNote` (what the note stands for) is in the tooltip.
  void SetProgress(int percent, const std::string& note, const std::string& fullNote);
  void SetFaces(const MixedFaces& faces);
  void SetHeading(CaptionBox* heading) { heading_ = heading; }

private:
  void UpdateTooltip();

  int percent_ = -1;
  std::string text_, note_, fullNote_;
  MixedFaces faces_;
  CaptionBox* heading_ = nullptr;
};

// A button that Enter presses while it has the focus; a default button is
// pressed by Enter anywhere in its window, unless another button has the
// focus. No glyph marks the default: the caption stays centred.
class PushButton : public Fl_Button {
public:
  PushButton(int x, int y, int w, int h) : Fl_Button(x, y, w, h) {}
  int handle(int event) override;
  void MakeDefault();
};

// A block of text from outside the program (a server's reply, a file's
// name), drawn as it is: the toolkit's label drawing would read '@' as a
// symbol (and stop at a line that starts with one) and '&' as a shortcut
// mark. Lines break at line feeds and wrap at blanks to fit the box's width;
// the block is left-aligned and centred in the box's height.
class TextBlock : public Fl_Box {
public:
  static constexpr int kInset = 3;  // between the box's left and right edges and the text

  TextBlock(Fl_Boxtype box, int x, int y, int w, int h) : Fl_Box(box, x, y, w, h, nullptr) {}
  void draw() override;
  // The lines of `text` in the current font, none wider than maxWidth
  // unless a single word is.
  static std::vector<std::string> Lines(std::string_view text, int maxWidth);
};

// A text box and a list that draw a focus ring while they have the focus.
class TextBox : public Fl_Text_Display {
public:
  TextBox(int x, int y, int w, int h) : Fl_Text_Display(x, y, w, h) {}
  void draw() override;
  int handle(int event) override;
};

// Its items are names from outside (files a server sent): an '@' at their
// start is no format code.
class ListBox : public Fl_Hold_Browser {
public:
  ListBox(int x, int y, int w, int h) : Fl_Hold_Browser(x, y, w, h) { format_char(0); }
  void draw() override;
  int handle(int event) override;
};

}  // namespace vcl
