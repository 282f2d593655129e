// Message boxes and the message dialog, each run modally through the front end.
#include "platform/vcl/Dialogs.h"

#include "platform/vcl/Application.h"
#include "platform/vcl/FrontEnd.h"

namespace vcl {

namespace {
TDialogTexts& Texts() {
  // One set of texts is shared by every dialog, and SetDialogTexts replaces it for all later
  // dialogs.
  static TDialogTexts texts;
  return texts;
}
}  // namespace

const TDialogTexts& DialogTexts() { return Texts(); }

void SetDialogTexts(const TDialogTexts& texts) { Texts() = texts; }

TDialogChoice ChoiceFor(TModalResult result) {
  const TDialogTexts& t = Texts();
  switch (result) {
    case mrYes: return {t.Yes, result};
    case mrNo: return {t.No, result};
    case mrCancel: return {t.Cancel, result};
    case mrAbort: return {t.Abort, result};
    case mrRetry: return {t.Retry, result};
    case mrIgnore: return {t.Ignore, result};
    case mrAll: return {t.All, result};
    case mrNoToAll: return {t.NoToAll, result};
    case mrYesToAll: return {t.YesToAll, result};
    // Any other result, mrNone included, gives an OK button answering mrOk.
    default: return {t.OK, mrOk};
  }
}

void ShowMessage(const std::string& Msg) {
  Application->MessageBox(Msg, Application->Title(), MB_OK);
}

namespace {
// The table's order sets the buttons' left-to-right order: Yes, No, OK, Cancel and so on, whatever
// order the caller listed them in.
const struct {
  TMsgDlgBtn button;
  TModalResult result;
} kButtons[] = {
    {mbYes, mrYes},       {mbNo, mrNo},         {mbOK, mrOk},   {mbCancel, mrCancel},
    {mbAbort, mrAbort},   {mbRetry, mrRetry},   {mbIgnore, mrIgnore}, {mbAll, mrAll},
    {mbNoToAll, mrNoToAll}, {mbYesToAll, mrYesToAll},
};

TModalResult ResultOf(TMsgDlgBtn button) {
  for (const auto& b : kButtons)
    if (b.button == button) return b.result;
  // A button missing from the table gives mrNone, which makes the request keep its first choice as
  // default.
  return mrNone;
}

TDialogRequest MessageRequest(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) {
  const TDialogTexts& texts = Texts();
  const std::string captions[] = {texts.Warning, texts.Error, texts.Information, texts.Confirmation};
  TDialogRequest request;
  // captions is indexed by the enum's value, so mtWarning to mtConfirmation (0 to 3) must stay in
  // this order; mtCustom takes the application's title instead.
  request.Caption = DlgType == mtCustom ? Application->Title() : captions[DlgType];
  request.Text = Msg;
  request.Type = DlgType;
  for (const auto& b : kButtons)
    if (Buttons.Contains(b.button)) request.Choices.push_back(ChoiceFor(b.result));
  // An empty button set still shows one OK button, keeping the "at least one" rule of Choices.
  if (request.Choices.empty()) request.Choices.push_back(ChoiceFor(mrOk));
  // Closing the dialog answers Cancel when there is one, else No, else the
  // only button.
  request.CancelResult = request.Choices.size() == 1 ? request.Choices[0].Result : mrCancel;
  // Example: {mbYes, mbNo} has two choices, so CancelResult starts as mrCancel and then becomes
  // mrNo. {mbOK} alone gives mrOk. {mbYes, mbNo, mbCancel} keeps mrCancel.
  if (!Buttons.Contains(mbCancel) && Buttons.Contains(mbNo)) request.CancelResult = mrNo;
  return request;
}
}  // namespace

// HelpCtx is accepted and ignored.
TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                        int /*HelpCtx*/) {
  return FrontEnd().ShowDialog(MessageRequest(Msg, DlgType, Buttons));
}

TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                        int /*HelpCtx*/, TMsgDlgBtn DefaultButton) {
  TDialogRequest request = MessageRequest(Msg, DlgType, Buttons);
  // A default button the dialog does not show is ignored, leaving Default at mrNone (the first
  // choice).
  if (Buttons.Contains(DefaultButton)) request.Default = ResultOf(DefaultButton);
  return FrontEnd().ShowDialog(request);
}

}  // namespace vcl
