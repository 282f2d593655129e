// A window whose procedure is a std::function, for the tests of the platform layer.
#pragma once

#include <functional>
#include <string>

#include "platform/win/Windows.h"
#include "tests/support/MessagePump.h"

namespace wintest {

using Handler = std::function<win::LRESULT(win::HWND, win::UINT, win::WPARAM, win::LPARAM)>;

class TestWindow {
 public:
  explicit TestWindow(Handler handler);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  win::HWND Handle() const { return handle_; }
  void Destroy();

 private:
  static win::LRESULT CALLBACK Proc(win::HWND, win::UINT, win::WPARAM, win::LPARAM);

  Handler handler_;
  win::HWND handle_ = nullptr;
};

using kvn7test::PumpUntil;

}  // namespace wintest
