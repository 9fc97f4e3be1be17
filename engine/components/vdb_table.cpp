// Table components and restructure requests.
#include "engine/components/vdb_table.h"

#include <algorithm>
#include <cstring>

#include "common/db_error.h"
#include "engine/components/component_messages.h"
#include "engine/components/vdb_database.h"
#include "engine/index/index_file.h"
#include "engine/storage/field_types.h"
#include "engine/storage/table_header.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_directory.h"
#include "framework/data_source.h"
#include "framework/framework_messages.h"
#include "framework/str_utils.h"
#include "framework/string_list.h"

namespace vdb {

namespace {

// Only a colon or a backslash counts as a path mark here, so SetTableName turns forward slashes
// into backslashes before it asks.
bool HasPathPart(const std::string& S) { return S.find(':') != std::string::npos || S.find('\\') != std::string::npos; }

// Size rule of restructure field definitions.
bool SizeFits(TFieldType T, int Size) {
  switch (T) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    // A length of zero is refused for these four types, while BCD accepts zero because its size is
    // a number of decimals. The remaining types have a fixed width, so a caller that passes any
    // size for them is refused.
    case ftFixedChar: return Size >= 1 && Size <= kMaxDeclaredSize;
    case ftBCD: return Size >= 0 && Size <= 32;
    default: return Size == 0;
  }
}

// The one Size argument goes to different places by type: ftString with 30 sets DeclaredSize to
// 30, ftBCD with 4 sets DeclaredDecimals to 4, and other types leave both at their defaults.
TFieldDescriptor MakeFieldDescriptor(int FieldNo, const std::string& Name, TFieldType T, int Size, bool Required) {
  TFieldDescriptor D;
  D.FieldNumber = static_cast<uint16_t>(FieldNo);
  D.FieldName = Name;
  FieldTypeToEngine(T, D.DataType, D.SubType);
  if (T == ftString || T == ftBytes || T == ftVarBytes || T == ftFixedChar) D.DeclaredSize = static_cast<uint8_t>(Size);
  if (T == ftBCD) D.DeclaredDecimals = static_cast<uint8_t>(Size);
  D.Required = Required ? 1 : 0;
  return D;
}

// One index descriptor; FieldNumber maps a field name to its number (0: none).
template <typename Lookup>
TIndexDefinition MakeIndexDescriptor(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                                     uint8_t Compression, Lookup FieldNumber) {
  TIndexDefinition D;
  D.IndexName = Name.substr(0, kMaxNameLength);
  D.Descending = (Options & ixDescending) != 0;
  D.CaseInsensitive = (Options & ixCaseInsensitive) != 0;
  // A primary index is marked unique even when the caller did not set ixUnique.
  D.Unique = (Options & (ixUnique | ixPrimary)) != 0;
  // The direction is chosen for the index as a whole, so all 16 per-field flags get the same
  // value, including those past the last used field.
  for (int K = 0; K < 16; ++K) D.FieldDescending[K] = D.Descending ? 1 : 0;
  std::vector<std::string> Names = SplitFieldNames(Fields);
  int N = 0;
  for (const std::string& F : Names) {
    // A descriptor has room for 16 field numbers. Names after the sixteenth are dropped before
    // they are looked up, so an unknown name there raises nothing.
    if (N == 16) break;
    int No = FieldNumber(F);
    // Lookups answer 0 for an unknown name. Stopping here keeps a zero field number out of the
    // descriptor, where IndexDefsFromCursor would skip it as unusable.
    if (No <= 0) DatabaseErrorFmt(cmsg::kSFieldNotFound, F);
    D.IndexFields[N++] = static_cast<uint16_t>(No);
  }
  D.IndexFieldCount = static_cast<uint8_t>(N);
  D.Compression = Compression;
  return D;
}

// The common form into which CreateTable and RestructureTable bring their different index
// definitions, so that both can share BuildIndexDescriptors.
struct TIndexItem {
  std::string Name, Fields;
  TIndexOptions Options;
  uint8_t Compression;
};

// The 33 slot descriptors: the primary first (slot 0, or an empty slot 0 when
// there is none), then the secondaries; slot 32 the text index.
template <typename Lookup>
void BuildIndexDescriptors(std::vector<TIndexItem> Items, const std::string& TextFields, Lookup FieldNumber,
                           std::vector<TIndexDefinition>& Slots, int& SecondaryCount, bool& HasPrimary) {
  auto P = std::find_if(Items.begin(), Items.end(), [](const TIndexItem& I) { return I.Options & ixPrimary; });
  // Rotating, rather than swapping, keeps the secondaries in their given order: A, B, P, C becomes
  // P, A, B, C when P is the primary.
  if (P != Items.end() && P != Items.begin()) std::rotate(Items.begin(), P, P + 1);
  Slots.assign(kSlotCount, TIndexDefinition());
  HasPrimary = !Items.empty() && (Items.front().Options & ixPrimary);
  // Without a primary the filling starts at slot 1 and slot 0 keeps the default descriptor made by
  // assign. Secondaries therefore start at slot 1 in both cases, which is where ActivateIndex and
  // IndexDefsFromCursor look for them.
  int Slot = HasPrimary ? 0 : 1;
  for (const TIndexItem& I : Items) {
    if (Slot >= kTextSlot) break;
    Slots[Slot++] = MakeIndexDescriptor(I.Name, I.Fields, I.Options, I.Compression, FieldNumber);
  }
  // The primary is not counted: three items with a primary among them give 2, and three without
  // one give 3.
  SecondaryCount = HasPrimary ? static_cast<int>(Items.size()) - 1 : static_cast<int>(Items.size());
  // The text index has a fixed slot and a fixed name, and is described on every call, whether or
  // not the caller has fields for it.
  Slots[kTextSlot] = MakeIndexDescriptor(cmsg::kSTextIndexName, TextFields, 0, kCompressBoth, FieldNumber);
}

TCharSet CharSetOf(const std::string& Chars) {
  TCharSet S;
  // The cast to uint8_t keeps characters above 127 from becoming negative where char is signed. At
  // most the first 255 characters are taken.
  for (size_t I = 0; I < Chars.size() && I < 255; ++I) S.Add(static_cast<uint8_t>(Chars[I]));
  return S;
}

}  // namespace

