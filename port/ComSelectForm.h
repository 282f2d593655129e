#pragma once
// TComSelectForm: the "Select Port" dialog of a serial port opened without
// a port number. It offers the serial ports COM1 to COM50 that can be
// opened now, one choice each, and Cancel; in the console front end the
// user answers by typing a port's name (for example "COM3").

#include <cstdint>
#include <vector>

#include "platform/vcl/Dialogs.h"

constexpr uint16_t FirstSelectablePort = 1;
constexpr uint16_t LastSelectablePort = 50;

class TComSelectForm {
public:
  // Finds the ports that can be opened.
  TComSelectForm();

  // The ports offered, lowest first.
  const std::vector<uint16_t>& Ports() const { return ports_; }
  // Shows the dialog modally: mrOk when a port was chosen (SelectedPort),
  // mrCancel when the dialog was cancelled or closed.
  vcl::TModalResult ShowModal();
  // The port chosen; 0 before a choice.
  uint16_t SelectedPort() const { return selected_; }

private:
  std::vector<uint16_t> ports_;
  uint16_t selected_ = 0;
};
