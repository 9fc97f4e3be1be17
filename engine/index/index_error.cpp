/*
 * Turns a code and up to four names into one engine error, and reads the code back out of a caught
 * exception through EngineErrorCode.
 */
#include "engine/index/index_error.h"

#include "engine/base/engine_error.h"

namespace vdb {

void RaiseIndexError(int32_t Code, const std::string& Table, const std::string& Index, const std::string& Field,
                     const std::string& Database) {
  TEngineErrorNames names;
  names.Database = Database;
  names.Table = Table;
  names.Index = Index;
  names.Field = Field;
  RaiseEngineError(Code, names);
}

int32_t IndexErrorCode(const std::exception& Error) { return EngineErrorCode(Error); }

}  // namespace vdb
