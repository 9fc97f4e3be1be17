// Field definitions of a dataset: name, type, size and whether a value is required.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/field_types.h"

namespace vdb {

class TDataSet;
class TFieldDefs;

class TFieldDef {
 public:
  TFieldDef(TFieldDefs* Owner, const std::string& Name, TFieldType DataType, int Size, bool Required, int FieldNo);

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value) { FDataType = Value; }
  int Size() const { return FSize; }
  void SetSize(int Value) { FSize = Value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  // 1-based position of the field in the dataset's records.
  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int Value) { FFieldNo = Value; }
  int Precision() const { return FPrecision; }
  void SetPrecision(int Value) { FPrecision = Value; }
  bool InternalCalcField() const { return FInternalCalcField; }
  void SetInternalCalcField(bool Value) { FInternalCalcField = Value; }
  TFieldDefs* Collection() const { return FOwner; }

 private:
  TFieldDefs* FOwner;
  std::string FName;
  TFieldType FDataType;
  int FSize;
  bool FRequired;
  int FFieldNo;
  int FPrecision = 0;
  bool FInternalCalcField = false;
};

// The field definitions of one dataset, in field order. Update() brings them
// up to date from the dataset (which may read them from its table) unless
// they are already current.
class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* DataSet) : FDataSet(DataSet) {}

  int Count() const { return static_cast<int>(FItems.size()); }
  TFieldDef* Items(int Index) const { return FItems.at(Index).get(); }
  TFieldDef* operator[](int Index) const { return Items(Index); }

  // Appends a definition; FieldNo is its position. Raises "Duplicate field
  // name" for a name already present (case ignored) and for an empty name.
  TFieldDef* Add(const std::string& Name, TFieldType DataType, int Size = 0, bool Required = false);
  void Clear();
  int IndexOf(const std::string& Name) const;
  // The definition of that name, or nullptr.
  TFieldDef* FindDef(const std::string& Name) const;
  // The definition of that name; raises "Field '%s' not found".
  TFieldDef* Find(const std::string& Name) const;

  void Update();
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }
  TDataSet* DataSet() const { return FDataSet; }

 private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TFieldDef>> FItems;
  bool FUpdated = false;
};

}  // namespace vdb
