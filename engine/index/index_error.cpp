#include "engine/index/index_error.h"

#include <stdexcept>

namespace vdb {

struct EIndexFailure : std::runtime_error {
  int32_t Code;
  explicit EIndexFailure(int32_t c) : std::runtime_error("index error " + std::to_string(c)), Code(c) {}
};

void RaiseIndexError(int32_t Code, const std::string&, const std::string&, const std::string&) {
  throw EIndexFailure(Code);
}

}  // namespace vdb

namespace vdb {
int32_t IndexErrorCode(const std::exception& Error) {
  auto* e = dynamic_cast<const EIndexFailure*>(&Error);
  return e ? e->Code : 0;
}
}  // namespace vdb
