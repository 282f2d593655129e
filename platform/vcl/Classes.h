#pragma once
// TStrings: an ordered list of strings that tells its owner when it changed.

#include <string>
#include <vector>

#include "platform/vcl/Component.h"
#include "platform/vcl/Method.h"

namespace vcl {

class TStrings : public TObject {
public:
  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Strings(int index) const { return items_.at(index); }
  const std::string& operator[](int index) const { return items_.at(index); }
  const std::vector<std::string>& Items() const { return items_; }

  int Add(const std::string& s);
  void Insert(int index, const std::string& s);
  void Delete(int index);
  void Clear();
  int IndexOf(const std::string& s) const;
  void Assign(const std::vector<std::string>& items);

  // The lines, each ended by CR LF; setting it splits at CR LF, LF or CR.
  std::string Text() const;
  void SetText(const std::string& text);

  TNotifyEvent OnChange;

private:
  void Changed();

  std::vector<std::string> items_;
};

using TStringList = TStrings;

}  // namespace vcl