// --- restructure definitions ---

TRestructureFieldDef::TRestructureFieldDef(TRestructureFieldDefs* AOwner) : Owner(AOwner) {}

// Deleting a definition directly is allowed: it takes itself out of the owner's list, so the
// collection does not free it a second time. Clear sets Owner to null first, which skips this
// step.
TRestructureFieldDef::~TRestructureFieldDef() {
  if (Owner) {
    auto& L = Owner->FItems;
    L.erase(std::remove(L.begin(), L.end(), this), L.end());
  }
}

TRestructureFieldDefs::~TRestructureFieldDefs() { Clear(); }

// The list is moved to a local and each Owner is cut before the delete, so the destructors do not
// erase from a vector that is being walked.
void TRestructureFieldDefs::Clear() {
  std::vector<TRestructureFieldDef*> Items = std::move(FItems);
  FItems.clear();
  for (TRestructureFieldDef* D : Items) {
    D->Owner = nullptr;
    delete D;
  }
}

TRestructureFieldDef* TRestructureFieldDefs::Add(int32_t FieldNo, const std::string& Name, TFieldType DataType,
                                                 uint16_t Size, bool Required, const std::string& DefaultValue,
                                                 const std::string& MinValue, const std::string& MaxValue,
                                                 const std::string& Description, uint8_t CharCase) {
  // All checks come before the allocation, so a refused definition leaves the collection as it was
  // and leaks nothing.
  if (Name.empty()) throw EDatabaseError(cmsg::kSFieldNameMissing);
  if (IndexOf(Name) >= 0) DatabaseErrorFmt(cmsg::kSDuplicateFieldName, Name);
  if (!SizeFits(DataType, Size)) throw EDatabaseError(cmsg::kSInvalidFieldSize);
  auto* D = new TRestructureFieldDef(this);
  D->FieldNo = FieldNo;
  D->Name = Name;
  D->DataType = DataType;
  D->Size = Size;
  D->Required = Required;
  D->DefaultValue = DefaultValue;
  D->MinValue = MinValue;
  D->MaxValue = MaxValue;
  D->Description = Description;
  D->CharCase = CharCase;
  FItems.push_back(D);
  return D;
}

// Compares without regard to case and returns a zero-based position, or -1 when the name is
// absent. Add uses it to detect duplicates, and RestructureTable to resolve index fields.
int TRestructureFieldDefs::IndexOf(const std::string& Name) const {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (SameText(FItems[I]->Name, Name)) return static_cast<int>(I);
  return -1;
}

