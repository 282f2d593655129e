#pragma once
// Message boxes and the message dialog. Each is modal: a nested message
// loop runs until the user answers.

#include <initializer_list>
#include <string>
#include <vector>

namespace vcl {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll,
                  mbYesToAll };

class TMsgDlgButtons {
public:
  TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    for (TMsgDlgBtn b : buttons) bits_ |= 1u << b;
  }
  bool Contains(TMsgDlgBtn b) const { return bits_ & (1u << b); }

private:
  unsigned bits_ = 0;
};

// Modal results; the same numbers as the platform's ID values.
using TModalResult = int;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4,
                       mrIgnore = 5, mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9,
                       mrYesToAll = 10;

// Flags of Application->MessageBox and its results (the platform's values).
constexpr unsigned MB_OK = 0x00, MB_OKCANCEL = 0x01, MB_ABORTRETRYIGNORE = 0x02,
                   MB_YESNOCANCEL = 0x03, MB_YESNO = 0x04, MB_RETRYCANCEL = 0x05;
constexpr unsigned MB_ICONSTOP = 0x10, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20,
                   MB_ICONEXCLAMATION = 0x30, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

// What a front end shows for a modal dialog and what it answers.
struct TDialogChoice {
  std::string Caption;  // "Yes", "No", "OK", "Cancel", ...
  TModalResult Result;
};

struct TDialogRequest {
  std::string Caption;
  std::string Text;
  TMsgDlgType Type = mtCustom;
  std::vector<TDialogChoice> Choices;  // left to right; at least one
  // The answer when the dialog is dismissed without a choice (closed, or
  // the application ends meanwhile).
  TModalResult CancelResult = mrCancel;
  // The choice Enter takes and an unattended run answers with care; mrNone:
  // the first choice.
  TModalResult Default = mrNone;
};

// The words of the standard dialogs: their buttons and the captions of the
// message dialogs. They are English until a program that speaks another
// language replaces them.
struct TDialogTexts {
  std::string Yes = "Yes", No = "No", OK = "OK", Cancel = "Cancel", Abort = "Abort", Retry = "Retry",
              Ignore = "Ignore", All = "All", NoToAll = "No to All", YesToAll = "Yes to All";
  std::string Warning = "Warning", Error = "Error", Information = "Information",
              Confirmation = "Confirmation";
};
const TDialogTexts& DialogTexts();
void SetDialogTexts(const TDialogTexts& texts);

// The button that gives `result`, captioned in the dialogs' language.
TDialogChoice ChoiceFor(TModalResult result);

// A message with an OK button, captioned with the application's title.
void ShowMessage(const std::string& Msg);
// A message dialog with the given buttons; returns the modal result.
TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                        int HelpCtx);
// The same with the button that is the default (Enter presses it).
TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                        int HelpCtx, TMsgDlgBtn DefaultButton);

}  // namespace vcl
