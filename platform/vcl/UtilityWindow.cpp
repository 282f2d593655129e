// Hidden windows whose messages go to a component's method.
#include "platform/vcl/UtilityWindow.h"

#include "platform/vcl/Application.h"
#include "platform/vcl/Exceptions.h"

namespace vcl {

namespace {

const char* const kUtilityClass = "TPUtilWindow";

// What a utility window calls. A window may be deallocated by its own
// handler; the record then lives until that call has returned.
struct UtilityWindowData {
  // calls counts handler calls in progress on this window, nested ones included; released marks a
  // record that DeallocateHWnd could not delete yet.
  TWndMethod method;
  int calls = 0;
  bool released = false;
};

UtilityWindowData* DataOf(win::HWND wnd) {
  return reinterpret_cast<UtilityWindowData*>(win::GetWindowLongPtrA(wnd, win::GWLP_USERDATA));
}

win::LRESULT CALLBACK UtilityWindowProc(win::HWND wnd, win::UINT msg, win::WPARAM wParam,
                                        win::LPARAM lParam) {
  UtilityWindowData* data = DataOf(wnd);
  // No record: the window was made without a method, or DeallocateHWnd has already cleared it.
  if (!data) return win::DefWindowProcA(wnd, msg, wParam, lParam);
  TMessage message{msg, wParam, lParam, 0};
  ++data->calls;
  try {
    data->method(message);
  } catch (...) {
    Application->HandleException(nullptr);
  }
  // Only the outermost returning call sees calls reach 0, so a record released from inside a
  // handler is deleted after every frame using it has returned.
  if (--data->calls == 0 && data->released) delete data;
  return message.Result;
}

void RegisterUtilityClass() {
  win::WNDCLASSA existing{};
  // Registering once per process lets AllocateHWnd register on demand, whoever calls it first.
  if (win::GetClassInfoA(win::HInstance, kUtilityClass, &existing)) return;
  win::WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = UtilityWindowProc;
  windowClass.hInstance = win::HInstance;
  windowClass.lpszClassName = kUtilityClass;
  win::RegisterClassA(&windowClass);
}

}  // namespace

win::HWND AllocateHWnd(TWndMethod method) {
  RegisterUtilityClass();
  win::HWND wnd = win::CreateWindowExA(win::WS_EX_TOOLWINDOW, kUtilityClass, "", win::WS_POPUP, 0,
                                       0, 0, 0, nullptr, nullptr, win::HInstance, nullptr);
  if (!wnd) throw Exception("Cannot create a utility window");
  // An empty method leaves no record, so the window's messages get default handling.
  if (method) {
    auto* data = new UtilityWindowData{std::move(method)};
    win::SetWindowLongPtrA(wnd, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(data));
  }
  return wnd;
}

void DeallocateHWnd(win::HWND wnd) {
  if (!wnd) return;
  UtilityWindowData* data = DataOf(wnd);
  // Clearing the pointer before DestroyWindow sends messages raised during destruction to default
  // handling instead of the method.
  win::SetWindowLongPtrA(wnd, win::GWLP_USERDATA, 0);
  win::DestroyWindow(wnd);
  if (!data) return;
  if (data->calls > 0)
    data->released = true;
  else
    delete data;
}

}  // namespace vcl
