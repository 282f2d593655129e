#pragma once
// TImage: a control that shows a picture.

#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"

namespace vcl {

class TImage : public TControl {
public:
  explicit TImage(TComponent* Owner) : TControl(Owner) {}

  const TBitmap& Picture() const { return picture_; }
  void SetPicture(TBitmap picture) {
    picture_ = std::move(picture);
    Changed(TChange::Picture);
  }

private:
  TBitmap picture_;
};

}  // namespace vcl
