// TCursorRange: the range a cursor set over its current index, keys from Start
// to End with both ends included.
//
// While active, Start and End hold a whole key buffer each (the key given,
// padded with zero bytes), so that a comparison by any key layout may read a
// full key; selecting another index clears the range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vdb {

class TCursorRange {
 public:
  bool Active() const { return Active_; }
  // REQUIRES: Active().
  const uint8_t* Start() const { return Start_.data(); }
  const uint8_t* End() const { return End_.data(); }
  // Keys of Length bytes, each padded to BufferSize.
  void Set(const uint8_t* StartKey, const uint8_t* EndKey, size_t Length, size_t BufferSize) {
    Start_.assign(StartKey, StartKey + Length);
    End_.assign(EndKey, EndKey + Length);
    Start_.resize(BufferSize, 0);
    End_.resize(BufferSize, 0);
    Active_ = true;
  }
  void Clear() {
    Active_ = false;
    Start_.clear();
    End_.clear();
  }

 private:
  bool Active_ = false;
  std::vector<uint8_t> Start_;
  std::vector<uint8_t> End_;
};

}  // namespace vdb