TRestructureFieldDef* TRestructureFieldDefs::Find(const std::string& Name) const {
  int I = IndexOf(Name);
  if (I < 0) DatabaseErrorFmt(cmsg::kSFieldNotFound, Name);
  return FItems[I];
}

TRestructureIndexDef::TRestructureIndexDef(TRestructureIndexDefs* AOwner) : Owner(AOwner) {}

// Works as in TRestructureFieldDef: an item deleted on its own leaves the list, and one deleted by
// Clear has no Owner any more.
TRestructureIndexDef::~TRestructureIndexDef() {
  if (Owner) {
    auto& L = Owner->FItems;
    L.erase(std::remove(L.begin(), L.end(), this), L.end());
  }
}

TRestructureIndexDefs::~TRestructureIndexDefs() { Clear(); }

void TRestructureIndexDefs::Clear() {
  std::vector<TRestructureIndexDef*> Items = std::move(FItems);
  FItems.clear();
  for (TRestructureIndexDef* D : Items) {
    D->Owner = nullptr;
    delete D;
  }
}

void TRestructureIndexDefs::Assign(const TRestructureIndexDefs& Other) {
  // Without this test, assigning a collection to itself would clear the very items it is about to
  // copy.
  if (&Other == this) return;
  Clear();
  // Add makes a new object for each item, so the two collections own separate definitions and
  // pointers into the other one stay valid.
  for (TRestructureIndexDef* D : Other.FItems) Add(D->Name, D->Fields, D->Options, D->Compression);
}

TRestructureIndexDef* TRestructureIndexDefs::Add(const std::string& Name, const std::string& Fields,
                                                 TIndexOptions Options, uint8_t Compression) {
  for (TRestructureIndexDef* D : FItems)
    if (SameText(D->Name, Name)) DatabaseErrorFmt(cmsg::kSDuplicateIndexName, Name);
  auto* D = new TRestructureIndexDef(this);
  D->Name = Name;
  D->Fields = Fields;
  D->Options = Options;
  D->Compression = Compression;
  FItems.push_back(D);
  return D;
}

// --- master-detail link ---

// Follows the master's data source and filters the detail to the records
// whose index fields equal the master's MasterFields.
class TVDBTable::TMasterLink : public TDataLink {
 public:
  // The detail owns this link through FMasterLink, so the plain pointer back to it does not
  // outlive the table.
  explicit TMasterLink(TVDBTable* Detail) : FDetail(Detail) {}
  void ActiveChanged() override { FDetail->ApplyMasterLink(); }
  void RecordChanged(TField* Field) override {
    // A null Field means that the record as a whole changed, for example by moving the master. A
    // change to a single field does not rebuild the filter.
    if (!Field) FDetail->ApplyMasterLink();
  }

 private:
  TVDBTable* FDetail;
};

// --- TVDBTable ---

TVDBTable::TVDBTable(TComponent* AOwner) : TVDBDBDataSet(AOwner), FIndexDefs(this) {}

TVDBTable::~TVDBTable() {
  // Closing happens here, while virtual calls still reach this class's InternalClose; in the base
  // destructor they no longer would. Errors are swallowed because an exception that leaves a
  // destructor ends the program.
  Destroying();
  try {
    Close();
  } catch (...) {
  }
  // The source may live longer than this table and holds a plain pointer to the link, so the link
  // must be taken off before FMasterLink frees it.
  if (FMasterSource && FMasterLink) FMasterSource->RemoveFollower(FMasterLink.get());
}

std::string TVDBTable::EngineVersion() const { return cmsg::kSEngineVersion; }

void TVDBTable::CheckTableClosed() const { CheckInactive(); }

void TVDBTable::SetExclusive(bool Value) {
  CheckTableClosed();
  FExclusive = Value;
}

void TVDBTable::SetReadOnly(bool Value) {
  CheckTableClosed();
  FReadOnly = Value;
}

void TVDBTable::SetDatabaseName(const std::string& Value) {
  TVDBDBDataSet::SetDatabaseName(Value);
  // Derived from the name the base class now reports, not from Value. NewCursor, TableExists and
  // SetTableName rely on this flag being in step with DatabaseName.
  FInMemory = SameText(DatabaseName(), cmsg::kSMemoryDatabase);
}

