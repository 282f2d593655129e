// TComSelectForm: the "Select Port" dialog.
#include "port/ComSelectForm.h"

#include <string>

#include "platform/vcl/FrontEnd.h"
#include "platform/win/Windows.h"

namespace {

// A choice's result is this plus the port number, apart from every modal
// result the dialog's Cancel could give.
constexpr vcl::TModalResult PortChoiceBase = 1000;

std::string PortName(uint16_t Port) { return "COM" + std::to_string(Port); }

bool CanOpen(uint16_t Port) {
  // The device-namespace prefix is needed for port names above COM9 and works for the lower ones
  // too.
  const std::string device = "\\\\.\\" + PortName(Port);
  // Share mode 0 asks for exclusive access, so a port already held elsewhere fails here and is not
  // offered.
  const win::HANDLE comm =
      win::CreateFileA(device.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                       win::OPEN_EXISTING, win::FILE_FLAG_OVERLAPPED, nullptr);
  if (comm == win::INVALID_HANDLE_VALUE) return false;
  // The handle only proves that the port opens; it is closed at once so the port is free when it
  // is opened later.
  win::CloseHandle(comm);
  return true;
}

}  // namespace

TComSelectForm::TComSelectForm() {
  for (uint16_t port = FirstSelectablePort; port <= LastSelectablePort; ++port)
    if (CanOpen(port)) ports_.push_back(port);
}

vcl::TModalResult TComSelectForm::ShowModal() {
  vcl::TDialogRequest request;
  request.Caption = "Select Port";
  request.Text = ports_.empty() ? "No serial port can be opened." : "Choose the serial port.";
  for (uint16_t port : ports_) request.Choices.push_back({PortName(port), PortChoiceBase + port});
  request.Choices.push_back({"Cancel", vcl::mrCancel});
  request.CancelResult = vcl::mrCancel;
  const vcl::TModalResult result = vcl::FrontEnd().ShowDialog(request);
  // Cancel, closing and any result outside 1001 to 1050 give mrCancel; choosing COM3 returns 1003,
  // so selected_ becomes 3.
  if (result <= PortChoiceBase || result > PortChoiceBase + LastSelectablePort) return vcl::mrCancel;
  selected_ = static_cast<uint16_t>(result - PortChoiceBase);
  return vcl::mrOk;
}
