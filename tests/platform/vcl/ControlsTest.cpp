// Forms and controls, and what the console front end prints of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/FileCtrl.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/platform/vcl/VclTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

// A small form built the way program forms are.
class SmallForm : public vcl::TForm {
public:
  // The form is built between BeginLoading and Created, as program forms are. The console test
  // shows that the caption, label and check appear once construction ends.
  explicit SmallForm(vcl::TComponent* owner) : vcl::TForm(owner) {
    BeginLoading();
    SetName("SmallForm");
    SetCaption("Small");
    SetClientSize(200, 100);
    Font().SetName("MS Sans Serif");
    memo = Make<vcl::TMemo>("Memo");
    label = Make<vcl::TLabel>("Label");
    label->SetCaption("Hello");
    status = Make<vcl::TStatusBar>("Status");
    check = Make<vcl::TCheckBox>("Check");
    check->SetCaption("Option");
    check->SetChecked(true);  // while loading: no click
    // The handler is set after SetChecked, and the click test expects no click to have been
    // counted after construction.
    check->OnClick = vcl::TNotifyEvent([this](vcl::TObject*) { ++clicks; });
    SetVisible(true);
    Created();
  }
  ~SmallForm() override { Destroying(); }

  // Unlike Place in other tests, this sets no caption. Tests also use it to add controls after
  // construction.
  template <class T>
  T* Make(const char* name) {
    T* control = new T(this);
    control->SetName(name);
    control->SetParent(this);
    return control;
  }

  vcl::TMemo* memo;
  vcl::TLabel* label;
  vcl::TStatusBar* status;
  vcl::TCheckBox* check;
  int clicks = 0;
};

// A failing OnCreate is shown like any exception; the form is made and shown.
class FailingForm : public vcl::TForm {
public:
  explicit FailingForm(vcl::TComponent* owner) : vcl::TForm(owner) {
    BeginLoading();
    SetVisible(true);
    // The error has a message and a code. The shown dialog text is the message with a full stop
    // added.
    OnCreate = vcl::TNotifyEvent([](vcl::TObject*) { throw vcl::EInOutError("Invalid filename", 3); });
    Created();
  }
};

// The failing OnCreate produces exactly one dialog, and the form is still shown.
TEST(Controls, AnExceptionInOnCreateIsShownAndTheFormStillComes) {
  vcltest::RecordingApplication app;
  auto* form = new FailingForm(vcl::Application);
  EXPECT_TRUE(form->Showing());
  ASSERT_EQ(app.record->dialogs.size(), 1u);
  EXPECT_EQ(app.record->dialogs[0].Text, "Invalid filename.");
}

// Setting the label's height gives it its own font, so ParentFont turns false. Renaming the form
// font then reaches the memo but leaves the label at "MS Sans Serif".
TEST(Controls, ParentFontFollowsTheFormUntilTheControlSetsItsOwn) {
  vcltest::RecordingApplication app;
  auto* form = new SmallForm(vcl::Application);
  form->label->Font().SetHeight(-12);
  form->Font().SetName("Other");
  EXPECT_EQ(form->memo->Font().Name(), "Other");
  EXPECT_TRUE(form->memo->ParentFont());
  EXPECT_EQ(form->label->Font().Name(), "MS Sans Serif");
  EXPECT_FALSE(form->label->ParentFont());
}

TEST(Controls, CheckBoxClickTogglesAndRunsOnClick) {
  vcltest::RecordingApplication app;
  auto* form = new SmallForm(vcl::Application);
  EXPECT_TRUE(form->check->Checked());
  EXPECT_EQ(form->clicks, 0);
  form->check->Click();
  EXPECT_FALSE(form->check->Checked());
  EXPECT_EQ(form->clicks, 1);
}

// The mask matches extensions without regard to case. It leaves out "setup.exe.bak" and the
// directory "dir.exe", and the list is sorted without regard to case, so "A.EXE" comes before
// "b.exe".
TEST(Controls, FileListBoxShowsOnlyMatchingFilesSorted) {
  kvn7test::TempFolder folder("vclfiles");
  for (const char* name : {"b.exe", "A.EXE", "c.txt", "setup.exe.bak", "noext"}) folder.Write(name, "x");
  // A directory whose name matches the mask checks that only files are listed.
  ASSERT_EQ(system(("mkdir " + folder.File("dir.exe")).c_str()), 0);
  vcltest::RecordingApplication app;
  auto* form = new SmallForm(vcl::Application);
  auto* list = form->Make<vcl::TFileListBox>("Files");
  list->SetMask("*.exe");
  list->SetDirectory(folder.Path());
  EXPECT_EQ(list->Items().Items(), (std::vector<std::string>{"A.EXE", "b.exe"}));
  folder.Write("c.exe", "x");
  // The list shows the new file only after Update rereads the folder, which gives three entries.
  list->Update();
  EXPECT_EQ(list->Items().Count(), 3);
  // Several patterns are separated by ';'. A pattern without a wildcard matches that exact name.
  list->SetMask("*.txt;noext");
  EXPECT_EQ(list->Items().Items(), (std::vector<std::string>{"c.txt", "noext"}));
}

