// Table components and restructure requests.
//
// TVDBTable is the dataset of one stored table: it names the table, carries
// the definitions a table is created from (FieldDefs, IndexDefs), creates,
// restructures and deletes the table, and selects the index its records are
// walked in. A restructure is described by RestructureFieldDefs and
// RestructureIndexDefs, which the table owns.
//
// TableName parsing: "/" becomes "\"; a name with a directory part (":" or
// "\") gives that part, ending in "\", to DatabaseName (not for in-memory
// tables) and keeps only the last part.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/event_slot.h"
#include "engine/components/vdb_data_set.h"
#include "engine/index/index_page.h"
#include "engine/storage/sparse_text.h"
#include "engine/storage/table_header.h"
#include "framework/component.h"
#include "framework/field_types.h"
#include "framework/index_defs.h"

namespace vdb {

class TDataSource;
class TRestructureFieldDefs;
class TRestructureIndexDefs;
class TStringList;

class TRestructureFieldDef {
 public:
  TRestructureFieldDef(TRestructureFieldDefs* Owner);
  ~TRestructureFieldDef();  // leaves its collection
  TRestructureFieldDef(const TRestructureFieldDef&) = delete;
  TRestructureFieldDef& operator=(const TRestructureFieldDef&) = delete;

  TRestructureFieldDefs* Owner;
  std::string Name;  // at most 30 characters reach the engine
  TFieldType DataType = ftUnknown;
  bool Required = false;
  uint16_t Size = 0;
  int32_t FieldNo = 0;       // 1-based; the number of the old field whose values it takes
  std::string DefaultValue;  // at most 50 characters reach the engine
  std::string MinValue;
  std::string MaxValue;
  std::string Description;
  uint8_t CharCase = ccAsEntered;  // ccAsEntered, ccLower or ccUpper
};

class TRestructureFieldDefs {
 public:
  TRestructureFieldDefs() = default;
  ~TRestructureFieldDefs();  // frees the items
  TRestructureFieldDefs(const TRestructureFieldDefs&) = delete;
  TRestructureFieldDefs& operator=(const TRestructureFieldDefs&) = delete;

  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  TRestructureFieldDef* Items(int Index) const { return FItems.at(Index); }
  // Raises "Field name missing", "Duplicate field name '%s'" (case ignored) or
  // "Invalid field size" (strings and bytes 1 to 250, BCD 0 to 32, others 0).
  TRestructureFieldDef* Add(int32_t FieldNo, const std::string& Name, TFieldType DataType, uint16_t Size, bool Required,
                            const std::string& DefaultValue = "", const std::string& MinValue = "",
                            const std::string& MaxValue = "", const std::string& Description = "",
                            uint8_t CharCase = ccAsEntered);
  // Raises "Field '%s' not found".
  TRestructureFieldDef* Find(const std::string& Name) const;
  int IndexOf(const std::string& Name) const;

 private:
  friend class TRestructureFieldDef;
  std::vector<TRestructureFieldDef*> FItems;  // owned, in insertion order
};

class TRestructureIndexDef {
 public:
  TRestructureIndexDef(TRestructureIndexDefs* Owner);
  ~TRestructureIndexDef();  // leaves its collection
  TRestructureIndexDef(const TRestructureIndexDef&) = delete;
  TRestructureIndexDef& operator=(const TRestructureIndexDef&) = delete;

  TRestructureIndexDefs* Owner;
  std::string Name;                     // at most 30 characters reach the engine
  std::string Fields;                   // names separated by ";", at most 16
  TIndexOptions Options = 0;            // ixPrimary, ixUnique, ixDescending, ixCaseInsensitive
  uint8_t Compression = kCompressNone;  // kCompressPrefix, kCompressZeros or kCompressBoth
};

class TRestructureIndexDefs {
 public:
  TRestructureIndexDefs() = default;
  ~TRestructureIndexDefs();
  TRestructureIndexDefs(const TRestructureIndexDefs&) = delete;
  TRestructureIndexDefs& operator=(const TRestructureIndexDefs&) = delete;

  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  TRestructureIndexDef* Items(int Index) const { return FItems.at(Index); }
  void Assign(const TRestructureIndexDefs& Other);
  // Raises "Duplicate index name '%s'" for a name already present (case
  // ignored; two empty names clash too).
  TRestructureIndexDef* Add(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                            uint8_t Compression = kCompressNone);

