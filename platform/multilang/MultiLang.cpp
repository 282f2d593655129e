// TMultiLang: a form's captions swapped between languages from its word table.
#include "platform/multilang/MultiLang.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/vcl/CaptionAliases.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/Forms.h"

namespace {

// A function-local static, so the registry exists before the first constructor adds to it; the
// constructor and destructor keep it equal to the set of live components.
std::vector<TMultiLang*>& AllComponents() {
  static std::vector<TMultiLang*> components;
  return components;
}

// -1 means no language was chosen yet, and Loaded then changes nothing.
int currentLanguage = -1;

struct Caption {
  vcl::TControl* control;  // null for the form's caption
  std::string text;
};

struct CharSet {
  std::string fontName;
  int charset;
};

// "MS Sans Serif,1" -> font name and character set number.
CharSet ParseCharSet(const std::string& entry) {
  // The last comma splits the entry, so commas in the font name stay: "A,B,1" gives font "A,B" and
  // set 1, while ",1" is rejected for its empty font name.
  const size_t comma = entry.rfind(',');
  if (comma == std::string::npos || comma == 0)
    throw vcl::Exception("Character set entry \"" + entry + "\" is not \"font name,number\"");
  const std::string number = entry.substr(comma + 1);
  char* end = nullptr;
  const long charset = std::strtol(number.c_str(), &end, 10);
  // The end check rejects trailing text, as in "Arial,1x", and "Arial," fails because its number
  // is empty.
  if (number.empty() || *end != '\0' || charset < 0 || charset > 255)
    throw vcl::Exception("Character set entry \"" + entry + "\" has no valid character set number");
  return {entry.substr(0, comma), static_cast<int>(charset)};
}

}  // namespace

TMultiLang::TMultiLang(vcl::TComponent* Owner) : vcl::TComponent(Owner) {
  AllComponents().push_back(this);
  // The source is keyed by this, which lets the destructor remove exactly this component's source.
  vcl::AddCaptionSource(this, [this](const vcl::TControl& control, std::vector<std::string>& captions) {
    AddOtherCaptions(control, captions);
  });
}

TMultiLang::~TMultiLang() {
  vcl::RemoveCaptionSource(this);
  auto& all = AllComponents();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

// Null when the owner is not a form; ApplyLanguage then stops after its table checks.
vcl::TForm* TMultiLang::Form() const { return dynamic_cast<vcl::TForm*>(Owner()); }

void TMultiLang::Loaded() {
  // A form made after the language was chosen starts in that language.
  if (currentLanguage >= 0 && currentLanguage < languages_) ApplyLanguage(currentLanguage);
}

void TMultiLang::ApplyLanguage(int index) {
  if (index < 0 || index >= languages_)
    throw vcl::Exception("Language " + std::to_string(index) + " is not one of the " +
                         std::to_string(languages_) + " languages");
  // With 2 languages a group is 3 entries (key, text 0, text 1), so language 1 of the group at i
  // is entry i + 2.
  const int group = languages_ + 1;
  // A partial group would make wordTable_[i + 1 + index] read past the end.
  if (wordTable_.Count() % group != 0)
    throw vcl::Exception("The word table's " + std::to_string(wordTable_.Count()) +
                         " entries do not form groups of " + std::to_string(group));
  vcl::TForm* form = Form();
  if (!form) return;

  // Everything is checked before anything changes.
  std::vector<Caption> captions;
  for (int i = 0; i < wordTable_.Count(); i += group) {
    const std::string& key = wordTable_[i];
    const std::string& text = wordTable_[i + 1 + index];
    if (key == kFormCaptionKey) {
      captions.push_back({nullptr, text});
    } else if (auto* control = dynamic_cast<vcl::TControl*>(form->FindComponent(key))) {
      captions.push_back({control, text});
    }
  }
  std::optional<CharSet> charset;
  // Languages beyond the end of the character set list leave the font unchanged, and a bad entry
  // throws here, before any caption is set.
  if (index < charSets_.Count()) charset = ParseCharSet(charSets_[index]);

  for (const Caption& caption : captions)
    (caption.control ? caption.control : form)->SetCaption(caption.text);
  if (charset) {
    form->Font().SetName(charset->fontName);
    form->Font().SetCharset(charset->charset);
  }
}

void TMultiLang::AddOtherCaptions(const vcl::TComponent& control, std::vector<std::string>& captions) const {
  // Only named controls owned by this component's form get aliases.
  if (!Form() || control.Owner() != Form() || control.Name().empty()) return;
  const int group = languages_ + 1;
  // A trailing partial group is skipped here rather than raising an error, and every group with a
  // matching key adds its texts.
  for (int i = 0; i + group <= wordTable_.Count(); i += group) {
    if (wordTable_[i] != control.Name()) continue;
    for (int language = 0; language < languages_; ++language) captions.push_back(wordTable_[i + 1 + language]);
  }
}

void SetLanguage(int index) {
  if (index < 0) throw vcl::Exception("Language " + std::to_string(index) + " does not exist");
  // The index is stored before any form changes, so it stays stored even when an ApplyLanguage
  // below throws and leaves later components in their old language.
  currentLanguage = index;
  // The loop walks a copy because components created or destroyed while languages are applied
  // would change the registry.
  const std::vector<TMultiLang*> components = AllComponents();
  for (TMultiLang* component : components)
    if (component->Languages() > index && !component->IsDestroying()) component->ApplyLanguage(index);
}

int CurrentLanguage() { return currentLanguage; }
