// Expression nodes (TExpToken) and the engine-wide pool that recycles them
// (TExpTokenStack).
//
// A TExpToken is at once a node of a parsed expression tree, the result of an
// evaluation and a typed value. Its value lives in a byte buffer in the record
// encoding of its data type (strings and memos end with a zero byte):
//
//   DataType  Value bytes
//   1 string  the characters and a zero byte        (ValueSize = length + 1)
//   2 date    int32 day number (0001-01-01 is 1)
//   3 blob    memo: the text and a zero byte; other blobs: raw bytes
//   4 bool    int16, 0 false, else true (results are 0 or 1)
//   5 / 12    int16 / uint16
//   6         int32
//   7 / 11    double (timestamp: day * 86,400,000 + ms)
//   8 BCD     34-byte packed decimal
//   9 bytes   raw bytes
//   10 time   int32 milliseconds since midnight
//   18        int64
//
// Value buffer invariant: the capacity is 0 or a multiple of 256; growing it
// zeroes the new bytes; it never shrinks while the node is in use. The one
// exception is a node of a tree that is kept (a filter's), which FitValueBuffer
// leaves with no buffer or one just large enough for its value; any later
// SetValueSize beyond it grows it again in steps of 256.
//
// Pool: one TExpTokenStack serves the engine; GetToken / ReleaseToken /
// ReleaseTree take its mutex only while moving nodes in and out. It keeps at
// most 256 idle nodes. A node or tree belongs to one user at a time.
// The engine's pool also keeps up to 32 spare nodes per thread in front of
// the shared ones, so that a thread taking and giving back nodes for every
// record does not contend on the mutex; a thread's spares return to the
// shared pool (within its 256) when the thread ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/field_types.h"
#include "engine/storage/sparse_text.h"

namespace vdb {

// Node kinds.
enum : std::uint8_t {
  ekUnary = 1,
  ekBinary = 2,
  ekPartialCompare = 3,
  ekColumn = 4,
  ekConstant = 5,
  ekSubSelect = 6,
  ekFunction = 10,
  ekExtendedPredicate = 12,
};

// Operator codes of unary, binary and partial-comparison nodes.
enum : std::uint8_t {
  opEqual = 3,     // also IS NULL
  opNotEqual = 4,  // also IS NOT NULL
  opGreater = 5,
  opLess = 6,
  opGreaterEqual = 7,
  opLessEqual = 8,
  opNot = 9,
  opAnd = 10,
  opOr = 11,
  opNegate = 15,
  opPlusSign = 16,
  opAdd = 17,  // also the concatenation ||
  opSubtract = 18,
  opMultiply = 19,
  opDivide = 20,
};

// Operator codes of extended predicates (all boolean).
enum : std::uint8_t {
  opLike = 32,
  opIn = 33,
  opInSelect = 34,
  opBetween = 41,
  opNotBetween = 42,
  opNotLike = 43,
  opNotIn = 44,
  opNotInSelect = 45,
};

// Function codes.
enum : std::uint8_t {
  fnSum = 23,
  fnRunSum = 24,
  fnCount = 25,
  fnMin = 26,
  fnMax = 27,
  fnAvg = 28,
  fnUpper = 36,
  fnLower = 37,
  fnSubstring = 46,
  fnReplace = 47,
  fnPos = 48,
  fnOccurs = 49,
  fnTrimLeading = 50,
  fnTrimTrailing = 51,
  fnTrimBoth = 52,
  fnLength = 53,
  fnCast = 54,
  fnExtractYear = 55,
  fnExtractMonth = 56,
  fnExtractWeek = 57,
  fnExtractDay = 58,
  fnExtractDayOfWeek = 59,
  fnExtractDayOfYear = 60,
  fnExtractHour = 61,
  fnExtractMinute = 62,
  fnExtractSecond = 63,
  fnIf = 64,
  fnCoalesce = 65,
  fnIfNull = 66,
  fnAbs = 67,
  fnRound = 68,
  fnTextSearch = 69,
  fnTextOccurs = 70,
  fnLastAutoInc = 71,
  fnIdentCurrent = 72,
};

// Optimisation levels of a filter node (and of a whole filter): decided by
// record tests only, partly by index scans, or wholly by index scans.
enum : std::uint8_t {
  olNone = 0,
  olPartial = 1,
  olComplete = 2,
};

// Text types: a string, or a memo (a blob of sub-type memo).
inline bool IsTextType(std::uint8_t Type, std::uint8_t SubType) {
  return Type == dtString || (Type == dtBlob && SubType == stMemo);
}
inline bool IsNumericType(std::uint8_t Type) {
  return Type == dtSmallInt || Type == dtInteger || Type == dtFloat || Type == dtBCD || Type == dtWord ||
         Type == dtLargeInt;
}
inline bool IsIntegerType(std::uint8_t Type) {
  return Type == dtSmallInt || Type == dtInteger || Type == dtWord || Type == dtLargeInt;
}
inline bool IsDateTimeType(std::uint8_t Type) { return Type == dtDate || Type == dtTime || Type == dtTimeStamp; }

inline constexpr std::int32_t kTokenBufferStep = 256;

class TExpToken {
 public:
  TExpToken();
  ~TExpToken();
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // Back to the empty state of a fresh node (keeps a 256-byte zeroed buffer).
  void Reset();
  // Copies every field, the value bytes and the argument list from Source;
  // children and arguments are shared, not copied.
  void Assign(const TExpToken& Source);
  // Sets ValueSize; grows the buffer to the next multiple of 256 (new bytes
  // zeroed); a size of 0 or less releases the buffer.
  void SetValueSize(std::int32_t Size);
  TExpToken* Argument(std::size_t Index) const { return Index < Arguments.size() ? Arguments[Index] : nullptr; }
  // Setting beyond the end extends the list with empty entries.
  void SetArgument(std::size_t Index, TExpToken* Node);
  // For a node that stays in a kept tree. Keep false: the node holds no value
  // of its own (an operator, a function call, a column: evaluation puts their
  // values into result nodes), so its buffer goes; ValueSize, the size of the
  // value it stands for, stays. Keep true (a constant): the buffer shrinks to
  // the value's ValueSize bytes, rounded up to 16, zero bytes beyond them.
  void FitValueBuffer(bool Keep);

