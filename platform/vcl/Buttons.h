#pragma once
// TBitBtn: a button with a picture (its glyph) beside or instead of text.

#include "platform/vcl/Graphics.h"
#include "platform/vcl/StdCtrls.h"

namespace vcl {

class TBitBtn : public TButton {
public:
  explicit TBitBtn(TComponent* Owner) : TButton(Owner) {}

  const TBitmap& Glyph() const { return glyph_; }
  void SetGlyph(TBitmap glyph) {
    glyph_ = std::move(glyph);
    Changed(TChange::Picture);
  }

private:
  TBitmap glyph_;
};

}  // namespace vcl