void TVDBTable::SetTableName(const std::string& Value) {
  std::string Name = Value;
  std::replace(Name.begin(), Name.end(), '/', '\\');
  // Checked before any member changes, so a call on an open table leaves both the database name
  // and the table name as they were.
  CheckTableClosed();
  if (HasPathPart(Name)) {
    // Splits after the last separator. For "C:/data/orders" the text is now "C:\data\orders" and
    // Cut is 7, so DatabaseName gets "C:\data\" and FTableName gets "orders". An in-memory table
    // drops the path and keeps its database.
    size_t Cut = Name.find_last_of(":\\");
    if (!FInMemory) SetDatabaseName(Name.substr(0, Cut + 1));
    FTableName = Name.substr(Cut + 1);
  } else {
    FTableName = Name;
  }
  // Both sets of definitions described the former table. Marking them stale makes the next
  // UpdateFieldDefs or UpdateIndexDefs read them again.
  FieldDefs().SetUpdated(false);
  FIndexDefs.SetUpdated(false);
}

// Prepares a cursor without opening it. The database must already be open, since its handle is
// used here. Callers name only the access flags they need; a flag left out is false, so
// {.Exclusive = true} asks for a writable cursor.
std::unique_ptr<TDataCursor> TVDBTable::NewCursor(TTableAccess Access) {
  auto C = std::make_unique<TDataCursor>(Database()->Handle());
  C->SetTableName(FTableName);
  C->SetInMemory(FInMemory);
  C->SetReadOnly(Access.ReadOnly);
  C->SetExclusive(Access.Exclusive);
  return C;
}

std::unique_ptr<TDataCursor> TVDBTable::CreateHandle() {
  if (FTableName.empty()) throw EDatabaseError(cmsg::kSNoTableName);
  std::unique_ptr<TDataCursor> C = NewCursor({.Exclusive = FExclusive, .ReadOnly = FReadOnly});
  C->Open();
  // The engine may settle on a different mode than was asked for. Taking it over lets GetCanModify
  // answer by what the cursor really permits.
  FReadOnly = C->ReadOnly();
  return C;
}

bool TVDBTable::GetCanModify() { return FCanModify && !FReadOnly; }

void TVDBTable::OpenCursorDone() {
  // The index comes first because ApplyMasterLink pairs the master's fields with the fields of the
  // current index, read from the definitions that ActivateIndex refreshes.
  ActivateIndex();
  ApplyMasterLink();
}

void TVDBTable::InternalClose() {
  // Cleared before the base class closes, so that a later ApplyMasterLink does not hand the engine
  // a filter that is gone.
  FMasterFilter = nullptr;  // freed with the cursor
  TVDBDBDataSet::InternalClose();
}

void TVDBTable::ActivateIndex() {
  // The index the records are walked in: the selection's definition, or the
  // primary index (record-number order without one) when nothing is selected.
  FIndexDefs.SetUpdated(false);
  IndexDefsFromCursor(*FHandle);
  TIndexDef* D = nullptr;
  if (!FIndexSelection.empty()) {
    D = FIndexIsFields ? FIndexDefs.GetIndexForFields(FIndexSelection, false) : FIndexDefs.Find(FIndexSelection);
    // An empty selection is valid and falls through to the primary index. A selection that matches
    // nothing is an error, not a silent change to another order.
    if (!D) DatabaseErrorFmt(msg::kSNoIndexForFields, FIndexSelection);
  }
  if (!D)
    for (int I = 0; I < FIndexDefs.Count(); ++I)
      if (FIndexDefs[I]->Options() & ixPrimary) D = FIndexDefs[I];
  // Slot 0 stands for the primary index and also for record-number order when there is none. Only
  // a secondary definition needs the search below, which matches its name without regard to case.
  int Slot = 0;
  TIndexFile* F = FHandle->Table() ? FHandle->Table()->IndexFile.get() : nullptr;
  if (D && !(D->Options() & ixPrimary) && F)
    for (int S = 1; S <= F->SecondaryIndexCount(); ++S)
      if (SameText(F->Slot(S).IndexName, D->Name())) Slot = S;
  FHandle->SelectSlot(Slot);
  // The field numbers follow the order of the index's fields, not the order of the table. With no
  // index the list is empty.
  std::vector<int> Numbers;
  if (D)
    for (const std::string& N : SplitFieldNames(D->Fields())) Numbers.push_back(FHandle->FieldNumberByName(N));
  SetIndexFieldNumbers(Numbers);
}

