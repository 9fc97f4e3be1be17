// How the index floor raises engine errors: one place that names the table (and the index or field).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace vdb {

[[noreturn]] void RaiseIndexError(int32_t Code, const std::string& Table, const std::string& Index = {},
                                  const std::string& Field = {}, const std::string& Database = {});

enum : int32_t {
  kIdxHeaderCorrupt = 8961,
  kIdxPagesCorrupt = 8965,
  kIdxTableFull = 9479,
  kIdxDuplicateKey = 9729,
  kIdxTooManyIndexes = 9487,
  kIdxPrimaryExists = 9993,
  kIdxNoName = 10010,
  kIdxBadName = 10022,
  kIdxBadField = 10023,
  kIdxKeyTooLong = 10026,
  kIdxDuplicateName = 10027,
  kIdxBadVersion = 12035,
  kIdxBlobField = 12292,
};

}  // namespace vdb

namespace vdb {
// The code of an error raised through RaiseIndexError (or any engine error); 0 for other exceptions.
int32_t IndexErrorCode(const std::exception& Error);
}  // namespace vdb
