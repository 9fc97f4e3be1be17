// Field and index definitions of a dataset.
#include "framework/field_defs.h"

#include "common/db_error.h"
#include "framework/data_set.h"
#include "framework/framework_messages.h"
#include "framework/index_defs.h"
#include "framework/str_utils.h"

namespace vdb {

// Keeps a dataset's field and index definitions in two owning lists and looks them up by name,
// ignoring case. Update on either list asks the dataset to refill it only while the updated flag
// is off; Update does not set that flag itself, SetUpdated does, and Clear turns it off so that
// the next Update asks again. Pointers handed out belong to the list and dangle after its Clear,
// or after Assign on an index list.
TFieldDef::TFieldDef(TFieldDefs* Owner, const std::string& Name, TFieldType DataType, int Size, bool Required,
                     int FieldNo)
    : FOwner(Owner), FName(Name), FDataType(DataType), FSize(Size), FRequired(Required), FFieldNo(FieldNo) {}

TFieldDef* TFieldDefs::Add(const std::string& Name, TFieldType DataType, int Size, bool Required) {
  if (Name.empty() || FindDef(Name)) DatabaseErrorFmt(msg::kSDuplicateFieldName, Name);
  // Count() is read before the item is appended, so the first definition gets FieldNo 1 and the
  // third gets 3.
  FItems.push_back(std::make_unique<TFieldDef>(this, Name, DataType, Size, Required, Count() + 1));
  return FItems.back().get();
}

void TFieldDefs::Clear() {
  FItems.clear();
  FUpdated = false;
}

int TFieldDefs::IndexOf(const std::string& Name) const {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (SameText(FItems[I]->Name(), Name)) return static_cast<int>(I);
  return -1;
}

TFieldDef* TFieldDefs::FindDef(const std::string& Name) const {
  int I = IndexOf(Name);
  return I < 0 ? nullptr : FItems[I].get();
}

TFieldDef* TFieldDefs::Find(const std::string& Name) const {
  TFieldDef* D = FindDef(Name);
  if (!D) DatabaseErrorFmt(msg::kSFieldNotFound, Name);
  return D;
}

void TFieldDefs::Update() {
  // Without a dataset this does nothing, and the list stays as filled by hand.
  if (!FUpdated && FDataSet) FDataSet->UpdateFieldDefs();
}

TIndexDef::TIndexDef(TIndexDefs* Owner, const std::string& Name, const std::string& Fields, TIndexOptions Options)
    : FOwner(Owner), FName(Name), FFields(Fields), FOptions(Options) {}

TIndexDef* TIndexDefs::Add(const std::string& Name, const std::string& Fields, TIndexOptions Options) {
  FItems.push_back(std::make_unique<TIndexDef>(this, Name, Fields, Options));
  return FItems.back().get();
}

void TIndexDefs::Clear() {
  FItems.clear();
  FUpdated = false;
}

void TIndexDefs::Assign(const TIndexDefs& Other) {
  // Copying a list onto itself would destroy the source in the clear below.
  if (&Other == this) return;
  FItems.clear();
  for (const auto& D : Other.FItems) {
    TIndexDef* N = Add(D->Name(), D->Fields(), D->Options());
    // The constructor takes no expression, so it has to be copied separately.
    N->SetExpression(D->Expression());
  }
}

int TIndexDefs::IndexOf(const std::string& Name) const {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (SameText(FItems[I]->Name(), Name)) return static_cast<int>(I);
  return -1;
}

TIndexDef* TIndexDefs::Find(const std::string& Name) const {
  int I = IndexOf(Name);
  if (I < 0) DatabaseErrorFmt(msg::kSIndexNotFound, Name);
  return FItems[I].get();
}

TIndexDef* TIndexDefs::GetIndexForFields(const std::string& Fields, bool CaseInsensitive) const {
  std::vector<std::string> Want = SplitFieldNames(Fields);
  if (Want.empty()) return nullptr;
  // An exact match wins over an earlier longer index: for "A;B" with indexes "A;B;C" and "A;B",
  // pass 0 skips the first (3 fields against 2) and returns the second. Only pass 1 accepts
  // "A;B;C".
  for (int Pass = 0; Pass < 2; ++Pass) {
    bool Exact = Pass == 0;
    for (const auto& D : FItems) {
      if (D->Options() & (ixDescending | ixExpression)) continue;
      if (CaseInsensitive && !(D->Options() & ixCaseInsensitive)) continue;
      std::vector<std::string> Have = SplitFieldNames(D->Fields());
      // Rejecting shorter indexes here keeps Have[I] in range below.
      if (Have.size() < Want.size() || (Exact && Have.size() != Want.size())) continue;
      bool Match = true;
      // Position counts: "B;A" does not match "A;B".
      for (size_t I = 0; I < Want.size() && Match; ++I) Match = SameText(Want[I], Have[I]);
      if (Match) return D.get();
    }
  }
  return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(const std::string& Fields) const {
  TIndexDef* D = GetIndexForFields(Fields, false);
  if (!D) DatabaseErrorFmt(msg::kSNoIndexForFields, Fields);
  return D;
}

void TIndexDefs::Update() {
  if (!FUpdated && FDataSet) FDataSet->UpdateIndexDefs();
}

}  // namespace vdb