// Runs only on an open table. The filter must be rebuilt after the index has changed, since the
// same MasterFields now pair with other detail fields, and the cursor then goes to the first
// record of the new order.
void TVDBTable::SwitchIndex() {
  CheckBrowseMode();
  ActivateIndex();
  BookmarkSizeChanged();
  ApplyMasterLink();
  First();
}

void TVDBTable::SetIndexName(const std::string& Value) {
  // On a closed table the choice is only stored; it is looked up when the table opens, in
  // ActivateIndex. Setting a name replaces an earlier choice by field names, as both share
  // FIndexSelection.
  FIndexSelection = Value;
  FIndexIsFields = false;
  if (Active()) SwitchIndex();
}

void TVDBTable::SetIndexFieldNames(const std::string& Value) {
  FIndexSelection = Value;
  FIndexIsFields = true;
  if (Active()) SwitchIndex();
}

void TVDBTable::IndexDefsFromCursor(TDataCursor& Cursor) {
  FIndexDefs.Clear();
  TIndexFile* F = Cursor.Table() ? Cursor.Table()->IndexFile.get() : nullptr;
  if (!F) {
    // A table without an index file has no definitions, and that is a complete answer. Marking it
    // as updated stops UpdateIndexDefs from reading it again each time.
    FIndexDefs.SetUpdated(true);
    return;
  }
  auto FieldList = [&](const TIndexDefinition& D) {
    std::string L;
    for (int K = 0; K < D.IndexFieldCount && K < 16; ++K) {
      // Field numbers are 1-based. Zero or a number past the last field is left out of the list,
      // so FieldDescriptor is not asked for a field that does not exist. Fields 3 and 1, named
      // Name and Id, give "Name;Id".
      if (D.IndexFields[K] == 0 || D.IndexFields[K] > Cursor.FieldCount()) continue;
      if (!L.empty()) L += ";";
      L += Cursor.FieldDescriptor(D.IndexFields[K]).FieldName;
    }
    return L;
  };
  auto Options = [](const TIndexDefinition& D) {
    TIndexOptions O = 0;
    if (D.Unique) O |= ixUnique;
    if (D.Descending) O |= ixDescending;
    if (D.CaseInsensitive) O |= ixCaseInsensitive;
    return O;
  };
  if (!F->NoPrimaryIndex()) {
    TIndexDefinition P = F->Slot(0);
    // ixPrimary is added here because the Options helper knows only the stored flags; a slot gets
    // its primary role from its position. A primary without fields is not listed.
    if (P.IndexFieldCount > 0) FIndexDefs.Add(P.IndexName, FieldList(P), ixPrimary | Options(P));
  }
  for (int S = 1; S <= F->SecondaryIndexCount(); ++S) {
    TIndexDefinition D = F->Slot(S);
    FIndexDefs.Add(D.IndexName, FieldList(D), Options(D));
  }
  FIndexDefs.SetUpdated(true);
}

void TVDBTable::ReadDefinitions(TDatabaseReason Reason) {
  const bool Fields = Reason == drFieldDefs;
  // An open table already has a cursor that knows its structure, so neither the database nor a
  // second cursor has to be opened.
  if (FHandle) {
    if (Fields)
      FieldDefsFromCursor(*FHandle);
    else
      IndexDefsFromCursor(*FHandle);
    return;
  }
  if (FTableName.empty()) throw EDatabaseError(cmsg::kSNoTableName);
  OpenDatabase(Reason);
  try {
    // Read-only and shared is enough to read the structure. The cursor lives inside the try block,
    // so it is destroyed before CloseDatabase runs, on success and on error alike.
    std::unique_ptr<TDataCursor> C = NewCursor({.ReadOnly = true});
    C->Open();
    try {
      if (Fields)
        FieldDefsFromCursor(*C);
      else
        IndexDefsFromCursor(*C);
    } catch (...) {
      // The inner handler closes the cursor and rethrows; the outer one then releases the
      // database. Each OpenDatabase is thus matched by one CloseDatabase with the same reason.
      C->Close();
      throw;
    }
    C->Close();
  } catch (...) {
    CloseDatabase(Reason);
    throw;
  }
  CloseDatabase(Reason);
}

void TVDBTable::UpdateFieldDefs() {
  if (!FieldDefs().Updated()) ReadDefinitions(drFieldDefs);
}

void TVDBTable::UpdateIndexDefs() {
  if (!FIndexDefs.Updated()) ReadDefinitions(drIndexDefs);
}

