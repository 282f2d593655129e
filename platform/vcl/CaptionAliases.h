#pragma once
// Other names of a control's caption (its texts in the other languages), so
// that typed input may name a control in any language.

#include <functional>
#include <string>
#include <vector>

namespace vcl {

class TControl;

using TCaptionSource = std::function<void(const TControl& control, std::vector<std::string>& captions)>;

void AddCaptionSource(const void* key, TCaptionSource source);
void RemoveCaptionSource(const void* key);
// The control's caption and every other name the sources know for it.
std::vector<std::string> CaptionsOf(const TControl& control);

}  // namespace vcl
