#include "platform/vcl/Dialogs.h"

#include "platform/vcl/Application.h"
#include "platform/vcl/FrontEnd.h"

namespace vcl {

void ShowMessage(const std::string& Msg) {
  Application->MessageBox(Msg, Application->Title(), MB_OK);
}

TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                        int /*HelpCtx*/) {
  static const char* const kCaptions[] = {"Warning", "Error", "Information", "Confirmation", ""};
  static const struct {
    TMsgDlgBtn button;
    const char* caption;
    TModalResult result;
  } kButtons[] = {
      {mbYes, "Yes", mrYes},       {mbNo, "No", mrNo},           {mbOK, "OK", mrOk},
      {mbCancel, "Cancel", mrCancel}, {mbAbort, "Abort", mrAbort}, {mbRetry, "Retry", mrRetry},
      {mbIgnore, "Ignore", mrIgnore}, {mbAll, "All", mrAll},     {mbNoToAll, "No to All", mrNoToAll},
      {mbYesToAll, "Yes to All", mrYesToAll},
  };
  TDialogRequest request;
  request.Caption = DlgType == mtCustom ? Application->Title() : kCaptions[DlgType];
  request.Text = Msg;
  request.Type = DlgType;
  for (const auto& b : kButtons)
    if (Buttons.Contains(b.button)) request.Choices.push_back({b.caption, b.result});
  if (request.Choices.empty()) request.Choices.push_back({"OK", mrOk});
  // Closing the dialog answers Cancel when there is one, else No, else the
  // only button.
  request.CancelResult = request.Choices.size() == 1 ? request.Choices[0].Result : mrCancel;
  if (!Buttons.Contains(mbCancel) && Buttons.Contains(mbNo)) request.CancelResult = mrNo;
  return FrontEnd().ShowDialog(request);
}

}  // namespace vcl
