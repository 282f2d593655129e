// Components: ownership, notifications, loading and method pointers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/Component.h"
#include "platform/vcl/Method.h"

namespace {

using vcl::TComponent;
using vcl::TOperation;

// A component that writes down what happens to it.
class Probe : public TComponent {
public:
  // Probe writes its frees, notifications and Loaded calls into a shared log, which must outlive
  // every probe that holds it.
  Probe(TComponent* owner, std::string name, std::vector<std::string>& log)
      : TComponent(owner), log_(log) {
    SetName(name);
  }
  ~Probe() override { log_.push_back("free " + Name()); }
  using TComponent::Notification;

protected:
  // The base handling runs first, and then the event is logged.
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    log_.push_back(Name() + (operation == vcl::opInsert ? " hears insert " : " hears remove ") +
                   component->Name());
  }
  // The "(still loading)" suffix would show whether the loading flag is still set when Loaded
  // runs. The loading test expects it absent.
  void Loaded() override { log_.push_back("loaded " + Name() + (IsLoading() ? " (still loading)" : "")); }

private:
  std::vector<std::string>& log_;
};

TEST(Component, OwnerFreesWhatItOwnsAndTellsTheOthers) {
  std::vector<std::string> log;
  auto* owner = new Probe(nullptr, "owner", log);
  auto* a = new Probe(owner, "a", log);
  new Probe(owner, "b", log);
  ASSERT_EQ(owner->ComponentCount(), 2);
  // The lookup finds "b" from "B", so names match without regard to case. Components(1) is the
  // second component inserted.
  EXPECT_EQ(owner->FindComponent("B"), owner->Components(1));
  EXPECT_EQ(a->Owner(), owner);

  log.clear();
  delete a;  // freed alone: it leaves its owner's list and the others hear of it
  EXPECT_EQ(owner->ComponentCount(), 1);
  // The destructor body logs "free a" first. The sibling then hears of the removal before the
  // owner does.
  EXPECT_EQ(log, (std::vector<std::string>{"free a", "b hears remove a", "owner hears remove a"}));

  log.clear();
  delete owner;
  // The owner's own destructor body runs before the components it owns are freed, so "free b"
  // comes last.
  EXPECT_EQ(log.front(), "free owner");
  EXPECT_EQ(log.back(), "free b");
}

// The insert notification reaches both the sibling and the owner. It is sent before SetName, so
// the logged name is empty and leaves a trailing space.
TEST(Component, InsertIsHeardByOwnerAndSiblings) {
  std::vector<std::string> log;
  Probe owner(nullptr, "owner", log);
  new Probe(&owner, "a", log);
  log.clear();
  new Probe(&owner, "b", log);
  // The new component has no name yet while it is inserted.
  EXPECT_EQ(log, (std::vector<std::string>{"a hears insert ", "owner hears insert "}));
}

// FreeNotification links components under different owners. Freeing the server tells the client
// even though they share no owner.
TEST(Component, FreeNotificationCrossesOwners) {
  std::vector<std::string> log;
  Probe ownerA(nullptr, "ownerA", log);
  Probe ownerB(nullptr, "ownerB", log);
  auto* client = new Probe(&ownerA, "client", log);
  auto* server = new Probe(&ownerB, "server", log);
  client->FreeNotification(server);
  log.clear();
  delete server;
  EXPECT_NE(std::find(log.begin(), log.end(), "client hears remove server"), log.end());

  // Once removed, the link is gone both ways: freeing the client later tells nobody.
  auto* other = new Probe(&ownerB, "other", log);
  client->FreeNotification(other);
  client->RemoveFreeNotification(other);
  log.clear();
  delete other;
  EXPECT_EQ(std::find(log.begin(), log.end(), "client hears remove other"), log.end());
}

// A component made while its owner is loading starts in the loading state. EndLoading calls Loaded
// on the owned part before the owner and clears the state on both.
TEST(Component, LoadingReachesComponentsMadeMeanwhileAndEndsWithLoaded) {
  std::vector<std::string> log;
  Probe form(nullptr, "form", log);
  form.BeginLoading();
  auto* part = new Probe(&form, "part", log);
  EXPECT_TRUE(part->IsLoading());
  EXPECT_TRUE(part->ComponentState() & vcl::csLoading);
  log.clear();
  form.EndLoading();
  EXPECT_EQ(log, (std::vector<std::string>{"loaded part", "loaded form"}));
  EXPECT_FALSE(form.IsLoading());
  EXPECT_FALSE(part->IsLoading());
}

// Target supplies plain and virtual members so that method pointers can be compared by code and by
// object.
struct Target {
  int calls = 0;
  void Handle(vcl::TObject*) { ++calls; }
  void Other(vcl::TObject*) {}
  virtual void Virtual(vcl::TObject*) {}
  virtual ~Target() = default;
};

// SameCode compares only the member that is called. The == operator also compares the bound
// object.
TEST(Method, CodeIdentityIgnoresTheObject) {
  Target one, two;
  const vcl::TNotifyEvent oneHandle(&one, &Target::Handle), twoHandle(&two, &Target::Handle);
  const vcl::TNotifyEvent oneOther(&one, &Target::Other);
  const vcl::TNotifyEvent oneVirtual(&one, &Target::Virtual), twoVirtual(&two, &Target::Virtual);
  EXPECT_TRUE(oneHandle.SameCode(twoHandle));
  EXPECT_FALSE(oneHandle == twoHandle);
  EXPECT_TRUE(oneHandle == vcl::TNotifyEvent(&one, &Target::Handle));
  EXPECT_FALSE(oneHandle.SameCode(oneOther));
  // Virtual members bound to different objects still have the same code.
  EXPECT_TRUE(oneVirtual.SameCode(twoVirtual));
  EXPECT_EQ(oneHandle.Object(), &one);

  // Calling the event runs the member on the object bound at construction, here two.
  twoHandle(nullptr);
  EXPECT_EQ(two.calls, 1);
}

// Copies of a lambda event keep the same code identity. A second lambda with an identical body
// does not.
TEST(Method, ALambdaEqualsOnlyItsCopies) {
  int calls = 0;
  const vcl::TNotifyEvent first([&](vcl::TObject*) { ++calls; });
  const vcl::TNotifyEvent copy = first;
  const vcl::TNotifyEvent second([&](vcl::TObject*) { ++calls; });
  EXPECT_TRUE(first.SameCode(copy));
  EXPECT_FALSE(first.SameCode(second));
  copy(nullptr);
  EXPECT_EQ(calls, 1);

  // An empty event tests false. Two empty events have the same code, and an empty event differs
  // from any lambda.
  const vcl::TNotifyEvent empty;
  EXPECT_FALSE(empty);
  EXPECT_TRUE(empty.SameCode(vcl::TNotifyEvent()));
  EXPECT_FALSE(empty.SameCode(first));
}

}  // namespace
