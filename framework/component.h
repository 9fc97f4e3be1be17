// Components: ownership, names, the loading state and the free notifications.
//
// A TComponent owns the components created with it as their owner and frees
// them, last first, when it is destroyed. Names are unique among the
// components of one owner (compared without regard to case); an empty name is
// always allowed.
//
// Loading stands in for reading a form resource: BeginLoading marks the owner
// and every component inserted into it while it loads with csLoading; property
// setters that must not act yet (Active, Connected) only store their value
// while the flag is set. EndLoading calls Loaded on each component still
// loading, in creation order, and then on the owner; Loaded clears the flag and
// applies what was stored.
//
// Notification(Component, Operation) reaches the owner of an inserted or
// removed component and, through the owner, every other component it owns;
// FreeNotification asks to be told (opRemove) when another component goes.
// Not thread-safe: a component tree is used by one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "common/event_slot.h"

namespace vdb {

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = TEventSlot<void(TObject* Sender)>;

enum TComponentStateFlag : unsigned {
  csLoading = 1,
  csReading = 2,
  csDestroying = 4,
  csDesigning = 8,
};

enum TOperation { opInsert, opRemove };

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  // Raises EComponentError when another component of the owner has the name.
  void SetName(const std::string& NewName);

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const { return FComponents.at(Index); }
  // The owned component of that name (case ignored), or nullptr.
  TComponent* FindComponent(const std::string& AName) const;

  unsigned ComponentState() const { return FComponentState; }
  bool IsLoading() const { return (FComponentState & csLoading) != 0; }
  bool IsDestroying() const { return (FComponentState & csDestroying) != 0; }

  // Loading scope of a component tree (see the header comment).
  void BeginLoading();
  void EndLoading();

  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Moves a component between owners.
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);

  // Frees every owned component, last first.
  void DestroyComponents();

 protected:
  virtual void Loaded();
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Called by SetName before the name changes; may raise.
  virtual void ValidateRename(TComponent* AComponent, const std::string& CurName, const std::string& NewName);
  // Stores the name; overridden by components that react to renaming.
  virtual void SetComponentName(const std::string& NewName);
  // Marks the component as being destroyed (called first by the destructor).
  void Destroying() { FComponentState |= csDestroying; }
  void SetLoadingFlag(bool On);
  // Tells the owner (and through it the other owned components) about this
  // component once more. The base constructor inserts the component before the
  // derived parts exist, so a derived constructor that others must recognise
  // by type calls this at its end.
  void AnnounceInsert();

 private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  void ForgetFreeNotification(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  std::string FName;
  unsigned FComponentState = 0;
  std::vector<TComponent*> FComponents;    // owned
  std::vector<TComponent*> FFreeNotifies;  // not owned
};

}  // namespace vdb
