#pragma once
// TObject and TComponent: the base of everything the program builds. A
// component may have an owner; the owner frees the components it owns and
// tells its components when one is inserted or removed.

#include <string>
#include <vector>

namespace vcl {

class TObject {
public:
  virtual ~TObject() = default;
};

enum TOperation { opInsert, opRemove };

// Component state flags; ComponentState() returns a set of them.
enum TComponentStateFlag : unsigned {
  csLoading = 1u << 0,     // design-time settings are being applied
  csDesigning = 1u << 1,   // never set in this program; kept for the stack's checks
  csDestroying = 1u << 2,  // the destructor is running
};
using TComponentState = unsigned;

class TComponent : public TObject {
public:
  explicit TComponent(TComponent* Owner);
  ~TComponent() override;

  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }

  TComponentState ComponentState() const { return state_; }
  bool IsLoading() const { return state_ & csLoading; }
  bool IsDesigning() const { return state_ & csDesigning; }
  bool IsDestroying() const { return state_ & csDestroying; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(index); }
  // The owned component with this name (case-insensitive), or null.
  TComponent* FindComponent(const std::string& name) const;

  // Asks to be told (opRemove) when component is destroyed, and tells it
  // in turn; needed only between components of different owners.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Design-time settings: while loading, this component and those it owns
  // (also those created meanwhile) carry csLoading; EndLoading clears it and
  // calls Loaded, owned components first.
  void BeginLoading();
  void EndLoading();

  // Frees every owned component, last created first.
  void DestroyComponents();

protected:
  // Called on insertion and removal of an owned component, and on removal
  // of a component this one asked to be told about. The base passes the
  // news on to every owned component.
  virtual void Notification(TComponent* component, TOperation operation);
  virtual void Loaded() {}
  // The owner's components are told of an insertion while this component's
  // base is constructed, before a subclass's type can be recognized; a
  // subclass that others look for tells them again once it is constructed.
  void AnnounceInsertion();

private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  void RemoveFreeNotifications();

  TComponent* owner_ = nullptr;
  std::string name_;
  TComponentState state_ = 0;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
};

}  // namespace vcl
