// Components: ownership, names, the loading state and the free notifications.
#include "framework/component.h"

#include <algorithm>
#include <exception>

#include "common/db_error.h"
#include "framework/framework_messages.h"
#include "framework/str_utils.h"

namespace vdb {

namespace {

// Only ASCII letters, digits and the underscore count, with no digit in front: "Session1" passes,
// "1bad" and the empty string fail. The ranges are spelled out, so the locale has no say.
bool IsValidIdent(const std::string& S) {
  if (S.empty()) return false;
  auto Alpha = [](char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; };
  if (!Alpha(S[0])) return false;
  for (char C : S)
    if (!Alpha(C) && !(C >= '0' && C <= '9')) return false;
  return true;
}

}  // namespace

// The owner is told of the insertion while only the base part exists and the name is still empty.
// Handlers that test for a derived type therefore do not recognise the component yet.
TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // A link is recorded on both sides, so the other side drops its entry before it is told. Taking
  // the entry off the list first lets a handler change the list without upsetting the loop.
  while (!FFreeNotifies.empty()) {
    TComponent* C = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    C->ForgetFreeNotification(this);
    C->Notification(this, opRemove);
  }
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::SetName(const std::string& NewName) {
  if (NewName == FName) return;
  if (!NewName.empty() && !IsValidIdent(NewName))
    throw EComponentError(FormatMessage(msg::kSInvalidName, NewName.c_str()));
  // The owner does the check because it knows the siblings. Without an owner the base check has
  // nothing to compare with and accepts the name.
  if (FOwner)
    FOwner->ValidateRename(this, FName, NewName);
  else
    ValidateRename(nullptr, FName, NewName);
  SetComponentName(NewName);
}

void TComponent::SetComponentName(const std::string& NewName) { FName = NewName; }

void TComponent::ValidateRename(TComponent* AComponent, const std::string& CurName, const std::string& NewName) {
  if (AComponent && !NewName.empty() && !SameText(CurName, NewName)) {
    TComponent* Other = FindComponent(NewName);
    if (Other && Other != AComponent) throw EComponentError(FormatMessage(msg::kSDuplicateName, NewName.c_str()));
  }
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* C : FComponents)
    if (SameText(C->FName, AName)) return C;
  return nullptr;
}

void TComponent::BeginLoading() { SetLoadingFlag(true); }

void TComponent::SetLoadingFlag(bool On) {
  if (On)
    FComponentState |= csLoading | csReading;
  else
    FComponentState &= ~(csLoading | csReading);
}

// The pending components are listed before the first Loaded call, because handlers may insert or
// free components. A failing step does not stop the others: its loading flag is cleared, the first
// exception is kept, and it is raised once the owner has been handled too.
void TComponent::EndLoading() {
  std::vector<TComponent*> Pending;
  for (TComponent* C : FComponents)
    if (C->IsLoading()) Pending.push_back(C);
  std::exception_ptr First;
  for (TComponent* C : Pending) {
    // A Loaded step may free siblings; only call those still owned.
    if (std::find(FComponents.begin(), FComponents.end(), C) == FComponents.end()) continue;
    try {
      C->Loaded();
    } catch (...) {
      C->SetLoadingFlag(false);
      if (!First) First = std::current_exception();
    }
  }
  try {
    Loaded();
  } catch (...) {
    SetLoadingFlag(false);
    if (!First) First = std::current_exception();
  }
  if (First) std::rethrow_exception(First);
}

void TComponent::AnnounceInsert() {
  if (FOwner) FOwner->Notification(this, opInsert);
}

void TComponent::Loaded() { SetLoadingFlag(false); }

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) ForgetFreeNotification(AComponent);
  // Pass it on to the owned components; copy first since a handler may free one.
  std::vector<TComponent*> Owned = FComponents;
  for (auto It = Owned.rbegin(); It != Owned.rend(); ++It) {
    TComponent* C = *It;
    if (C == AComponent) continue;
    // The copy may hold a pointer to a component freed by an earlier handler, so it is looked up
    // in the live list before it is used.
    if (std::find(FComponents.begin(), FComponents.end(), C) == FComponents.end()) continue;
    C->Notification(AComponent, Operation);
  }
}

// Both sides record the link, so whichever component is destroyed first can remove itself from the
// other. Asking twice adds nothing.
void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
  if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
      AComponent->FFreeNotifies.end())
    AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  ForgetFreeNotification(AComponent);
  AComponent->ForgetFreeNotification(this);
}

void TComponent::ForgetFreeNotification(TComponent* AComponent) {
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent), FFreeNotifies.end());
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  ValidateRename(AComponent, std::string(), AComponent->FName);
  Insert(AComponent);
  if (IsLoading()) AComponent->SetLoadingFlag(true);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  // Handlers run before the unlinking, so they still find the component in the list and its owner
  // set.
  Notification(AComponent, opRemove);
  Remove(AComponent);
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), AComponent), FComponents.end());
  AComponent->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
  // The list is read afresh on each turn, since handlers may shorten it. Unlinking before the
  // delete leaves the destructor without an owner to call back.
  while (!FComponents.empty()) {
    TComponent* C = FComponents.back();
    RemoveComponent(C);
    delete C;
  }
}

}  // namespace vdb
