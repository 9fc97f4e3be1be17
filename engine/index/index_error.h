// How the index floor raises engine errors (codes of engine/base/engine_error.h): one place that names the
// table (and the index or field).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "engine/base/engine_error.h"

namespace vdb {

[[noreturn]] void RaiseIndexError(int32_t Code, const std::string& Table, const std::string& Index = {},
                                  const std::string& Field = {}, const std::string& Database = {});

}  // namespace vdb

namespace vdb {
// The code of an error raised through RaiseIndexError (or any engine error); 0 for other exceptions.
int32_t IndexErrorCode(const std::exception& Error);
}  // namespace vdb
