// TDataCursor: creating, opening, closing and deleting its table.
#include <algorithm>

#include "engine/base/engine_error.h"
#include "engine/base/start_again.h"
#include "engine/index/index_file.h"
#include "engine/index/text_index.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_types.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "platform/locale.h"

namespace vdb {

TDataCursor::TDataCursor(TDataDirectory* Directory) : Context_(Directory, *this, this) {
  // After another session changed the table: view and record again.
  Sync_.SetReposition([this] { OnTableChanged(); });
}

TDataCursor::~TDataCursor() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; Close released what it could.
  }
}

void TDataCursor::CheckClosed() const {
  if (IsOpen()) Raise(kErrTableInUse);
}

void TDataCursor::SetTableName(const std::string& Name) {
  CheckClosed();
  Context_.SetTableName(BareTableName(Name));
}

void TDataCursor::SetExclusive(bool Value) {
  CheckClosed();
  Context_.SetExclusive(Value);
}

void TDataCursor::SetReadOnly(bool Value) {
  CheckClosed();
  Context_.SetReadOnly(Value);
}

void TDataCursor::SetInMemory(bool Value) {
  CheckClosed();
  Context_.SetInMemory(Value);
}

void TDataCursor::SetTemporary(bool Value) {
  CheckClosed();
  Context_.SetTemporary(Value);
}

void TDataCursor::ValidateFieldDefinitions(std::vector<TFieldDescriptor>& Defs) const {
  if (Defs.empty() || Defs.size() > size_t(kMaxFieldCount)) Raise(kErrFieldLimits);
  std::string bad;
  int code = CheckFieldDefinitions(Defs, false, bad);
  if (code) RaiseField(code, bad);
  int blobs = 0;
  int64_t size = ComputeRecordGeometry(Defs, blobs);
  if (blobs > kMaxBlobFieldCount) Raise(kErrBlobLimits);
  if (size > kMaxRecordSize) Raise(kErrRecordTooLarge);
}

void TDataCursor::CreateTable(const TCreateTableArgs& Args) {
  CheckClosed();
  if (!Exclusive()) Raise(kErrExclusiveRequired);
  if (ReadOnly()) Raise(kErrAccessDenied);
  if (Args.Encrypted) {
    std::string password = layout::TrimBlanks(Args.Password);
    if (password.empty() || password.size() > 15) Raise(kErrInvalidPassword);
  }
  if (Args.LocaleLanguage != 0 &&
      !platform::IsLocaleInstalled(platform::MakeLocaleId(Args.LocaleLanguage, Args.LocaleSort)))
    Raise(kErrLocaleNotInstalled);
  if (Args.Fields.size() > size_t(kMaxFieldCount)) Raise(kErrFieldLimits);
  if (Args.BlobBlockSize < uint32_t(kMinBlobBlockSize) || Args.BlobBlockSize > 65535) Raise(kErrBlobLimits);
  if (Args.SecondaryCount > 30) Raise(kErrIndexLimits);

  TTableStructure s;
  s.LocaleLanguage = Args.LocaleLanguage;
  s.LocaleSort = Args.LocaleSort;
  s.TableVersionMajor = Args.TableVersionMajor;
  s.TableVersionMinor = Args.TableVersionMinor;
  s.Encrypted = Args.Encrypted;
  s.Password = Args.Password;
  s.Description = Args.Description;
  s.BlobBlockSize = Args.BlobBlockSize;
  s.Fields = Args.Fields;
  ValidateFieldDefinitions(s.Fields);

  // The index definitions are checked on copies: validation fills in key lengths.
  std::vector<TIndexDefinition> indexes;
  TIndexDefinition text;
  if (Args.Indexes) {
    indexes.assign(Args.Indexes, Args.Indexes + Args.SecondaryCount + 1);
    if (Args.TextIndex) text = *Args.TextIndex;
    std::vector<TKeyField> keyFields;
    for (size_t i = 0; i < s.Fields.size(); ++i) {
      const TFieldDescriptor& f = s.Fields[i];
      keyFields.push_back({uint16_t(i + 1), f.DataType, f.SubType, f.StorageSize, f.RecordOffset});
    }
    TIndexFile::ValidateIndexDefinitions(TableName(), indexes.data(), Args.SecondaryCount, &text, keyFields,
                                         Args.AllowNoPrimary);
    s.Indexes = indexes.data();
    s.SecondaryCount = Args.SecondaryCount;
    s.TextIndex = &text;
  }

  TDataDirectory* Directory = Context_.Directory();
  if (!Args.Overwrite && Directory->TableExists(TableName(), InMemory())) Raise(kErrTableExists);
  TDataTable* t = nullptr;
  int32_t r = Directory->CreateTable(TableName(), InMemory(), Temporary(), s, t);
  if (r < 0) Raise(-r);
  // The cursor holds the new table until the close below writes it out.
  Context_.Attach(t);
  Position_.ResetRecordBuffer();
  TakeChangeCounts();
  try {
    // The text-index parameters of the new table.
    if (t->IndexFile) {
      const TTextIndexParams Params = TTextIndexParams::ForCreate(Args.StopWords, Args.SpaceChars, Args.IncludeChars);
      RunStartingAgain(*this, [&] { SaveTextIndexParams(*t->IndexFile, this, Params); });
    }
  } catch (...) {
    try {
      Close();
      Directory->DeleteTable(TableName(), InMemory());
    } catch (...) {
    }
    throw;
  }
  Close();
}