  // Typed access to the value buffer (the buffer must hold the bytes).
  std::uint8_t* Data() { return Value.get(); }
  const std::uint8_t* Data() const { return Value.get(); }
  // String value: the bytes up to the first zero (empty without a buffer).
  std::string_view StringValue() const;
  // Stores Text and a terminating zero; ValueSize = length + 1.
  void SetString(std::string_view Text);
  template <class T>
  T Get() const {
    T V{};
    if (ValueCapacity >= std::int32_t(sizeof(T))) std::memcpy(&V, Value.get(), sizeof(T));
    return V;
  }
  template <class T>
  void Set(T V) {
    SetValueSize(std::int32_t(sizeof(T)));
    std::memcpy(Value.get(), &V, sizeof(T));
  }

  // The members are grouped by width so that a node has no padding holes: a
  // server keeps every active filter's tree.
  std::int32_t ValueCapacity = 0;
  std::uint8_t Kind = 0;
  std::uint8_t Operator = 0;
  std::uint8_t OptimizeLevel = 0;
  bool SkippedForSelectivity = false;
  std::string Text;
  std::int32_t KeyCount = -1;
  std::int32_t Cost = -1;
  std::int32_t AndDepth = 0;
  std::uint16_t FieldNumber = 0;
  bool IsNull = false;
  bool IsParameter = false;
  // Most nodes name no column and no table: each costs a pointer while empty.
  TSparseText ColumnName;
  TSparseText TableName;
  void* SourceCursor = nullptr;  // non-owning: the cursor that supplied a column value
  void* SubQuery = nullptr;      // non-owning: the sub-query of a sub-select
  std::unique_ptr<std::uint8_t[]> Value;
  std::int32_t PartialLength = 0;
  std::int32_t ValueSize = 0;
  std::int32_t SavedSize = 0;
  std::int32_t SavedScale = 0;
  bool CaseInsensitive = false;
  std::uint8_t DataType = dtUnknown;
  std::uint8_t SubType = stNone;
  std::uint8_t Scale = 0;
  bool FromStringConstant = false;
  std::uint8_t SavedDataType = dtUnknown;
  std::uint8_t SavedSubType = stNone;
  TExpToken* Parent = nullptr;        // non-owning
  TExpToken* Left = nullptr;          // owned by the tree
  TExpToken* Right = nullptr;         // owned by the tree
  std::vector<TExpToken*> Arguments;  // owned by the tree

  // Evaluation cache of a TEXTSEARCH / TEXTOCCURS node: the search text split
  // once per filter instead of once per record. Not copied by Assign.
  struct TSearchCache;
  std::shared_ptr<TSearchCache> SearchCache;
};

class TExpTokenStack {
 public:
  static constexpr std::size_t kCapacity = 256;

  static constexpr std::size_t kThreadSpares = 32;

  // ThreadSpares: keep per-thread spare nodes (the engine's pool only).
  explicit TExpTokenStack(bool ThreadSpares = false) : ThreadSpares_(ThreadSpares) {}
  ~TExpTokenStack();
  TExpTokenStack(const TExpTokenStack&) = delete;
  TExpTokenStack& operator=(const TExpTokenStack&) = delete;

  TExpToken* GetToken();
  // Gives Node back (nothing for null) and clears the caller's reference.
  void ReleaseToken(TExpToken*& Node);
  // Gives back Node with its children and argument subtrees.
  void ReleaseTree(TExpToken*& Node);
  // Idle nodes of the shared part.
  std::size_t IdleCount() const;

 private:
  struct TThreadSpares;
  static TThreadSpares& Spares();
  void ReleaseShared(TExpToken* Node);

  const bool ThreadSpares_;
  mutable std::mutex Lock_;
  std::vector<TExpToken*> Idle_;  // guarded by Lock_
};

// The engine's node pool.
TExpTokenStack& TokenPool();

// Owns a tree taken from the pool and gives it back when it goes.
class TTokenTree {
 public:
  TTokenTree() = default;
  explicit TTokenTree(TExpToken* Root) : Root_(Root) {}
  ~TTokenTree() { TokenPool().ReleaseTree(Root_); }
  TTokenTree(TTokenTree&& Other) noexcept : Root_(Other.Release()) {}
  TTokenTree& operator=(TTokenTree&& Other) noexcept {
    if (this != &Other) Reset(Other.Release());
    return *this;
  }
  TExpToken* Get() const { return Root_; }
  TExpToken* operator->() const { return Root_; }
  TExpToken& operator*() const { return *Root_; }
  explicit operator bool() const { return Root_ != nullptr; }
  TExpToken* Release() {
    TExpToken* R = Root_;
    Root_ = nullptr;
    return R;
  }
  void Reset(TExpToken* Root = nullptr) {
    TokenPool().ReleaseTree(Root_);
    Root_ = Root;
  }

 private:
  TExpToken* Root_ = nullptr;
};

}  // namespace vdb
