#pragma once
// TFileListBox: lists the files of a folder that match a mask.

#include <string>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Controls.h"

namespace vcl {

class TFileListBox : public TWinControl {
public:
  explicit TFileListBox(TComponent* Owner);

  // One or more patterns separated by ';' ("*.exe"), matched without regard
  // to case.
  const std::string& Mask() const { return mask_; }
  void SetMask(const std::string& mask);
  // The folder shown (a Windows or native path); setting it reads it.
  const std::string& Directory() const { return directory_; }
  void SetDirectory(const std::string& directory);

  // The names of the matching files, sorted without regard to case.
  const TStrings& Items() const { return items_; }
  // Reads the folder again.
  void Update();

private:
  void ItemsChanged(TObject* Sender);

  std::string mask_ = "*.*";
  std::string directory_;
  TStrings items_;
};

}  // namespace vcl
