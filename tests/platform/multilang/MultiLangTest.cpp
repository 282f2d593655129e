// The localisation component: captions, fonts and typed input in either language.
#include <gtest/gtest.h>

#include "platform/multilang/MultiLang.h"
#include "platform/vcl/CaptionAliases.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/platform/vcl/VclTestSupport.h"

namespace {

// A form with a label, a button and a localisation component of `languages`
// languages (English, Chinese and, with three, German).
class LocalisedForm : public vcl::TForm {
public:
  LocalisedForm(vcl::TComponent* owner, int languages) : vcl::TForm(owner) {
    BeginLoading();
    SetCaption("Window");
    label = Place<vcl::TLabel>("Label1", "Status:");
    button = Place<vcl::TButton>("btnExit", "Exit");
    other = Place<vcl::TLabel>("Label6", "C:\\Ravelstone");
    words = new TMultiLang(this);
    words->SetLanguages(languages);
    if (languages == 2) {
      // With two languages, the table is a flat list of groups of three: a name ("%Form%" for the
      // form's own caption, otherwise a control name), then the English and Chinese words.
      // "NoSuchControl" names no control on the form.
      words->WordTable().Assign({"%Form%", "Window", "窗口", "btnExit", "Exit", "离开", "Label1",
                                 "Status:", "工作状态:", "NoSuchControl", "x", "y"});
      // There is one "font name,charset" entry per language. The first test shows that language 1
      // sets the form font to SimSun with charset 134.
      words->CharSets().Assign({"MS Sans Serif,1", "SimSun,134"});
    } else {
      // With three languages, each group has four items, so these eight items make two groups.
      // There is no Label1 entry and no charset list.
      words->WordTable().Assign({"%Form%", "Window", "窗口", "Fenster", "btnExit", "Exit", "离开", "Ende"});
    }
    Created();
  }

  // Makes a control owned and parented by the form, with the given name and caption, so the table
  // can find it by name.
  template <class T>
  T* Place(const char* name, const char* caption) {
    T* control = new T(this);
    control->SetName(name);
    control->SetParent(this);
    control->SetCaption(caption);
    return control;
  }

  vcl::TLabel* label;
  vcl::TButton* button;
  vcl::TLabel* other;
  TMultiLang* words;
};

TEST(MultiLang, ApplyingALanguageSetsCaptionsAndTheFormFont) {
  vcltest::RecordingApplication app;
  auto* form = new LocalisedForm(vcl::Application, 2);
  // Index 1 picks the second word of each group.
  form->words->ApplyLanguage(1);
  EXPECT_EQ(form->Caption(), "窗口");
  EXPECT_EQ(form->label->Caption(), "工作状态:");
  EXPECT_EQ(form->button->Caption(), "离开");
  EXPECT_EQ(form->other->Caption(), "C:\\Ravelstone");  // not in the table: untouched
  EXPECT_EQ(form->Font().Name(), "SimSun");
  EXPECT_EQ(form->Font().Charset(), 134);

  form->words->ApplyLanguage(0);
  EXPECT_EQ(form->Caption(), "Window");
  EXPECT_EQ(form->button->Caption(), "Exit");
  EXPECT_EQ(form->Font().Name(), "MS Sans Serif");
  EXPECT_EQ(form->Font().Charset(), 1);
}

// SetLanguage reaches only components with more languages than the index. Index 2 changes the
// three-language form, while the two-language form keeps "Window".
TEST(MultiLang, SetLanguageReachesOnlyComponentsWithThatManyLanguages) {
  vcltest::RecordingApplication app;
  auto* two = new LocalisedForm(vcl::Application, 2);
  auto* three = new LocalisedForm(vcl::Application, 3);
  SetLanguage(2);
  EXPECT_EQ(CurrentLanguage(), 2);
  EXPECT_EQ(two->Caption(), "Window");
  EXPECT_EQ(three->Caption(), "Fenster");
  SetLanguage(1);
  EXPECT_EQ(two->Caption(), "窗口");
  EXPECT_EQ(three->button->Caption(), "离开");

  // A form made later starts in the program's language.
  auto* later = new LocalisedForm(vcl::Application, 2);
  // The later form already shows the Chinese caption once construction finishes, without any
  // ApplyLanguage call.
  EXPECT_EQ(later->Caption(), "窗口");
  SetLanguage(0);
  // A negative index is refused with an exception.
  EXPECT_THROW(SetLanguage(-1), vcl::Exception);
}

// Each case is broken in a different way. Case one has five words, which leaves two over after one
// group of three. Case two has a charset entry without ",charset". Case three has a charset that
// is not a number. Every case must throw and leave the caption and the font as they were.
TEST(MultiLang, ABrokenTableIsRefusedAndChangesNothing) {
  vcltest::RecordingApplication app;
  auto* form = new LocalisedForm(vcl::Application, 2);
  form->words->ApplyLanguage(0);
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> charsets;
  };
  const Case cases[] = {
      {{"%Form%", "Window", "窗口", "btnExit", "Exit"}, {"MS Sans Serif,1", "MS Sans Serif,1"}},
      {{"%Form%", "Window", "窗口"}, {"MS Sans Serif,1", "MS Sans Serif"}},
      {{"%Form%", "Window", "窗口"}, {"MS Sans Serif,1", "MS Sans Serif,x"}},
  };
  for (const Case& c : cases) {
    form->words->WordTable().Assign(c.words);
    form->words->CharSets().Assign(c.charsets);
    EXPECT_THROW(form->words->ApplyLanguage(1), vcl::Exception);
    EXPECT_EQ(form->Caption(), "Window");
    EXPECT_EQ(form->Font().Name(), "MS Sans Serif");
  }
  // With two languages, index 2 is refused as well.
  EXPECT_THROW(form->words->ApplyLanguage(2), vcl::Exception);
}

// CaptionsOf gives the control's current caption followed by its table words. The duplicate "Exit"
// is kept. A control that is not in the table gives only its caption.
TEST(MultiLang, TypedInputMayNameAControlInEitherLanguage) {
  vcltest::RecordingApplication app;
  auto* form = new LocalisedForm(vcl::Application, 2);
  EXPECT_EQ(vcl::CaptionsOf(*form->button), (std::vector<std::string>{"Exit", "Exit", "离开"}));
  EXPECT_EQ(vcl::CaptionsOf(*form->other), (std::vector<std::string>{"C:\\Ravelstone"}));
}

}  // namespace
