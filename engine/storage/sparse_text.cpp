// TSparseText's shared empty text.
#include "engine/storage/sparse_text.h"

namespace vdb {

const std::string& TSparseText::Empty() {
  static const std::string empty;
  return empty;
}

}  // namespace vdb
