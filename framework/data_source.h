// Data sources: a named handle on a dataset through which other components
// (detail datasets) follow it.
#pragma once

#include <functional>
#include <vector>

#include "framework/component.h"
#include "framework/data_set.h"

namespace vdb {

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* AOwner) : TComponent(AOwner) {}
  ~TDataSource() override;

  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* Value);

  // Called when the dataset opens or closes, and when its current record
  // changes (Field nullptr) or one of its fields changes.
  std::function<void(TDataSource* Sender, TField* Field)> OnDataChange;
  std::function<void(TDataSource* Sender)> OnStateChange;

  // Followers of this source (detail datasets) register a link.
  void AddFollower(TDataLink* Link);
  void RemoveFollower(TDataLink* Link);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  class TSourceLink : public TDataLink {
   public:
    explicit TSourceLink(TDataSource* Owner) : FOwner(Owner) {}
    void ActiveChanged() override;
    void RecordChanged(TField* Field) override;

   private:
    TDataSource* FOwner;
  };
  TDataSet* FDataSet = nullptr;
  TSourceLink FLink{this};
  std::vector<TDataLink*> FFollowers;  // not owned
};

}  // namespace vdb
