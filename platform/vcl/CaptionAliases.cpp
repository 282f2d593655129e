// The other-language names of a control's caption, for typed input.
#include "platform/vcl/CaptionAliases.h"

#include <map>

#include "platform/vcl/Controls.h"

namespace vcl {

namespace {
// A function-local static, so it exists whenever a source is first added.
std::map<const void*, TCaptionSource>& Sources() {
  static std::map<const void*, TCaptionSource> sources;
  return sources;
}
}  // namespace

// Each key holds one source, and adding under the same key replaces it.
void AddCaptionSource(const void* key, TCaptionSource source) { Sources()[key] = std::move(source); }

void RemoveCaptionSource(const void* key) { Sources().erase(key); }

std::vector<std::string> CaptionsOf(const TControl& control) {
  std::vector<std::string> captions;
  if (!control.Caption().empty()) captions.push_back(control.Caption());
  // The control's own caption, when not empty, comes first, and the sources then append in the
  // map's key order.
  for (const auto& [key, source] : Sources()) source(control, captions);
  return captions;
}

}  // namespace vcl
