#include <gtest/gtest.h>

#include <fstream>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/FileCtrl.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/platform/vcl/VclTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

// A small form built the way program forms are.
class SmallForm : public vcl::TForm {
public:
  explicit SmallForm(vcl::TComponent* owner) : vcl::TForm(owner) {
    BeginLoading();
    SetName("SmallForm");
    SetCaption("Small");
    SetClientSize(200, 100);
    Font().SetName("MS Sans Serif");
    memo = Make<vcl::TMemo>("Memo");
    label = Make<vcl::TLabel>("Label");
    label->SetCaption("Hello");
    status = Make<vcl::TStatusBar>("Status");
    check = Make<vcl::TCheckBox>("Check");
    check->SetCaption("Option");
    check->SetChecked(true);  // while loading: no click
    check->OnClick = vcl::TNotifyEvent([this](vcl::TObject*) { ++clicks; });
    SetVisible(true);
    Created();
  }
  ~SmallForm() override { Destroying(); }

  template <class T>
  T* Make(const char* name) {
    T* control = new T(this);
    control->SetName(name);
    control->SetParent(this);
    return control;
  }

  vcl::TMemo* memo;
  vcl::TLabel* label;
  vcl::TStatusBar* status;
  vcl::TCheckBox* check;
  int clicks = 0;
};

// A failing OnCreate is shown like any exception; the form is made and shown.
class FailingForm : public vcl::TForm {
public:
  explicit FailingForm(vcl::TComponent* owner) : vcl::TForm(owner) {
    BeginLoading();
    SetVisible(true);
    OnCreate = vcl::TNotifyEvent([](vcl::TObject*) { throw vcl::EInOutError("Invalid filename", 3); });
    Created();
  }
};

TEST(Controls, AnExceptionInOnCreateIsShownAndTheFormStillComes) {
  vcltest::RecordingApplication app;
  auto* form = new FailingForm(vcl::Application);
  EXPECT_TRUE(form->Showing());
  ASSERT_EQ(app.record->dialogs.size(), 1u);
  EXPECT_EQ(app.record->dialogs[0].Text, "Invalid filename.");
}

TEST(Controls, ParentFontFollowsTheFormUntilTheControlSetsItsOwn) {
  vcltest::RecordingApplication app;
  auto* form = new SmallForm(vcl::Application);
  form->label->Font().SetHeight(-12);
  form->Font().SetName("Other");
  EXPECT_EQ(form->memo->Font().Name(), "Other");
  EXPECT_TRUE(form->memo->ParentFont());
  EXPECT_EQ(form->label->Font().Name(), "MS Sans Serif");
  EXPECT_FALSE(form->label->ParentFont());
}

TEST(Controls, CheckBoxClickTogglesAndRunsOnClick) {
  vcltest::RecordingApplication app;
  auto* form = new SmallForm(vcl::Application);
  EXPECT_TRUE(form->check->Checked());
  EXPECT_EQ(form->clicks, 0);
  form->check->Click();
  EXPECT_FALSE(form->check->Checked());
  EXPECT_EQ(form->clicks, 1);
}

TEST(Controls, FileListBoxShowsOnlyMatchingFilesSorted) {
  kvn7test::TempFolder folder("vclfiles");
  for (const char* name : {"b.exe", "A.EXE", "c.txt", "setup.exe.bak", "noext"}) folder.Write(name, "x");
  ASSERT_EQ(system(("mkdir " + folder.File("dir.exe")).c_str()), 0);
  vcltest::RecordingApplication app;
  auto* form = new SmallForm(vcl::Application);
  auto* list = form->Make<vcl::TFileListBox>("Files");
  list->SetMask("*.exe");
  list->SetDirectory(folder.Path());
  EXPECT_EQ(list->Items().Items(), (std::vector<std::string>{"A.EXE", "b.exe"}));
  folder.Write("c.exe", "x");
  list->Update();
  EXPECT_EQ(list->Items().Count(), 3);
  list->SetMask("*.txt;noext");
  EXPECT_EQ(list->Items().Items(), (std::vector<std::string>{"c.txt", "noext"}));
}

TEST(Controls, ConsolePrintsWhatChangesOneLineEach) {
  vcltest::RecordingApplication app;
  vcl::SetFrontEnd(vcl::CreateConsoleFrontEnd());
  testing::internal::CaptureStdout();
  auto* form = new SmallForm(vcl::Application);
  form->memo->Lines().Add("one");
  form->memo->Lines().Add("two");
  form->memo->Lines().Clear();
  form->memo->Lines().Add("three");
  form->status->SetSimpleText("Working");
  form->label->SetCaption("Bye");
  form->check->Click();
  form->SetCaption("Renamed");
  form->Hide();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "caption: Small\n"
            "Label: Hello\n"
            "Check: [x] Option\n"
            "Memo+ one\n"
            "Memo+ two\n"
            "Memo: (cleared)\n"
            "Memo+ three\n"
            "status: Working\n"
            "Label: Bye\n"
            "Check: [ ] Option\n"
            "caption: Renamed\n"
            "closed: Renamed\n");
}

}  // namespace
