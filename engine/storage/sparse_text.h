// TSparseText: a string member that costs one pointer while it is empty.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace vdb {

// Text that is usually empty (a field's description, minimum, maximum and
// default; a component's rarely set names): one pointer until it holds
// something. Reads as a std::string.
class TSparseText {
 public:
  TSparseText() = default;
  TSparseText(std::string_view Text) { Assign(Text); }    // NOLINT: as a string
  TSparseText(const std::string& Text) { Assign(Text); }  // NOLINT: as a string
  TSparseText(const char* Text) { Assign(Text); }         // NOLINT: as a string
  TSparseText(const TSparseText& Other) { Assign(Other.str()); }
  TSparseText(TSparseText&&) noexcept = default;
  TSparseText& operator=(const TSparseText& Other) {
    if (this != &Other) Assign(Other.str());
    return *this;
  }
  TSparseText& operator=(TSparseText&&) noexcept = default;
  TSparseText& operator=(std::string_view Text) {
    Assign(Text);
    return *this;
  }
  TSparseText& operator=(const std::string& Text) {
    Assign(Text);
    return *this;
  }
  TSparseText& operator=(const char* Text) {
    Assign(Text);
    return *this;
  }

  const std::string& str() const { return Text_ ? *Text_ : Empty(); }
  operator const std::string&() const { return str(); }  // NOLINT: reads as a string
  bool empty() const { return !Text_; }
  void clear() { Text_.reset(); }
  size_t size() const { return str().size(); }
  const char* c_str() const { return str().c_str(); }
  std::string substr(size_t Pos, size_t Count = std::string::npos) const { return str().substr(Pos, Count); }
  friend bool operator==(const TSparseText& A, const TSparseText& B) { return A.str() == B.str(); }
  friend bool operator==(const TSparseText& A, const std::string& B) { return A.str() == B; }
  friend bool operator==(const TSparseText& A, const char* B) { return A.str() == B; }
  friend std::ostream& operator<<(std::ostream& Out, const TSparseText& T) { return Out << T.str(); }

 private:
  static const std::string& Empty();
  void Assign(std::string_view Text) {
    if (Text.empty())
      Text_.reset();
    else if (Text_)
      Text_->assign(Text);
    else
      Text_ = std::make_unique<std::string>(Text);
  }
  std::unique_ptr<std::string> Text_;  // null when empty
};

}  // namespace vdb