void TDataCursor::Open() {
  CheckClosed();
  TDataTable* t = nullptr;
  TDataDirectory* Directory = Context_.Directory();
  int32_t r = Directory->OpenTable(TableName(), InMemory(), Temporary(), Exclusive(), t);
  if (r < 0) Raise(-r);
  try {
    if (t->OpenCount == 1 && !Context_.IsRestructureCursor() && !(t->InTransaction && t->ChangedWhileOpen)) {
      t->BeginRead();
      try {
        t->VerifyStructure();
      } catch (...) {
        t->EndRead();
        throw;
      }
      t->EndRead();
    }
  } catch (...) {
    Directory->CloseTable(t);
    throw;
  }
  Context_.Attach(t);
  Context_.SetReadOnly(ReadOnly() || t->ReadOnly);
  Position_.ResetRecordBuffer();
  TakeChangeCounts();
  // The order is chosen on first use (the index part); a table whose index
  // file was made anew gets its record-slot index first.
  if (t->IndexRebuildNeeded) {
    try {
      RebuildSlotIndex();
    } catch (...) {
      Close();
      throw;
    }
  }
}

void TDataCursor::Close() {
  if (!IsOpen()) return;
  // Each part lets go of the table (the writer's edit hold first), then the
  // brackets still open end and the directory closes the table.
  std::exception_ptr failure;
  try {
    Writer_.Close();  // the edit hold and the refusal of an edit
  } catch (...) {
    failure = std::current_exception();
  }
  // Active filters stay; their view is built again on the next open.
  View_.Close();
  Position_.SetEmptyPosition();
  Index_.Close();  // the next open chooses its order again
  Text_.ForgetWordRule();
  FreeBlobBuffers(TBlobFree::All);
  // Brackets an error left open are ended: the table counts them for all its
  // cursors, and one left behind would keep the others from locking.
  try {
    Sync_.EndAll(Table());
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  TDataTable* t = Table();
  Context_.Detach();
  int32_t r = Context_.Directory()->CloseTable(t);
  if (failure) std::rethrow_exception(failure);
  if (r < 0) Raise(-r);
}

void TDataCursor::DeleteTable() {
  CheckClosed();
  int32_t r = Context_.Directory()->DeleteTable(TableName(), InMemory());
  if (r < 0) Raise(-r);
}

std::string TDataCursor::QualifiedFieldName(int FieldNumber) const {
  return (TableName() + "." + FieldDescriptor(FieldNumber).FieldName).substr(0, 100);
}

}  // namespace vdb
