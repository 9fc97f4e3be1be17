// TCursorContext: the open table's identity, its field list, and raising.
#include "engine/table/cursor_context.h"

#include "engine/base/engine_error.h"
#include "engine/storage/data_file.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "engine/table/data_table.h"
#include "platform/locale.h"

namespace vdb {

TDataSession& TCursorContext::Session() const { return *Directory_->Session; }

const std::string& TCursorContext::DatabaseName() const {
  static const std::string none;
  if (Table_) return Table_->DatabaseName;
  DisplayNameCache_ = Directory_ ? Directory_->DisplayName() : none;
  return DisplayNameCache_.str();
}

uint32_t TCursorContext::LocaleId() const { return platform::MakeLocaleId(LocaleLanguage_, LocaleSort_); }

const TFieldDescriptor& TCursorContext::FieldDescriptor(int FieldNumber) const {
  if (FieldNumber < 1 || FieldNumber > int(Fields_.size()))
    RaiseField(kErrInvalidFieldNumber, std::to_string(FieldNumber));
  return Fields_[size_t(FieldNumber - 1)];
}

int TCursorContext::FieldNumberByName(const std::string& Name) const {
  for (size_t i = 0; i < Fields_.size(); ++i)
    if (SameNameIgnoringCase(Fields_[i].FieldName, Name)) return int(i + 1);
  return 0;
}

void TCursorContext::Raise(int Code) const {
  TEngineErrorNames names;
  names.Table = TableName_;
  names.Database = DatabaseName();
  RaiseEngineError(Code, names);
}

void TCursorContext::RaiseField(int Code, const std::string& Field) const {
  TEngineErrorNames names;
  names.Table = TableName_;
  names.Database = DatabaseName();
  names.Field = Field;
  RaiseEngineError(Code, names);
}

void TCursorContext::RaiseIndex(int Code, const std::string& IndexName) const {
  TEngineErrorNames names;
  names.Table = TableName_;
  names.Database = DatabaseName();
  names.Index = IndexName;
  RaiseEngineError(Code, names);
}

void TCursorContext::Attach(TDataTable* Table) {
  Table_ = Table;
  IsOpen_ = true;
  const TDataFile& d = *Table->DataFile;
  LocaleLanguage_ = d.Header.LocaleLanguage;
  LocaleSort_ = d.Header.LocaleSort;
  FieldCount_ = d.Header.FieldCount;
  BlobFieldCount_ = d.Header.BlobFieldCount;
  RecordSize_ = d.Header.RecordSize;
  Fields_ = d.Descriptors;
  HasAutoInc_ = HasConstraints_ = HasDefaults_ = false;
  for (const TFieldDescriptor& f : Fields_) {
    HasAutoInc_ = HasAutoInc_ || f.IsAutoInc();
    HasConstraints_ = HasConstraints_ || f.Required || !f.MinValue.empty() || !f.MaxValue.empty();
    HasDefaults_ = HasDefaults_ || !f.DefaultValue.empty();
  }
}

bool OptimisticLocking(const TCursorContext& Context) { return Context.Session().LockProtocol == lpOptimistic; }

}  // namespace vdb
