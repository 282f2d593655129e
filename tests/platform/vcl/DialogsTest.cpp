// Message boxes and dialogs: buttons, answers, and the console's unattended answer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/FrontEnd.h"
#include "tests/platform/vcl/VclTestSupport.h"

namespace {

// Returns the dialog's button captions in the order they are offered.
std::vector<std::string> Captions(const vcl::TDialogRequest& request) {
  std::vector<std::string> captions;
  for (const auto& choice : request.Choices) captions.push_back(choice.Caption);
  return captions;
}

// The flags pick the buttons and the result that cancelling gives. The answer prepared in the
// recording comes back unchanged.
TEST(Dialogs, MessageBoxFlagsChooseTheButtonsAndTheAnswerComesBack) {
  struct Case {
    unsigned flags;
    std::vector<std::string> buttons;
    vcl::TModalResult cancel;
  };
  const Case cases[] = {
      {vcl::MB_OK, {"OK"}, vcl::IDOK},
      {vcl::MB_OKCANCEL, {"OK", "Cancel"}, vcl::IDCANCEL},
      {vcl::MB_YESNO | vcl::MB_ICONQUESTION, {"Yes", "No"}, vcl::IDNO},
      {vcl::MB_YESNOCANCEL, {"Yes", "No", "Cancel"}, vcl::IDCANCEL},
  };
  for (const Case& c : cases) {
    // A fresh recording application in each case keeps the dialog list at one entry.
    vcltest::RecordingApplication app;
    // IDNO is prepared even for OK/Cancel and is still returned as given, so the recording does
    // not check the answer against the buttons.
    const int prepared = c.buttons.size() > 1 ? vcl::IDNO : vcl::IDOK;
    app.record->answers = {prepared};
    const int answer = vcl::Application->MessageBox("Text", "Caption", c.flags);
    ASSERT_EQ(app.record->dialogs.size(), 1u);
    EXPECT_EQ(Captions(app.record->dialogs[0]), c.buttons) << c.flags;
    EXPECT_EQ(app.record->dialogs[0].CancelResult, c.cancel) << c.flags;
    EXPECT_EQ(answer, prepared);
  }
}

// A confirmation takes "Confirmation" as its caption, while ShowMessage uses the application title
// and offers only OK.
TEST(Dialogs, ConfirmationAndShowMessage) {
  vcltest::RecordingApplication app;
  vcl::Application->SetTitle("KVN7 Setup");
  app.record->answers = {vcl::mrYes};
  EXPECT_EQ(vcl::MessageDlg("Install now?", vcl::mtConfirmation, {vcl::mbYes, vcl::mbNo, vcl::mbCancel}, 0),
            vcl::mrYes);
  vcl::ShowMessage("Done");
  ASSERT_EQ(app.record->dialogs.size(), 2u);
  EXPECT_EQ(app.record->dialogs[0].Caption, "Confirmation");
  EXPECT_EQ(Captions(app.record->dialogs[0]), (std::vector<std::string>{"Yes", "No", "Cancel"}));
  EXPECT_EQ(app.record->dialogs[0].CancelResult, vcl::mrCancel);
  EXPECT_EQ(app.record->dialogs[1].Caption, "KVN7 Setup");
  EXPECT_EQ(Captions(app.record->dialogs[1]), (std::vector<std::string>{"OK"}));
}

// Without a running message loop the console answers at once, by KVN7_ANSWER.
TEST(Dialogs, ConsoleAnswersByTheUnattendedAnswer) {
  // The unattended answer is matched without regard to case. Unset or unrecognised values answer
  // No to a question. A dialog with only OK always answers mrOk.
  struct Case {
    const char* answer;  // nullptr: unset
    vcl::TModalResult yesNoCancel;
    vcl::TModalResult okOnly;
  };
  const Case cases[] = {
      {nullptr, vcl::mrNo, vcl::mrOk},
      {"yes", vcl::mrYes, vcl::mrOk},
      {"YES", vcl::mrYes, vcl::mrOk},
      {"no", vcl::mrNo, vcl::mrOk},
      {"maybe", vcl::mrNo, vcl::mrOk},  // a wrong setting says so and answers no
  };
  for (const Case& c : cases) {
    // The variable is set or removed before a new console front end is made for this case.
    if (c.answer) setenv("KVN7_ANSWER", c.answer, 1); else unsetenv("KVN7_ANSWER");
    vcl::SetFrontEnd(vcl::CreateConsoleFrontEnd());
    testing::internal::CaptureStdout();
    EXPECT_EQ(vcl::MessageDlg("Install now?", vcl::mtConfirmation, {vcl::mbYes, vcl::mbNo, vcl::mbCancel}, 0),
              c.yesNoCancel);
    EXPECT_EQ(vcl::MessageDlg("Done", vcl::mtInformation, {vcl::mbOK}, 0), c.okOnly);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("dialog: [Confirmation] Install now? (yes/no/cancel)\n"), std::string::npos) << out;
    // The console also prints the answer it chose.
    EXPECT_NE(out.find("answer: " + std::string(c.yesNoCancel == vcl::mrYes ? "Yes" : "No")), std::string::npos)
        << out;
  }
  // Restores the environment and the default front end so later tests are unaffected.
  unsetenv("KVN7_ANSWER");
  vcl::SetFrontEnd(nullptr);
}

}  // namespace
