// Engine errors raised on behalf of an open table.
#include "engine/storage/table_context.h"

#include "engine/base/engine_error.h"

namespace vdb {

void TTableContext::Raise(int Code) const {
  TEngineErrorNames names;
  names.Table = TableName;
  names.Database = DatabaseName;
  RaiseEngineError(Code, names);
}

void TTableContext::RaiseField(int Code, const std::string& Field) const {
  TEngineErrorNames names;
  names.Table = TableName;
  names.Database = DatabaseName;
  names.Field = Field;
  RaiseEngineError(Code, names);
}

}  // namespace vdb
