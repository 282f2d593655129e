#pragma once
// Hidden windows for non-visual components: AllocateHWnd creates a window
// whose messages go to a method of the component.

#include "platform/vcl/Method.h"
#include "platform/win/Windows.h"

namespace vcl {

struct TMessage {
  win::UINT Msg;
  win::WPARAM WParam;
  win::LPARAM LParam;
  win::LRESULT Result;
};

using TWndMethod = Method<void(TMessage& Message)>;

// Creates a hidden window on the calling thread whose messages go to
// method. An exception that escapes method is shown by
// Application->HandleException and goes no further.
win::HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(win::HWND wnd);

}  // namespace vcl
