// TStrings: an ordered list of strings that tells its owner when it changed.
#include "platform/vcl/Classes.h"

#include <algorithm>

#include "platform/vcl/Exceptions.h"

namespace vcl {

// Every change passes through here; with no handler set, nothing happens.
void TStrings::Changed() {
  if (OnChange) OnChange(this);
}

int TStrings::Add(const std::string& s) {
  items_.push_back(s);
  Changed();
  // The new item is always last, so its index is Count() - 1.
  return Count() - 1;
}

void TStrings::Insert(int index, const std::string& s) {
  // An index equal to Count() is allowed and appends.
  if (index < 0 || index > Count()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  items_.insert(items_.begin() + index, s);
  Changed();
}

void TStrings::Delete(int index) {
  if (index < 0 || index >= Count()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  items_.erase(items_.begin() + index);
  Changed();
}

void TStrings::Clear() {
  // Clearing an empty list does not fire OnChange.
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

int TStrings::IndexOf(const std::string& s) const {
  auto it = std::find(items_.begin(), items_.end(), s);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

// Fires OnChange even when the new items equal the old ones.
void TStrings::Assign(const std::vector<std::string>& items) {
  items_ = items;
  Changed();
}

std::string TStrings::Text() const {
  std::string text;
  // Every line, the last one included, ends with CR LF, so SetText(Text()) gives back the same
  // lines.
  for (const std::string& s : items_) text += s + "\r\n";
  return text;
}

void TStrings::SetText(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // CR then LF counts as one break and a lone CR or LF as one each, so "a\r\n\nb" gives "a", "",
    // "b", and a final break adds no empty line.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  Assign(lines);
}

}  // namespace vcl
