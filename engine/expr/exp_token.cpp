// Expression nodes and their pool.
#include "engine/expr/exp_token.h"

#include <algorithm>

#include "engine/base/invariant.h"

namespace vdb {

namespace {

// The kind a checked build gives a node while it waits in the pool: a node given back twice, or changed after
// it was given back, shows it.
constexpr std::uint8_t kPooledKind = 0xFF;

// A node on its way into the pool.
void MarkPooled(TExpToken* Node) {
  if constexpr (kCheckInvariants) {
    // Must run before the node is stored, while this thread still owns it. Once it is in the
    // shared list, another thread may take it.
    VDB_INVARIANT(Node->Kind != kPooledKind, "a node is given back to the pool once");
    Node->Kind = kPooledKind;
  }
}

// A node on its way out of the pool, before its reset.
void CheckPooled(const TExpToken* Node) {
  VDB_INVARIANT(Node->Kind == kPooledKind, "nothing changes a node while it waits in the pool");
}

}  // namespace

// A new node starts with a zeroed buffer of one step, the same state that Reset gives a node with
// a buffer, so callers can't tell a new node from a reused one.
TExpToken::TExpToken() : ValueCapacity(kTokenBufferStep), Value(new std::uint8_t[kTokenBufferStep]()) {}

TExpToken::~TExpToken() = default;

// Clears the node's own state only. Child pointers are dropped, not released, so a node that still
// owns children must go through ReleaseTree first.
void TExpToken::Reset() {
  Text.clear();
  Kind = Operator = OptimizeLevel = 0;
  SkippedForSelectivity = false;
  KeyCount = Cost = -1;
  AndDepth = 0;
  ColumnName.clear();
  FieldNumber = 0;
  TableName.clear();
  SourceCursor = SubQuery = nullptr;
  // A fresh 256-byte zeroed buffer; a larger one goes back to that size, and
  // a node without a buffer keeps none.
  if (ValueCapacity == kTokenBufferStep) {
    std::memset(Value.get(), 0, kTokenBufferStep);
  } else if (ValueCapacity > 0) {
    Value.reset(new std::uint8_t[kTokenBufferStep]());
    ValueCapacity = kTokenBufferStep;
  }
  IsNull = IsParameter = false;
  PartialLength = 0;
  CaseInsensitive = false;
  DataType = dtUnknown;
  SubType = stNone;
  ValueSize = 0;
  Scale = 0;
  FromStringConstant = false;
  SavedDataType = dtUnknown;
  SavedSubType = stNone;
  SavedSize = SavedScale = 0;
  Parent = Left = Right = nullptr;
  Arguments.clear();
  SearchCache.reset();
}

// Makes room for Size bytes and keeps the old contents, with any added bytes zeroed. With a step
// of 256, a size of 300 gives a capacity of 512. A smaller size keeps the buffer, and zero or less
// frees it.
void TExpToken::SetValueSize(std::int32_t Size) {
  if (Size <= 0) {
    Value.reset();
    ValueCapacity = 0;
    ValueSize = Size < 0 ? 0 : Size;
    return;
  }
  if (Size > ValueCapacity) {
    // Round up to the next multiple of the step; guard the 32-bit range.
    std::int64_t Needed = (std::int64_t(Size) + kTokenBufferStep - 1) / kTokenBufferStep * kTokenBufferStep;
    std::unique_ptr<std::uint8_t[]> Grown(new std::uint8_t[std::size_t(Needed)]);
    if (ValueCapacity > 0) std::memcpy(Grown.get(), Value.get(), std::size_t(ValueCapacity));
    std::memset(Grown.get() + ValueCapacity, 0, std::size_t(Needed - ValueCapacity));
    Value = std::move(Grown);
    ValueCapacity = std::int32_t(std::min<std::int64_t>(Needed, INT32_MAX));
  }
  ValueSize = Size;
  VDB_INVARIANT(ValueSize <= ValueCapacity, "a node's value fits its buffer");
}

// Copies the links as plain pointers, so both nodes then refer to the same children. Only one of
// them may release those children, or they would enter the pool twice.
void TExpToken::Assign(const TExpToken& S) {
  if (&S == this) return;
  Text = S.Text;
  Kind = S.Kind;
  Operator = S.Operator;
  OptimizeLevel = S.OptimizeLevel;
  SkippedForSelectivity = S.SkippedForSelectivity;
  KeyCount = S.KeyCount;
  Cost = S.Cost;
  AndDepth = S.AndDepth;
  ColumnName = S.ColumnName;
  FieldNumber = S.FieldNumber;
  TableName = S.TableName;
  SourceCursor = S.SourceCursor;
  SubQuery = S.SubQuery;
  if (S.ValueCapacity <= 0) {
    Value.reset();
    ValueCapacity = 0;
  } else {
    if (ValueCapacity < S.ValueCapacity) {
      Value.reset(new std::uint8_t[std::size_t(S.ValueCapacity)]);
      ValueCapacity = S.ValueCapacity;
    }
    std::memcpy(Value.get(), S.Value.get(), std::size_t(S.ValueCapacity));
    // The target keeps a larger buffer of its own. Its tail is zeroed so that no bytes of the
    // earlier value remain.
    if (ValueCapacity > S.ValueCapacity)
      std::memset(Value.get() + S.ValueCapacity, 0, std::size_t(ValueCapacity - S.ValueCapacity));
  }
  IsNull = S.IsNull;
  IsParameter = S.IsParameter;
  PartialLength = S.PartialLength;
  CaseInsensitive = S.CaseInsensitive;
  DataType = S.DataType;
  SubType = S.SubType;
  ValueSize = S.ValueSize;
  Scale = S.Scale;
  FromStringConstant = S.FromStringConstant;
  SavedDataType = S.SavedDataType;
  SavedSubType = S.SavedSubType;
  SavedSize = S.SavedSize;
  SavedScale = S.SavedScale;
  Parent = S.Parent;
  Left = S.Left;
  Right = S.Right;
  Arguments = S.Arguments;
}

// Trims the buffer to the value, rounded up to 16 bytes: a size of 20 gives 32, and a size of 0
// still gives 16. It never grows a buffer. Without Keep the buffer is freed, while ValueSize stays
// as it was.
void TExpToken::FitValueBuffer(bool Keep) {
  if (!Keep) {
    Value.reset();
    ValueCapacity = 0;
    return;
  }
  constexpr std::int32_t kFitStep = 16;
  const std::int32_t Fitted = (std::max(ValueSize, 1) + kFitStep - 1) / kFitStep * kFitStep;
  if (ValueCapacity <= Fitted) return;
  std::unique_ptr<std::uint8_t[]> Small(new std::uint8_t[std::size_t(Fitted)]());
  std::memcpy(Small.get(), Value.get(), std::size_t(std::clamp(ValueSize, 0, Fitted)));
  Value = std::move(Small);
  ValueCapacity = Fitted;
}

void TExpToken::SetArgument(std::size_t Index, TExpToken* Node) {
  // Positions skipped by a high index are filled with null, which ReleaseTree passes over.
  if (Index >= Arguments.size()) Arguments.resize(Index + 1, nullptr);
  Arguments[Index] = Node;
}

// The text ends at the first zero byte, or at ValueSize or the capacity if there is none. A
// ValueSize of 0 doesn't limit the search. The view points into the node's buffer and is invalid
// once that buffer is replaced.
std::string_view TExpToken::StringValue() const {
  if (ValueCapacity <= 0) return {};
  std::size_t Limit = std::size_t(ValueCapacity);
  if (ValueSize > 0 && std::size_t(ValueSize) < Limit) Limit = std::size_t(ValueSize);
  const void* Zero = std::memchr(Value.get(), 0, Limit);
  std::size_t N = Zero ? std::size_t(static_cast<const std::uint8_t*>(Zero) - Value.get()) : Limit;
  return std::string_view(reinterpret_cast<const char*>(Value.get()), N);
}

// The stored size counts the closing zero: "abc" gives a ValueSize of 4. S must not point into
// this node's buffer, which SetValueSize may replace before the copy.
void TExpToken::SetString(std::string_view S) {
  SetValueSize(std::int32_t(S.size() + 1));
  if (!S.empty()) std::memcpy(Value.get(), S.data(), S.size());
  Value[S.size()] = 0;
}

// ---------------------------------------------------------------------------

TExpTokenStack::~TExpTokenStack() {
  // Frees the waiting nodes only. Nodes still in use are not tracked here and belong to their
  // holders.
  for (TExpToken* N : Idle_) delete N;
}

// One thread's spare nodes of the engine's pool; handed back when the thread
// ends.
struct TExpTokenStack::TThreadSpares {
  TExpTokenStack* Owner = nullptr;
  std::size_t Count = 0;
  TExpToken* Nodes[kThreadSpares];
  ~TThreadSpares() {
    for (std::size_t I = 0; I < Count; ++I) Owner->ReleaseShared(Nodes[I]);
  }
};

TExpTokenStack::TThreadSpares& TExpTokenStack::Spares() {
  // One cache exists per thread, not per stack, and it needs no lock because no other thread
  // touches it.
  thread_local TThreadSpares Local;
  return Local;
}

// Tries the thread's spares first, then the shared list under the lock, and allocates only when
// both are empty. The caller gets a cleared node and must give it back.
TExpToken* TExpTokenStack::GetToken() {
  if (ThreadSpares_) {
    TThreadSpares& Local = Spares();
    if (Local.Count != 0) {
      TExpToken* N = Local.Nodes[--Local.Count];
      CheckPooled(N);
      N->Reset();
      return N;
    }
  }
  {
    std::lock_guard<std::mutex> G(Lock_);
    if (!Idle_.empty()) {
      TExpToken* N = Idle_.back();
      Idle_.pop_back();
      CheckPooled(N);
      N->Reset();
      return N;
    }
  }
  return new TExpToken();
}

void TExpTokenStack::ReleaseToken(TExpToken*& Node) {
  if (Node == nullptr) return;
  TExpToken* N = Node;
  // The caller's pointer is cleared, so releasing through it again does nothing. Children are not
  // released here.
  Node = nullptr;
  MarkPooled(N);
  if (ThreadSpares_) {
    TThreadSpares& Local = Spares();
    if (Local.Count < kThreadSpares) {
      Local.Owner = this;
      Local.Nodes[Local.Count++] = N;
      return;
    }
  }
  ReleaseShared(N);
}

void TExpTokenStack::ReleaseShared(TExpToken* Node) {
  {
    std::lock_guard<std::mutex> G(Lock_);
    if (Idle_.size() < kCapacity) {
      Idle_.push_back(Node);
      return;
    }
  }
  // The list is full, so the node is freed, after the lock has been given up.
  delete Node;
}

void TExpTokenStack::ReleaseTree(TExpToken*& Node) {
  if (Node == nullptr) return;
  // A single node is released directly, without allocating a work list.
  if (!Node->Left && !Node->Right && Node->Arguments.empty()) {
    ReleaseToken(Node);
    return;
  }
  // Iterative, so that a degenerate tree of any depth is given back safely.
  std::vector<TExpToken*> Work{Node};
  Node = nullptr;
  while (!Work.empty()) {
    TExpToken* N = Work.back();
    Work.pop_back();
    // The children are noted before the node is released, since ReleaseToken may delete it. Each
    // node must be reachable only once, or it would be released twice.
    if (N->Left) Work.push_back(N->Left);
    if (N->Right) Work.push_back(N->Right);
    for (TExpToken*& A : N->Arguments) {
      if (A) Work.push_back(A);
      A = nullptr;
    }
    N->Left = N->Right = nullptr;
    ReleaseToken(N);
  }
}

// Counts the shared list only. Nodes held as thread spares are not included.
std::size_t TExpTokenStack::IdleCount() const {
  std::lock_guard<std::mutex> G(Lock_);
  return Idle_.size();
}

TExpTokenStack& TokenPool() {
  // The main thread's thread-local objects are destroyed before static ones, so its spares can
  // still be handed back to this pool at exit.
  static TExpTokenStack Pool(true);
  return Pool;
}

}  // namespace vdb
