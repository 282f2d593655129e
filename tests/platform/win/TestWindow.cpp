// A window whose procedure is a std::function, for the platform layer's tests.
#include "tests/platform/win/TestWindow.h"

#include <mutex>

namespace wintest {

using namespace win;

// call_once registers the class once, however many windows or threads construct TestWindow.
TestWindow::TestWindow(Handler handler) : handler_(std::move(handler)) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &TestWindow::Proc;
    windowClass.lpszClassName = "KvnTestWindow";
    windowClass.cbWndExtra = 2 * sizeof(LONG_PTR);
    RegisterClassA(&windowClass);
  });
  // this becomes lpCreateParams, which Proc stores in the window's user data on WM_NCCREATE.
  handle_ = CreateWindowExA(0, "KvnTestWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, HInstance,
                            this);
}

TestWindow::~TestWindow() { Destroy(); }

void TestWindow::Destroy() {
  // The check covers a window that is already gone, and nulling handle_ makes a later Destroy or
  // the destructor do nothing.
  if (handle_ && IsWindow(handle_)) DestroyWindow(handle_);
  handle_ = nullptr;
}

LRESULT CALLBACK TestWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Stores the owning TestWindow before any other message reads it; until then self is null and
  // messages go to DefWindowProcA.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self && self->handler_) return self->handler_(window, message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace wintest
