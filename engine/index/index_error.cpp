#include "engine/index/index_error.h"

#include "engine/base/engine_error.h"

namespace vdb {

void RaiseIndexError(int32_t Code, const std::string& Table, const std::string& Index, const std::string& Field) {
  TEngineErrorNames names;
  names.Table = Table;
  names.Index = Index;
  names.Field = Field;
  RaiseEngineError(Code, names);
}

int32_t IndexErrorCode(const std::exception& Error) { return EngineErrorCode(Error); }

}  // namespace vdb
