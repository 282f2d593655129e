// TFileListBox: the files of a folder that match a mask, sorted.
#include "platform/vcl/FileCtrl.h"

#include <fnmatch.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/win/Files.h"

namespace vcl {

namespace {

// Splits `masks` at each ';' and tries the pieces in order; the first one that matches wins. Empty
// pieces, such as those from "a;;b" or a trailing ';', are skipped. An empty `masks` matches
// nothing. Example: "*.exe;*.com" against "SETUP.EXE" matches on the first piece, because case is
// ignored.
bool MatchesMask(const std::string& name, const std::string& masks) {
  std::stringstream list(masks);
  std::string mask;
  while (std::getline(list, mask, ';')) {
    // "*.*" matches every name, also those without a dot.
    if (mask == "*.*" || mask == "*") return true;
    // fnmatch returns 0 on a match. FNM_CASEFOLD makes "*.EXE" and "*.exe" equal.
    if (!mask.empty() && fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
  }
  return false;
}

}  // namespace

TFileListBox::TFileListBox(TComponent* Owner) : TWinControl(Owner) {
  SetColor(clWindow);
  // Every change to the item list is forwarded as TChange::Items, so the front end redraws the
  // list.
  items_.OnChange = TNotifyEvent(this, &TFileListBox::ItemsChanged);
}

void TFileListBox::ItemsChanged(TObject*) { Changed(TChange::Items); }

void TFileListBox::SetMask(const std::string& mask) {
  // An unchanged mask does not read the folder again. SetDirectory has no such check, so setting
  // the same folder refreshes the list.
  if (mask == mask_) return;
  mask_ = mask;
  Update();
}

void TFileListBox::SetDirectory(const std::string& directory) {
  directory_ = directory;
  Update();
}

// An empty Directory gives an empty list. Because the error_code overload is used, a folder that
// cannot be opened gives an empty list instead of throwing. Only regular files are listed; entries
// whose type cannot be read are skipped.
void TFileListBox::Update() {
  std::vector<std::string> names;
  if (!directory_.empty()) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(win::NativePath(directory_), error)) {
      std::error_code typeError;
      if (!entry.is_regular_file(typeError)) continue;
      std::string name = entry.path().filename().string();
      if (MatchesMask(name, mask_)) names.push_back(std::move(name));
    }
  }
  // Names are ordered by strcasecmp, so {"b.txt", "A.txt"} becomes {"A.txt", "b.txt"}. std::sort
  // is not stable, so names that differ only in case keep no fixed order.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
  // The list is replaced as a whole, also when it comes out empty.
  items_.Assign(names);
}

}  // namespace vcl
