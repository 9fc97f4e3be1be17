// Index definitions of a dataset: name, fields and options.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vdb {

class TDataSet;
class TIndexDefs;

enum TIndexOption : unsigned {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};
using TIndexOptions = unsigned;

class TIndexDef {
 public:
  TIndexDef(TIndexDefs* Owner, const std::string& Name, const std::string& Fields, TIndexOptions Options);

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  // Field names separated by ";".
  const std::string& Fields() const { return FFields; }
  void SetFields(const std::string& Value) { FFields = Value; }
  TIndexOptions Options() const { return FOptions; }
  void SetOptions(TIndexOptions Value) { FOptions = Value; }
  const std::string& Expression() const { return FExpression; }
  void SetExpression(const std::string& Value) { FExpression = Value; }
  TIndexDefs* Collection() const { return FOwner; }

 private:
  TIndexDefs* FOwner;
  std::string FName;
  std::string FFields;
  TIndexOptions FOptions;
  std::string FExpression;
};

// The index definitions of one dataset, in the order added.
class TIndexDefs {
 public:
  explicit TIndexDefs(TDataSet* DataSet) : FDataSet(DataSet) {}

  int Count() const { return static_cast<int>(FItems.size()); }
  TIndexDef* Items(int Index) const { return FItems.at(Index).get(); }
  TIndexDef* operator[](int Index) const { return Items(Index); }

  TIndexDef* Add(const std::string& Name, const std::string& Fields, TIndexOptions Options);
  void Clear();
  void Assign(const TIndexDefs& Other);
  int IndexOf(const std::string& Name) const;
  // Raises "Index '%s' not found".
  TIndexDef* Find(const std::string& Name) const;
  // The index whose fields are exactly these, else one whose fields begin with
  // them; descending and expression indexes do not count, and with
  // CaseInsensitive only case-insensitive ones do. nullptr when none.
  TIndexDef* GetIndexForFields(const std::string& Fields, bool CaseInsensitive) const;
  // As above; raises "No index for fields '%s'" when none.
  TIndexDef* FindIndexForFields(const std::string& Fields) const;

  void Update();
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }
  TDataSet* DataSet() const { return FDataSet; }

 private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TIndexDef>> FItems;
  bool FUpdated = false;
};

}  // namespace vdb