bool TVDBTable::TableExists() {
  // An open table proves its own existence, and an empty name cannot belong to one, so both are
  // answered without opening the database.
  if (Active()) return true;
  if (FTableName.empty()) return false;
  OpenDatabase(drTableExists);
  bool Exists;
  try {
    Exists = Database()->Handle()->TableExists(FTableName, FInMemory);
  } catch (...) {
    CloseDatabase(drTableExists);
    throw;
  }
  CloseDatabase(drTableExists);
  return Exists;
}

void TVDBTable::CreateTable() {
  CheckTableClosed();
  // With no definitions given, the structure is taken from the dataset's field components.
  if (FieldDefs().Count() == 0) InitFieldDefsFromFields();
  OpenDatabase(drOpenCursor);
  try {
    std::unique_ptr<TDataCursor> C = NewCursor({.Exclusive = true});
    TCreateTableArgs Args;
    for (int I = 0; I < FieldDefs().Count(); ++I) {
      TFieldDef* D = FieldDefs()[I];
      // Fields are numbered by position from 1. The Lookup below returns the same numbers, so
      // index descriptors and field descriptors agree.
      Args.Fields.push_back(MakeFieldDescriptor(I + 1, D->Name(), D->DataType(), D->Size(), D->Required()));
    }
    std::vector<TIndexItem> Items;
    for (int I = 0; I < FIndexDefs.Count(); ++I)
      Items.push_back({FIndexDefs[I]->Name(), FIndexDefs[I]->Fields(), FIndexDefs[I]->Options(), 0});
    auto Lookup = [this](const std::string& Name) {
      int I = FieldDefs().IndexOf(Name);
      return I < 0 ? 0 : I + 1;
    };
    // Args keeps plain pointers into this vector, so it must stay alive and unchanged in size
    // until the engine's CreateTable returns.
    std::vector<TIndexDefinition> Slots;
    bool HasPrimary;
    BuildIndexDescriptors(Items, std::string(), Lookup, Slots, Args.SecondaryCount, HasPrimary);
    Args.Indexes = Slots.data();
    Args.TextIndex = &Slots[kTextSlot];
    Args.AllowNoPrimary = !HasPrimary;
    Args.BlobBlockSize = kDefaultBlobBlockSize;
    Args.StopWords = nullptr;  // the engine's default stop words
    Args.Overwrite = false;    // an existing table is an error
    C->CreateTable(Args);
  } catch (...) {
    CloseDatabase(drOpenCursor);
    throw;
  }
  CloseDatabase(drOpenCursor);
}

