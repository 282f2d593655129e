#pragma once
// TTimer: calls OnTimer every Interval milliseconds while Enabled, on the
// thread that created it. While its component is loading it waits.

#include "platform/vcl/Component.h"
#include "platform/vcl/Method.h"
#include "platform/win/Windows.h"

namespace vcl {

struct TMessage;

class TTimer : public TComponent {
public:
  explicit TTimer(TComponent* Owner);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned value);

  TNotifyEvent OnTimer;

protected:
  void Loaded() override;

private:
  void UpdateTimer();
  void WndProc(TMessage& message);

  bool enabled_ = true;
  unsigned interval_ = 1000;
  win::HWND window_ = nullptr;
  bool running_ = false;
};

}  // namespace vcl