 private:
  friend class TRestructureIndexDef;
  std::vector<TRestructureIndexDef*> FItems;  // owned, in insertion order
};

enum TDataLossCause { dlUnknown, dlKeyViolation, dlValidityCheckFail };

using TProgressEvent = TEventSlot<void(TObject* Sender, int PercentDone)>;
using TLogEvent = TEventSlot<void(TObject* Sender, const std::string& Message)>;
using TDataLostEvent =
    TEventSlot<void(TObject* Sender, TDataLossCause Cause, const std::string& ContextInfo, bool& ContinueRestructure)>;

// How a cursor opens the table: shared or exclusive, writable or read-only.
struct TTableAccess {
  bool Exclusive = false;
  bool ReadOnly = false;
};

class TVDBTable : public TVDBDBDataSet {
 public:
  explicit TVDBTable(TComponent* AOwner);
  ~TVDBTable() override;

  std::string EngineVersion() const;
  void SetEngineVersion(const std::string&) {}
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);  // only while closed
  TIndexDefs& IndexDefs() { return FIndexDefs; }
  // The selection is either an index name or a list of field names; reading
  // the other gives "".
  std::string IndexFieldNames() const { return FIndexIsFields ? FIndexSelection : std::string(); }
  void SetIndexFieldNames(const std::string& Value);
  std::string IndexName() const { return FIndexIsFields ? std::string() : FIndexSelection; }
  void SetIndexName(const std::string& Value);
  TProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress, OnIndexProgress, OnCopyProgress,
      OnOptimizeProgress, OnRestructureProgress, OnImportProgress, OnExportProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TDataLostEvent OnDataLost;
  const std::string& MasterFields() const { return FMasterFields; }
  void SetMasterFields(const std::string& Value);
  TDataSource* MasterSource() const { return FMasterSource; }
  // Raises "Circular data links are not allowed." when the source leads back.
  void SetMasterSource(TDataSource* Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);  // only while closed
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& Value);  // only while closed
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool Value) { FStoreDefs = Value; }

  void SetDatabaseName(const std::string& Value) override;
  // True while DatabaseName is "Memory" (case ignored).
  bool InMemory() const { return FInMemory; }
  TRestructureFieldDefs& RestructureFieldDefs() { return FRestructureFieldDefs; }
  TRestructureIndexDefs& RestructureIndexDefs() { return FRestructureIndexDefs; }

  bool TableExists();
  // Creates the table from FieldDefs and IndexDefs (with the default
  // text-index parameters and a blob block size of 512).
  void CreateTable();
  // Restructures the closed table to RestructureFieldDefs and
  // RestructureIndexDefs. LastAutoIncValue -1 keeps the counter; StopWords
  // nullptr keeps the table's list; empty SpaceChars/IncludeChars keep the
  // table's sets; TextIndexFields are ";"-separated names.
  void RestructureTable(uint16_t LocaleLanguage, uint16_t LocaleSort, uint16_t TableVersionMajor,
                        uint16_t TableVersionMinor, bool Encrypted, const std::string& Password,
                        const std::string& Description, uint16_t BlobBlockSize, int32_t LastAutoIncValue,
                        const std::string& TextIndexFields, const TStringList* StopWords, const std::string& SpaceChars,
                        const std::string& IncludeChars, bool SuppressBackups);
  // When set, the next RestructureTable writes every record into new files
  // (indexes, counts and free chains made anew) even when the structure
  // stays the same. Cleared by that call.
  void SetRestructureRebuild(bool Value) { FRestructureRebuild = Value; }
  void DeleteTable();

  void UpdateFieldDefs() override;
  void UpdateIndexDefs() override;

 protected:
  std::unique_ptr<TDataCursor> CreateHandle() override;
  void OpenCursorDone() override;
  void InternalClose() override;
  bool GetCanModify() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  class TMasterLink;
  std::unique_ptr<TDataCursor> NewCursor(TTableAccess Access);
  // Reads the field definitions (drFieldDefs) or the index definitions
  // (drIndexDefs), with a short-lived cursor when the table is closed.
  void ReadDefinitions(TDatabaseReason Reason);
  void IndexDefsFromCursor(TDataCursor& Cursor);
  void ActivateIndex();
  void SwitchIndex();
  void ApplyMasterLink();
  void CheckTableClosed() const;

  bool FExclusive = false;
  bool FReadOnly = false;
  bool FInMemory = false;
  bool FStoreDefs = false;
  bool FIndexIsFields = false;
  std::string FTableName;
  std::string FIndexSelection;
  TSparseText FMasterFields;
  TDataSource* FMasterSource = nullptr;
  std::unique_ptr<TMasterLink> FMasterLink;
  TFilter* FMasterFilter = nullptr;  // owned by the cursor
  TIndexDefs FIndexDefs;
  TRestructureFieldDefs FRestructureFieldDefs;
  TRestructureIndexDefs FRestructureIndexDefs;
  bool FRestructureRebuild = false;
};

}  // namespace vdb