void TVDBTable::RestructureTable(uint16_t LocaleLanguage, uint16_t LocaleSort, uint16_t TableVersionMajor,
                                 uint16_t TableVersionMinor, bool Encrypted, const std::string& Password,
                                 const std::string& Description, uint16_t BlobBlockSize, int32_t LastAutoIncValue,
                                 const std::string& TextIndexFields, const TStringList* StopWords,
                                 const std::string& SpaceChars, const std::string& IncludeChars, bool SuppressBackups) {
  CheckTableClosed();
  OpenDatabase(drOpenCursor);
  try {
    std::unique_ptr<TDataCursor> C = NewCursor({.Exclusive = true});
    TDataCursor::TRestructureArgs Args;
    Args.LocaleLanguage = LocaleLanguage;
    Args.LocaleSort = LocaleSort;
    Args.TableVersionMajor = TableVersionMajor;
    Args.TableVersionMinor = TableVersionMinor;
    Args.Encrypted = Encrypted;
    // The strings are cut to the engine's limits without an error, here and for the field texts
    // below.
    Args.Password = Password.substr(0, kMaxShortStringLength);
    Args.Description = Description.substr(0, kMaxShortStringLength);
    Args.BlobBlockSize = BlobBlockSize;
    for (int I = 0; I < FRestructureFieldDefs.Count(); ++I) {
      TRestructureFieldDef* D = FRestructureFieldDefs.Items(I);
      // FieldNo names the old field that supplies the values, while the place in Args.Fields gives
      // the new order. Definitions with FieldNo 3 and then 1 put old field 3 first.
      TFieldDescriptor F = MakeFieldDescriptor(D->FieldNo, D->Name, D->DataType, D->Size, D->Required);
      F.DefaultValue = D->DefaultValue.substr(0, kMaxShortTextLength);
      F.MinValue = D->MinValue.substr(0, kMaxShortTextLength);
      F.MaxValue = D->MaxValue.substr(0, kMaxShortTextLength);
      F.FieldDescription = D->Description.substr(0, kMaxShortTextLength);
      F.CharCase = D->CharCase;
      Args.Fields.push_back(F);
    }
    std::vector<TIndexItem> Items;
    for (int I = 0; I < FRestructureIndexDefs.Count(); ++I) {
      TRestructureIndexDef* D = FRestructureIndexDefs.Items(I);
      Items.push_back({D->Name, D->Fields, D->Options, D->Compression});
    }
    // Index fields name the definition's FieldNo (the old field it takes its
    // values from); the engine maps those numbers to the new positions.
    auto Lookup = [this](const std::string& Name) {
      int I = FRestructureFieldDefs.IndexOf(Name);
      return I < 0 ? 0 : FRestructureFieldDefs.Items(I)->FieldNo;
    };
    std::vector<TIndexDefinition> Slots;
    bool HasPrimary;
    BuildIndexDescriptors(Items, TextIndexFields, Lookup, Slots, Args.SecondaryCount, HasPrimary);
    Args.Indexes = Slots.data();
    Args.TextSlot = kTextSlot;
    Args.AllowNoPrimary = !HasPrimary;
    Args.LastAutoIncValue = LastAutoIncValue;
    // Declared outside the if because Args.StopWords points to it until RestructureTable returns.
    // Without a list the pointer keeps its default.
    std::vector<std::string> Words;
    if (StopWords) {
      Words = StopWords->Items();
      Args.StopWords = &Words;
    }
    Args.SpaceChars = CharSetOf(SpaceChars);
    Args.IncludeChars = CharSetOf(IncludeChars);
    Args.SuppressBackups = SuppressBackups;
    Args.Rebuild = FRestructureRebuild;
    // Cleared before the engine starts, so a restructure that fails there has also used up the
    // request.
    FRestructureRebuild = false;
    // The engine is told separately which handlers exist, and the callbacks below are installed
    // under the same conditions. They capture this, which is sound because the cursor does not
    // outlive the call.
    Args.HasProgressHandler = static_cast<bool>(OnRestructureProgress);
    Args.HasDataLostHandler = static_cast<bool>(OnDataLost);
    if (OnRestructureProgress) C->SetRestructureProgress([this](int Percent) { OnRestructureProgress(this, Percent); });
    if (OnDataLost)
      C->SetDataLost([this](TDataCursor::TDataLossCause Cause, const std::string& Context, bool& Continue, bool&) {
        // The cursor has its own enum of causes, which is translated by name instead of by value;
        // a cause not listed becomes dlUnknown. Continue is passed by reference, so the handler's
        // answer goes straight back to the engine.
        TDataLossCause Mine = Cause == TDataCursor::dlKeyViolation        ? dlKeyViolation
                              : Cause == TDataCursor::dlValidityCheckFail ? dlValidityCheckFail
                                                                          : dlUnknown;
        OnDataLost(this, Mine, Context, Continue);
      });
    C->RestructureTable(Args);
  } catch (...) {
    CloseDatabase(drOpenCursor);
    throw;
  }
  CloseDatabase(drOpenCursor);
  // Reached only on success: the table now has a new structure, so the definitions read earlier no
  // longer describe it.
  FieldDefs().SetUpdated(false);
  FIndexDefs.SetUpdated(false);
}

void TVDBTable::DeleteTable() {
  CheckTableClosed();
  OpenDatabase(drOpenCursor);
  try {
    // Deleting takes an exclusive cursor that is never opened here; it only carries the table's
    // name and the in-memory flag to the engine.
    std::unique_ptr<TDataCursor> C = NewCursor({.Exclusive = true});
    C->DeleteTable();
  } catch (...) {
    CloseDatabase(drOpenCursor);
    throw;
  }
  CloseDatabase(drOpenCursor);
}

// --- master-detail ---

void TVDBTable::SetMasterFields(const std::string& Value) {
  FMasterFields = Value;
  if (Active()) ApplyMasterLink();
}

