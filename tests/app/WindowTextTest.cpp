// Text from outside (the names of received files, a server's reply) is
// drawn by the real window as it is: characters that the toolkit would read
// as format codes ('@'), symbols or shortcut marks ('&') show as themselves.
//
// Each text is checked against its twin, the same text after a "0", which
// no such reading touches: in a second run of the program, the twin's
// pixels must be the text's own, moved right by the width of the "0". So
// every glyph is there, in the font and colour of plain text.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app/ProgramWindow.h"
#include "tests/support/ftp/FtpTestServer.h"

namespace {

using namespace std::chrono_literals;
using kvn7test::Rect;
using kvn7test::Rgb;
using kvn7test::Screenshot;

const std::vector<std::string> kNames = {"@C1red.exe", "@-rule.exe", "@@at.exe", "@bbold.exe", "a&b.exe"};

// FileListBox1's inside, and where an error box's text begins: right of
// its icon.
constexpr Rect kListInside{338, 106, 189, 133};
constexpr int kBoxTextLeft = 60;

// What one run of the program showed.
struct Shots {
  Screenshot window;
  Screenshot box;
};

class WindowText : public apptest::ProgramWindowTest {
protected:
  // Lists each name after `prefix` in the local folder, has the server
  // refuse the one file with a reply whose second line is `prefix` and the
  // names, and shoots the window and the error box.
  Shots Run(const std::string& prefix, const std::string& shotName) {
    std::string line;
    for (const std::string& name : kNames) line += (line.empty() ? "" : " ") + name;
    line = prefix + line;
    ftptest::FtpServerOptions options;
    options.replies = {"RETR a.bin=550-Refused:\n" + line + "\n550 End"};
    ftptest::FtpTestServer server(options);
    server.WriteFile("X_program/a.bin", "a");
    const std::filesystem::path folder = std::filesystem::path(root.Path()) / "Ravelstone";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const std::string& name : kNames) root.Write("Ravelstone/" + prefix + name, "x");

    Shots shots;
    StartProgram({"X", "E"}, {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}});
    if (HasFatalFailure()) return shots;
    std::this_thread::sleep_for(300ms);  // the first drawing
    const auto window = Shoot();
    Click(61, 332);  // btnFileDownload
    const auto error = display.WaitForWindow("^FTP Error: 550", 60s);
    EXPECT_TRUE(window && error) << program.Output();
    if (!window || !error) return shots;
    std::this_thread::sleep_for(300ms);
    const auto box = Shoot(*error);
    EXPECT_TRUE(box);
    program.Kill();
    if (!box) return shots;
    window->Keep(shotName + "-window");
    box->Keep(shotName + "-box");
    return {*window, *box};
  }
};

bool Ink(Rgb p, Rgb background) { return !(p == background); }

// The shift s (1 to 20 pixels) for which `twin` shows at x + s what `text`
// shows at x, over `area` from the text's first column of ink on; 0 when
// there is none, or when `text` shows nothing there.
int TwinShift(const Screenshot& text, const Screenshot& twin, const Rect& area) {
  const Rgb background = text.At(area.left, area.Bottom() - 1);
  const auto ink = text.Bounds(area, [&](Rgb p) { return Ink(p, background); });
  if (!ink) return 0;
  for (int shift = 1; shift <= 20; ++shift) {
    bool same = true;
    for (int y = area.top; same && y < area.Bottom(); ++y)
      for (int x = ink->left; same && x + shift < area.Right(); ++x)
        same = text.At(x, y) == twin.At(x + shift, y);
    if (same) return shift;
  }
  return 0;
}

// The rows of a box's text below its first line: from the first blank row
// after the first row of ink, down to the buttons.
std::optional<Rect> SecondLine(const Screenshot& box) {
  const Rgb background = box.At(box.Width() - 4, box.Height() / 2);
  const Rect text{kBoxTextLeft, 24, box.Width() - kBoxTextLeft - 4, box.Height() - 24 - 16 - 25 - 4};
  auto rowHasInk = [&](int y) {
    return box.Count(Rect{text.left, y, text.width, 1}, [&](Rgb p) { return Ink(p, background); }) > 0;
  };
  int y = text.top;
  while (y < text.Bottom() && !rowHasInk(y)) ++y;
  while (y < text.Bottom() && rowHasInk(y)) ++y;
  if (y >= text.Bottom()) return std::nullopt;
  return Rect{text.left, y, text.width, text.Bottom() - y};
}

TEST_F(WindowText, NamesAndRepliesAreDrawnAsTheyAre) {
  const Shots names = Run("", "outside-text");
  if (HasFailure()) return;
  const Shots twins = Run("0", "outside-text-twins");
  if (HasFailure()) return;

  EXPECT_GT(TwinShift(names.window, twins.window, kListInside), 0)
      << "a listed name is not drawn as it is (see the shots outside-text*)";
  const auto line = SecondLine(names.box);
  ASSERT_TRUE(line) << "the error box shows one line only";
  EXPECT_GT(TwinShift(names.box, twins.box, *line), 0)
      << "the reply's names are not drawn as they are (see the shots outside-text*)";
}

}  // namespace
