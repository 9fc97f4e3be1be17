// Data sources: a named handle on a dataset that others follow.
#include "framework/data_source.h"

#include <algorithm>

namespace vdb {

TDataSource::~TDataSource() {
  FLink.SetDataSet(nullptr);
  // The loop walks a copy, so a follower may add or remove links from inside its callback without
  // upsetting the iteration.
  std::vector<TDataLink*> F = FFollowers;
  for (TDataLink* L : F) L->ActiveChanged();
  FFollowers.clear();
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  if (FDataSet) RemoveFreeNotification(FDataSet);
  FDataSet = Value;
  if (FDataSet) FreeNotification(FDataSet);
  // The link comes last, so callbacks it triggers already find the new dataset in FDataSet.
  FLink.SetDataSet(Value);
}

void TDataSource::AddFollower(TDataLink* Link) {
  // Duplicates are dropped, so a link registered twice still gets one call per event.
  if (std::find(FFollowers.begin(), FFollowers.end(), Link) == FFollowers.end()) FFollowers.push_back(Link);
}

void TDataSource::RemoveFollower(TDataLink* Link) {
  FFollowers.erase(std::remove(FFollowers.begin(), FFollowers.end(), Link), FFollowers.end());
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FDataSet) {
    // FDataSet is cleared before the link lets go, so handlers run from here no longer reach the
    // dataset being removed.
    FDataSet = nullptr;
    FLink.SetDataSet(nullptr);
  }
}

void TDataSource::TSourceLink::ActiveChanged() {
  if (FOwner->OnStateChange) FOwner->OnStateChange(FOwner);
  std::vector<TDataLink*> F = FOwner->FFollowers;
  for (TDataLink* L : F) L->ActiveChanged();
}

void TDataSource::TSourceLink::RecordChanged(TField* Field) {
  if (FOwner->OnDataChange) FOwner->OnDataChange(FOwner, Field);
  std::vector<TDataLink*> F = FOwner->FFollowers;
  for (TDataLink* L : F) L->RecordChanged(Field);
}

}  // namespace vdb
