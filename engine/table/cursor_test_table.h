// A small in-memory table for the cursor tests: id (AutoInc), name
// (string of 20), n (32-bit integer) and memo, with optional indexes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/index/index_file.h"
#include "engine/storage/field_value.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "engine/table/fetch_result.h"

namespace vdb {

// A failed expectation on a fetch names the answer.
inline void PrintTo(TFetchResult Result, std::ostream* Out) { *Out << FetchResultName(Result); }

}  // namespace vdb

namespace vdb::testing_table {

enum : int { kId = 1, kName = 2, kN = 3, kMemo = 4 };

inline TFieldDescriptor MakeField(const char* Name, uint8_t Type, uint8_t Sub, uint8_t Size, uint16_t Number) {
  TFieldDescriptor F;
  F.FieldName = Name;
  F.DataType = Type;
  F.SubType = Sub;
  F.DeclaredSize = Size;
  F.FieldNumber = Number;
  return F;
}

inline TIndexDefinition MakeIndex(const char* Name, std::vector<uint16_t> Fields, bool Unique = false,
                                  bool CaseInsensitive = false, bool Descending = false) {
  TIndexDefinition D;
  D.IndexName = Name;
  D.Unique = Unique;
  D.CaseInsensitive = CaseInsensitive;
  D.Descending = Descending;
  D.IndexFieldCount = uint8_t(Fields.size());
  for (size_t i = 0; i < Fields.size(); ++i) D.IndexFields[i] = Fields[i];
  return D;
}

struct TTableShape {
  bool Primary = true;       // primary index on id
  bool Secondaries = false;  // "by_n" on n, "by_name" on name, "by_name_ci" case-insensitive
  bool TextIndex = false;    // memo and name in the full-text index
  uint32_t BlobBlockSize = 512;
  std::function<void(std::vector<TFieldDescriptor>&)> Adjust;  // change the fields before creation
  const std::vector<std::string>* StopWords = nullptr;         // null: the default stop words
};

inline int CodeOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EVDBEngineError& E) {
    return E.Code;
  }
  return 0;
}

// A session with the "Memory" database and a cursor on table "t".
class TTestTable {
 public:
  // Path empty: in the "Memory" database; else a disk directory.
  explicit TTestTable(const TTableShape& Shape = TTableShape(), const std::string& Name = "t",
                      const std::string& Path = std::string())
      : Name_(Name), InMemory_(Path.empty()) {
    Dir = InMemory_ ? Session.OpenDatabase("Memory", "") : Session.OpenDatabase("disk", Path);
    Cursor = NewCursor();
    std::vector<TFieldDescriptor> Fields = {MakeField("id", 6, 29, 0, 1), MakeField("name", 1, 0, 20, 2),
                                            MakeField("n", 6, 0, 0, 3), MakeField("memo", 3, 22, 0, 4)};
    if (Shape.Adjust) Shape.Adjust(Fields);
    Indexes.assign(33, TIndexDefinition());
    if (Shape.Primary) Indexes[0] = MakeIndex("", {kId}, true);
    int Secondary = 0;
    if (Shape.Secondaries) {
      Indexes[1] = MakeIndex("by_n", {kN});
      Indexes[2] = MakeIndex("by_name", {kName});
      Indexes[3] = MakeIndex("by_name_ci", {kName}, false, true);
      Secondary = 3;
    }
    if (Shape.TextIndex) Indexes[32] = MakeIndex("", {kMemo, kName});
    TCreateTableArgs A;
    A.Fields = Fields;
    A.Indexes = Indexes.data();
    A.SecondaryCount = Secondary;
    A.TextIndex = &Indexes[32];
    A.AllowNoPrimary = true;
    A.BlobBlockSize = Shape.BlobBlockSize;
    A.StopWords = Shape.StopWords;
    A.Overwrite = true;
    Cursor->SetExclusive(true);
    Cursor->CreateTable(A);
    Cursor->SetExclusive(false);
    Cursor->Open();
  }
  ~TTestTable() {
    Cursor.reset();
    Session.CloseDatabase(Dir);
  }

  std::unique_ptr<TDataCursor> NewCursor() {
    auto C = std::make_unique<TDataCursor>(Dir);
    C->SetTableName(Name_);
    C->SetInMemory(InMemory_);
    return C;
  }

  // A new record buffer with the given values (an empty name or memo stays
  // null); the memo is written through a blob buffer as the dataset does.
  std::vector<uint8_t> Buffer(TDataCursor& C, const std::string& Name, const int32_t* N, const std::string& Memo) {
    std::vector<uint8_t> B(size_t(C.RecordSize()));
    C.InitRecordBuffer(B.data());
    uint32_t Locale = 0;
    std::string Z = Name;
    if (!Name.empty()) WriteFieldValue(C.Fields()[kName - 1], B.data(), false, true, Z.c_str(), Locale);
    if (N) WriteFieldValue(C.Fields()[kN - 1], B.data(), false, true, N, Locale);
    if (!Memo.empty()) {
      uint32_t Size = 0;
      EXPECT_EQ(C.OpenBlob(kMemo, B.data(), kBlobOpenWrite, Size), 0);
      EXPECT_EQ(C.WriteBlob(kMemo, B.data(), 0, uint32_t(Memo.size()), reinterpret_cast<const uint8_t*>(Memo.data())),
                0);
    }
    return B;
  }

  // Appends one record; returns its record number.
  int32_t Append(const std::string& Name, int32_t N, const std::string& Memo = std::string(), bool NullN = false) {
    return AppendTo(*Cursor, Name, N, Memo, NullN);
  }
  int32_t AppendTo(TDataCursor& C, const std::string& Name, int32_t N, const std::string& Memo, bool NullN = false) {
    std::vector<uint8_t> B = Buffer(C, Name, NullN ? nullptr : &N, Memo);
    C.AppendRecord(B.data(), TViewUpdate::Resync);
    C.FreeBlobBuffers(TBlobFree::All);
    return C.CurrentRecord();
  }

  // Deletes the current record as a dataset does: with the record it shows.
  static void DeleteCurrent(TDataCursor& C) {
    std::vector<uint8_t> Shown = C.RecordBuffer();
    C.DeleteRecord(Shown.data(), TViewUpdate::Resync);
  }

  // The ids the cursor shows, first to last.
  std::vector<int32_t> Ids(TDataCursor& C) {
    std::vector<int32_t> Out;
    std::vector<uint8_t> B(size_t(C.RecordSize()));
    C.First();
    while (C.GetNextRecord(B.data()) == TFetchResult::Ok) Out.push_back(layout::GetI32(B.data() + 5));
    return Out;
  }
  std::vector<int32_t> Ids() { return Ids(*Cursor); }

  // Stands the cursor on the record with this id (record-number order walk).
  bool Seek(int32_t Id) {
    std::vector<uint8_t> B(size_t(Cursor->RecordSize()));
    Cursor->First();
    while (Cursor->GetNextRecord(B.data()) == TFetchResult::Ok)
      if (layout::GetI32(B.data() + 5) == Id) return true;
    return false;
  }

  TDataSession Session;
  TDataDirectory* Dir = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
  std::vector<TIndexDefinition> Indexes;

 private:
  std::string Name_;
  bool InMemory_ = true;
};

}  // namespace vdb::testing_table
