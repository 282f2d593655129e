// TObject and TComponent: ownership, notifications and loading.
#include "platform/vcl/Component.h"

#include <algorithm>
#include <strings.h>

namespace vcl {

namespace {
// Removes every occurrence of item by the remove-erase idiom; if item is absent the list is left
// unchanged.
void Erase(std::vector<TComponent*>& list, TComponent* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}
}  // namespace

// A component created while its owner is loading starts out loading too, so the owner's EndLoading
// also calls its Loaded; insertion then sets owner_ and tells the owner's components.
TComponent::TComponent(TComponent* Owner) {
  if (Owner) {
    if (Owner->IsLoading()) state_ |= csLoading;
    Owner->InsertComponent(this);
  }
}

// csDestroying is set first so that later steps can see the teardown. Free-notification links are
// broken before the owned components go. The owner is told last, so its other components still
// hear of this one's removal.
TComponent::~TComponent() {
  state_ |= csDestroying;
  RemoveFreeNotifications();
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
  Notification(component, opInsert);
}

void TComponent::AnnounceInsertion() {
  if (owner_) owner_->Notification(this, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  // The owner's components are notified before the erase, so the component being removed, still in
  // components_, receives its own opRemove.
  Notification(component, opRemove);
  Erase(components_, component);
  component->owner_ = nullptr;
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    // The loop ends because each delete runs ~TComponent, which calls RemoveComponent and shrinks
    // components_; taking back() frees the last inserted first.
    delete last;  // its destructor removes it from this list
  }
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // An empty name never matches, not even a component whose own name is empty.
  if (name.empty()) return nullptr;
  for (TComponent* component : components_)
    if (strcasecmp(component->name_.c_str(), name.c_str()) == 0) return component;
  return nullptr;
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  // Forgetting a removed component here keeps RemoveFreeNotifications from reaching it later.
  if (operation == opRemove) Erase(freeNotifies_, component);
  // Iterate over a copy: a handler may free components.
  const std::vector<TComponent*> owned = components_;
  // The find check skips any component that an earlier handler freed during this loop.
  for (TComponent* c : owned)
    if (std::find(components_.begin(), components_.end(), c) != components_.end())
      c->Notification(component, operation);
}

void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  if (owner_ && component->owner_ == owner_) return;  // the owner tells both already
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) != freeNotifies_.end())
    return;
  freeNotifies_.push_back(component);
  // Registration is mutual and ends after one round trip. A->FreeNotification(B) adds B and calls
  // B->FreeNotification(A). That adds A and calls A->FreeNotification(B), which finds B already
  // listed and returns.
  component->FreeNotification(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  Erase(freeNotifies_, component);
  Erase(component->freeNotifies_, this);
}

void TComponent::RemoveFreeNotifications() {
  while (!freeNotifies_.empty()) {
    // Popping before notifying lets the loop end even if the other's Notification calls back into
    // this component.
    TComponent* other = freeNotifies_.back();
    freeNotifies_.pop_back();
    Erase(other->freeNotifies_, this);
    other->Notification(this, opRemove);
  }
}

void TComponent::BeginLoading() {
  state_ |= csLoading;
  for (TComponent* c : components_) c->BeginLoading();
}

void TComponent::EndLoading() {
  // A second call, or a call on a component that is not loading, does nothing, so Loaded runs once
  // per BeginLoading.
  if (!IsLoading()) return;
  for (TComponent* c : components_) c->EndLoading();
  state_ &= ~csLoading;
  Loaded();
}

}  // namespace vcl