// Each visible change prints one line. Memo additions print "+", a clear prints "(cleared)", the
// check shows its state before its caption, and hiding prints "closed:" with the current caption.
TEST(Controls, ConsolePrintsWhatChangesOneLineEach) {
  vcltest::RecordingApplication app;
  vcl::SetFrontEnd(vcl::CreateConsoleFrontEnd());
  testing::internal::CaptureStdout();
  auto* form = new SmallForm(vcl::Application);
  form->memo->Lines().Add("one");
  form->memo->Lines().Add("two");
  form->memo->Lines().Clear();
  form->memo->Lines().Add("three");
  form->status->SetSimpleText("Working");
  form->label->SetCaption("Bye");
  form->check->Click();
  form->SetCaption("Renamed");
  form->Hide();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "caption: Small\n"
            "Label: Hello\n"
            "Check: [x] Option\n"
            "Memo+ one\n"
            "Memo+ two\n"
            "Memo: (cleared)\n"
            "Memo+ three\n"
            "status: Working\n"
            "Label: Bye\n"
            "Check: [ ] Option\n"
            "caption: Renamed\n"
            "closed: Renamed\n");
}

// Texts from outside (a server's reply) carry line breaks: each is shown on
// one line, its breaks as " / ", and no CR reaches the output.
TEST(Controls, ConsoleShowsEveryTextOnOneLine) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"550 b.exe: refused.\r\n", "550 b.exe: refused."},
      {"first\r\nsecond", "first / second"},
      {"a\nb\rc\r\n\r\n", "a / b / c"},
      {"\r\n", ""},
      {"plain", "plain"},
  };
  vcltest::RecordingApplication app;
  vcl::SetFrontEnd(vcl::CreateConsoleFrontEnd());
  auto* form = new SmallForm(vcl::Application);
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    vcl::Application->MessageBox(c.text, "FTP Error: 550", vcl::MB_OK);
    form->status->SetSimpleText(c.text);
    const std::string out = testing::internal::GetCapturedStdout();
    // The same text must come out the same way in a dialog line and in a status line.
    EXPECT_NE(out.find("dialog: [FTP Error: 550] " + std::string(c.shown) + " (ok)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("status: " + std::string(c.shown) + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
  }
  delete form;
}

// A status that only counts on is printed at most twice a second per
// subject; the count held back comes before the next line, or once the
// half second has passed and the loop is idle.
TEST(Controls, ConsoleCoalescesProgress) {
  // Here 2000 counts of one subject come in a burst. The first is printed at once, and the rest
  // are held back by the half-second rule.
  vcltest::RecordingApplication app;
  vcl::SetFrontEnd(vcl::CreateConsoleFrontEnd());
  auto* form = new SmallForm(vcl::Application);
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= 2000; ++i) form->status->SetSimpleText("a.exe Downloading..." + std::to_string(i));
  const auto took = std::chrono::steady_clock::now() - start;
  // A line that is not a count flushes the held "...2000" before itself.
  form->status->SetSimpleText("a.exe Download completed");
  form->status->SetSimpleText("b.exe Downloading...1");
  form->status->SetSimpleText("b.exe Downloading...2");
  // Only moments have passed since "b.exe Downloading...1" was printed, so Idle keeps "...2" back.
  vcl::FrontEnd().Idle();  // too soon: still held back
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // After 600 ms, the half second has passed, so Idle prints the held "b.exe Downloading...2".
  vcl::FrontEnd().Idle();
  form->status->SetSimpleText("b.exe Download completed");
  const std::string out = testing::internal::GetCapturedStdout();
  delete form;

  std::vector<std::string> lines;
  // Collects the text after "status: " from each whole line of the captured output.
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    if (out.compare(at, 8, "status: ") == 0) lines.push_back(out.substr(at + 8, end - at - 8));
  ASSERT_GE(lines.size(), 6u) << out;
  EXPECT_EQ(lines.front(), "a.exe Downloading...1");
  const auto completed = std::find(lines.begin(), lines.end(), "a.exe Download completed");
  ASSERT_NE(completed, lines.end()) << out;
  EXPECT_EQ(*(completed - 1), "a.exe Downloading...2000") << out;
  // One line per half second the loop took, and the last count.
  const long halfSeconds = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 500;
  EXPECT_LE(completed - lines.begin(), halfSeconds + 2) << out;
  EXPECT_EQ(std::vector<std::string>(completed + 1, lines.end()),
            (std::vector<std::string>{"b.exe Downloading...1", "b.exe Downloading...2", "b.exe Download completed"}))
      << out;
}

// A percentage after the count ("(60%)") leaves the subject as it is: the
// counts are still held back, and the last one comes before the next line.
TEST(Controls, ConsoleCoalescesProgressWithAPercentage) {
  vcltest::RecordingApplication app;
  vcl::SetFrontEnd(vcl::CreateConsoleFrontEnd());
  auto* form = new SmallForm(vcl::Application);
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= 1000; ++i)
    form->status->SetSimpleText("a.exe Downloading..." + std::to_string(i) + " (" + std::to_string(i / 10) + "%)");
  const auto took = std::chrono::steady_clock::now() - start;
  form->status->SetSimpleText("a.exe Download completed");
  const std::string out = testing::internal::GetCapturedStdout();
  delete form;
  // One line per half second the loop took, the last count and the end.
  const long halfSeconds = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 500;
  // The bound counts the first line, one line per half second, the last count and the completed
  // line. For example, a loop of 400 ms gives halfSeconds 0 and allows at most three lines.
  EXPECT_LE(std::count(out.begin(), out.end(), '\n'), halfSeconds + 3) << out;
  // The first count is printed at once and followed by another status line, so the percentage did
  // not make each update its own subject.
  EXPECT_NE(out.find("status: a.exe Downloading...1 (0%)\nstatus: "), std::string::npos) << out;
  EXPECT_NE(out.find("status: a.exe Downloading...1000 (100%)\nstatus: a.exe Download completed\n"), std::string::npos)
      << out;
}

}  // namespace
