#pragma once
// The pictures of the window: the program's icon and the language button's
// glyph (the characters for Chinese and English, in blue).

#include "platform/vcl/Graphics.h"

vcl::TBitmap ProgramIconPicture();     // 32 x 32
vcl::TBitmap LanguageButtonGlyph();    // 37 x 18