void TVDBTable::SetMasterSource(TDataSource* Value) {
  if (Value == FMasterSource) return;
  // Walks up the chain of masters before anything changes. If A already follows B, giving B a
  // source on A visits A, then B, and raises. The walk ends at a source without a dataset or with
  // one that is not a TVDBTable.
  for (TDataSource* S = Value; S;) {
    auto* T = dynamic_cast<TVDBTable*>(S->DataSet());
    if (!T) break;
    if (T == this) throw EDatabaseError(cmsg::kSCircularDataLink);
    S = T->FMasterSource;
  }
  if (FMasterSource) {
    // The old source must let go of the link before the new one gets it, because one link object
    // is reused for every source.
    FMasterSource->RemoveFollower(FMasterLink.get());
    RemoveFreeNotification(FMasterSource);
  }
  FMasterSource = Value;
  if (FMasterSource) {
    if (!FMasterLink) FMasterLink = std::make_unique<TMasterLink>(this);
    FMasterSource->AddFollower(FMasterLink.get());
    // Asks to be told when the source is destroyed; Notification then drops the pointer, which
    // would otherwise dangle.
    FreeNotification(FMasterSource);
  }
  if (Active()) ApplyMasterLink();
}

void TVDBTable::Notification(TComponent* AComponent, TOperation Operation) {
  TVDBDBDataSet::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FMasterSource) {
    FMasterSource = nullptr;
    if (Active()) ApplyMasterLink();
  }
}

// Replaces the filter that ties this table to the master's current record. It runs after opening,
// after an index change, and whenever the master, its record or MasterFields changes. Without an
// active master or any MasterFields, the old filter is still removed and the detail shows its
// records unrestricted.
void TVDBTable::ApplyMasterLink() {
  if (!FHandle) return;
  if (FMasterFilter) {
    FHandle->RemoveFilter(FMasterFilter);
    FMasterFilter = nullptr;
  }
  TDataSet* Master = FMasterSource ? FMasterSource->DataSet() : nullptr;
  std::vector<std::string> MasterNames = SplitFieldNames(FMasterFields);
  if (Master && Master->Active() && !MasterNames.empty()) {
    // The detail's key fields: those of the current index, in order.
    std::vector<std::string> DetailNames;
    TIndexDef* D = nullptr;
    if (!FIndexSelection.empty())
      D = FIndexIsFields ? FIndexDefs.GetIndexForFields(FIndexSelection, false) : FIndexDefs.Find(FIndexSelection);
    for (int I = 0; !D && I < FIndexDefs.Count(); ++I)
      if (FIndexDefs[I]->Options() & ixPrimary) D = FIndexDefs[I];
    if (D) DetailNames = SplitFieldNames(D->Fields());
    std::vector<TField*> Fields;
    VariantArray Values;
    // Fields are paired by position and the shorter list decides. With MasterFields "CustNo" and
    // an index on "CustNo;OrderNo", only CustNo is compared, which gives "[CustNo] = 1221" for
    // customer 1221.
    for (size_t I = 0; I < MasterNames.size() && I < DetailNames.size(); ++I) {
      Fields.push_back(FieldByName(DetailNames[I]));
      // An empty master has no record to read from, so a default Variant takes the place of the
      // field's value.
      Values.push_back(Master->IsEmpty() ? Variant() : Master->FieldByName(MasterNames[I])->AsVariant());
    }
    std::string Text;
    for (size_t I = 0; I < Fields.size(); ++I) {
      std::string C;
      const Variant& V = Values[I];
      if (V.IsNull()) {
        C = "NULL";
      } else if (V.GetKind() == Variant::vkInteger || V.GetKind() == Variant::vkFloat) {
        C = V.AsString();
      } else if (V.GetKind() == Variant::vkBoolean) {
        C = V.AsBoolean() ? "TRUE" : "FALSE";
      } else {
        C = "'";
        // Dates and times use the master field's own text instead of the Variant's. A quote inside
        // the value is doubled so that it does not end the literal: O'Brien becomes 'O''Brien'.
        for (char Ch :
             Fields[I]->DataType() == ftDate || Fields[I]->DataType() == ftDateTime || Fields[I]->DataType() == ftTime
                 ? Master->FieldByName(MasterNames[I])->AsString()
                 : V.AsString()) {
          if (Ch == '\'') C += '\'';
          C += Ch;
        }
        C += "'";
      }
      if (!Text.empty()) Text += " AND ";
      Text += "[" + Fields[I]->FieldName() + "] = " + C;
    }
    if (!Text.empty()) {
      FMasterFilter = FHandle->AddFilter(Text, {.NoPartialCompare = true});
      FHandle->ActivateFilter(FMasterFilter);
    }
  }
  // The old position may lie outside the new filter, so browsing restarts at the first record. In
  // other states, such as editing, the position is left alone.
  if (State() == dsBrowse) First();
}

}  // namespace vdb
