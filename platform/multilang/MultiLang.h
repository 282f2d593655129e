#pragma once
// TMultiLang: swaps the captions of the form that owns it between languages.
//
// Its word table is one flat list of strings in groups of Languages()+1: a
// key, then the key's text in each language. The key "%Form%" stands for the
// form's caption; any other key names a control of the form. Its character
// set list has one entry per language, "font name,character set", applied
// to the form's font when that language becomes active.

#include <string>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Component.h"

namespace vcl {
class TForm;
}

class TMultiLang : public vcl::TComponent {
public:
  explicit TMultiLang(vcl::TComponent* Owner);
  ~TMultiLang() override;

  int Languages() const { return languages_; }
  void SetLanguages(int count) { languages_ = count; }
  vcl::TStrings& WordTable() { return wordTable_; }
  const vcl::TStrings& WordTable() const { return wordTable_; }
  vcl::TStrings& CharSets() { return charSets_; }
  const vcl::TStrings& CharSets() const { return charSets_; }

  // Shows the owning form in language `index` (0 to Languages()-1). A word
  // table or character set entry that does not fit raises an Exception and
  // changes nothing.
  void ApplyLanguage(int index);

protected:
  void Loaded() override;

private:
  vcl::TForm* Form() const;
  void AddOtherCaptions(const vcl::TComponent& control, std::vector<std::string>& captions) const;

  int languages_ = 1;
  vcl::TStrings wordTable_;
  vcl::TStrings charSets_;
};

// The key of the form's caption in the word table.
inline constexpr const char* kFormCaptionKey = "%Form%";

// Applies language `index` to every TMultiLang of the program that has more
// than `index` languages, and remembers it as the program's language.
void SetLanguage(int index);
// The language last set, or -1 before the first SetLanguage.
int CurrentLanguage();
