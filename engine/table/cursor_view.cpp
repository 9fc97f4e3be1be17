// TCursorView: preparing filter expressions, deciding which parts an
// index can answer, building each filter's records bitmap from index scans and
// record tests, and combining the bitmaps into the cursor's view.
//
// How a filter is answered:
//  1. AddFilter parses and type-checks the text, then prepares the tree: the
//     root comparison gets its column on the left, constant operands are
//     folded (and converted to the column's type only where the conversion
//     keeps the value), string equalities become partial comparisons where a
//     trailing "*" or case-insensitivity asks for it, and LIKE 'abc%' becomes
//     a partial equality.
//  2. The analysis (TFilterBuilder::Analyze) gives every node OptimizeLevel
//     olNone (record test), olPartial (partly from an index) or olComplete
//     (wholly from an index), with key counts and costs when the filter
//     estimates costs; OrderAndChains brings the cheapest operand of every AND
//     chain to the front.
//  3. The build (TFilterBuilder::Build) walks the tree with a bitmap of
//     candidate records.
//     Index answers scan key ranges of the usable index (or the text index for
//     TEXTSEARCH); AND narrows the candidates of its right side to what its
//     left side admits, so record tests read only the records still in
//     question. On return the bitmap is exact within the candidates; bits
//     outside them may be set and are removed by the caller's intersection.
//  4. Combine intersects the range, the existing records and every active
//     filter into the view's bitmap, which the position walks.
//
// Index answers agree with record tests:
//  - A range over a column's keys never admits the column's NULL keys unless
//    the record test would (text columns compare NULL as the empty text, so
//    "<" and "<=" admit them there; every other type refuses them).
//  - A constant that the column's type cannot hold exactly (2.5 against an
//    integer, 2147483648 against a 32-bit integer, a string longer than the
//    field) is not folded into that type; such a comparison is tested record
//    by record, where values compare by value.
//  - A string equality is a prefix comparison only when the constant ends in
//    asterisks; a case-insensitive filter otherwise compares whole values.
//
// A scan or record read that reports another session's change throws
// EStartAgain, and the whole build runs again.
#include "engine/table/cursor_view.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/base/records_bitmap.h"
#include "engine/base/start_again.h"
#include "engine/expr/exp_token.h"
#include "engine/index/index_file.h"
#include "engine/index/index_key.h"
#include "engine/index/word_rule.h"
#include "engine/storage/data_file.h"
#include "engine/table/cursor_context.h"
#include "engine/table/cursor_eval.h"
#include "engine/table/cursor_index.h"
#include "engine/table/cursor_sync.h"
#include "engine/table/cursor_text.h"
#include "engine/table/cursor_values.h"
#include "engine/table/data_table.h"

namespace vdb {

// One filter of a cursor: an expression or a callback that decides which
// records the cursor shows, with the records bitmap that holds its answer.
//
// A TFilter is owned by the view (its filter list); its callers hold it only
// as a handle. Used on the cursor's thread. Its Bitmap comes from the shared
// bitmap pool and goes back to it when the filter is freed; an owned
// Expression goes back to the node pool.
//
// Invariants:
//  1. Expression filters stand before callback filters in the view's list
//     (AddFilter inserts before the first callback filter).
//  2. While Active, Bitmap is exact within the cursor's candidates (range and
//     existing records): it holds every candidate that the filter admits and
//     none that it refuses; bits outside the candidates are meaningless until
//     the view intersects them into its bitmap.
//  3. OptimizeLevel is the analysis result of the whole expression: olNone,
//     olPartial, olComplete (every record is decided by index scans).
class TFilter {
 public:
  TFilter();
  ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  bool OwnsExpression = false;
  TExpToken* Expression = nullptr;  // prepared tree of an expression filter
  void* DataSet = nullptr;          // callback filters only
  TFilterCallback Callback;
  std::unique_ptr<TRecordsBitmap> Bitmap;
  bool Active = false;
  bool IsCallback = false;
  uint8_t OptimizeLevel = 0;
  bool AfterOtherFilters = false;
  bool EstimateCosts = false;
  bool ComplementScans = false;
  int64_t AnalysisStamp = -1;  // the table's record counts when the analysis ran
};

TFilter::TFilter() : Bitmap(BitmapPool().GetBitmap()) {}

TFilter::~TFilter() {
  if (Bitmap) BitmapPool().ReleaseBitmap(Bitmap);
  if (OwnsExpression) TokenPool().ReleaseTree(Expression);
}

namespace {

// The level of "L AND R": complete when both sides are, partial when either
// side is optimised at all.
uint8_t CombinedAndLevel(uint8_t L, uint8_t R) {
  if (L == olComplete && R == olComplete) return olComplete;
  return (L != olNone || R != olNone) ? olPartial : olNone;
}

constexpr size_t kMaxFilters = 64;

bool IsComparisonOp(uint8_t Op) { return Op >= opEqual && Op <= opLessEqual; }
bool IsComparison(const TExpToken* N) {
  return (N->Kind == ekBinary || N->Kind == ekPartialCompare) && IsComparisonOp(N->Operator);
}
bool IsText(const TExpToken* N) { return N->DataType == dtString || (N->DataType == dtBlob && N->SubType == stMemo); }
bool IsTextSearchTest(const TExpToken* N) {
  return N->Kind == ekBinary && N->Operator == opEqual && N->Left && N->Left->Kind == ekFunction &&
         N->Left->Operator == fnTextSearch;
}
bool IsRangePredicate(const TExpToken* N) {
  return N->Kind == ekExtendedPredicate &&
         (N->Operator == opIn || N->Operator == opNotIn || N->Operator == opBetween || N->Operator == opNotBetween);
}

bool RefersToColumn(const TExpToken* N) {
  if (!N) return false;
  if (N->Kind == ekColumn || N->Kind == ekSubSelect) return true;
  if (RefersToColumn(N->Left) || RefersToColumn(N->Right)) return true;
  for (const TExpToken* A : N->Arguments)
    if (RefersToColumn(A)) return true;
  return false;
}

uint8_t Mirror(uint8_t Op) {
  switch (Op) {
    case opLess: return opGreater;
    case opGreater: return opLess;
    case opLessEqual: return opGreaterEqual;
    case opGreaterEqual: return opLessEqual;
    default: return Op;
  }
}

bool IsUpperOfColumn(const TExpToken* N) {
  return N && N->Kind == ekFunction && N->Operator == fnUpper && N->Arguments.size() == 1 && N->Arguments[0] &&
         N->Arguments[0]->Kind == ekColumn;
}
bool IsUpperCall(const TExpToken* N) { return N && N->Kind == ekFunction && N->Operator == fnUpper; }

// The column a tested value names: the column itself, or the column inside
// UPPER(column) when the node is marked case-insensitive.
const TExpToken* TestedColumn(const TExpToken* Value, bool CaseInsensitive) {
  if (!Value) return nullptr;
  if (Value->Kind == ekColumn) return Value;
  if (CaseInsensitive && IsUpperOfColumn(Value)) return Value->Arguments[0];
  return nullptr;
}

std::string ConstantText(const TExpToken* C) {
  if (!C || C->IsNull) return std::string();
  return std::string(C->StringValue());
}

bool IsTrueConstant(const TExpToken* C) {
  return C && C->Kind == ekConstant && !C->IsNull && C->DataType == dtBoolean && C->Get<int16_t>() != 0;
}

// A partial pattern: not empty, not starting with "*", its asterisks one run
// at its end, and at least one asterisk (without one the string is a whole
// value, never a prefix).
bool IsPartialPattern(const std::string& S, size_t& Kept) {
  if (S.empty() || S[0] == '*') return false;
  size_t End = S.size();
  while (End > 0 && S[End - 1] == '*') --End;
  if (End == S.size()) return false;
  if (S.find('*') < End) return false;
  Kept = End;
  return true;
}

// LIKE 'abc%': a run of "%" at the end, no other "%", no "_", not starting
// with "%". Kept is the length without the run.
bool IsLikePrefix(const std::string& S, size_t& Kept) {
  if (S.empty() || S[0] == '%') return false;
  size_t End = S.size();
  while (End > 0 && S[End - 1] == '%') --End;
  if (End == S.size()) return false;
  if (S.find('%') < End || S.find('_') != std::string::npos) return false;
  Kept = End;
  return true;
}

int32_t ClampCount(int64_t N) { return int32_t(std::clamp<int64_t>(N, 0, INT32_MAX)); }
int32_t SumCosts(int32_t A, int32_t B) { return (A < 0 || B < 0) ? -1 : ClampCount(int64_t(A) + B); }

// Level, key count and cost of an AND or OR from its sides.
void CombineAnalysis(TExpToken* N) {
  TExpToken* L = N->Left;
  TExpToken* R = N->Right;
  if (!L || !R) return;
  if (N->Operator == opAnd) {
    N->OptimizeLevel = CombinedAndLevel(L->OptimizeLevel, R->OptimizeLevel);
    if (R->OptimizeLevel > L->OptimizeLevel) std::swap(N->Left, N->Right);
    L = N->Left;
    R = N->Right;
    N->KeyCount =
        (L->KeyCount < 0 || R->KeyCount < 0) ? std::max(L->KeyCount, R->KeyCount) : std::min(L->KeyCount, R->KeyCount);
  } else {
    N->OptimizeLevel = (L->OptimizeLevel == olComplete && R->OptimizeLevel == olComplete) ? olComplete : olNone;
    N->KeyCount = (L->KeyCount < 0 || R->KeyCount < 0) ? -1 : std::max(L->KeyCount, R->KeyCount);
  }
  N->Cost = SumCosts(L->Cost, R->Cost);
}

// The better operand of an AND chain: the lower cost when both are known,
// else the higher level; the first on a tie.
bool Better(const TExpToken* A, const TExpToken* B) {
  if (A->Cost >= 0 && B->Cost >= 0) return A->Cost < B->Cost;
  return A->OptimizeLevel > B->OptimizeLevel;
}

void CollectAndChain(TExpToken* N, std::vector<TExpToken*>& Operands, std::vector<TExpToken*>& Ands) {
  if (N->Kind == ekBinary && N->Operator == opAnd && N->Left && N->Right) {
    Ands.push_back(N);
    CollectAndChain(N->Left, Operands, Ands);
    CollectAndChain(N->Right, Operands, Ands);
  } else {
    Operands.push_back(N);
  }
}

// Orders every AND chain best operand first and rebuilds it left-deep, so that
// the first operand narrows the candidates of all the others.
void OrderAndChains(TExpToken* N, int32_t Depth) {
  if (!N) return;
  if (N->Kind == ekBinary && N->Operator == opAnd && N->Left && N->Right) {
    std::vector<TExpToken*> Operands, Ands;
    CollectAndChain(N, Operands, Ands);
    for (TExpToken* O : Operands) OrderAndChains(O, 1);
    std::vector<TExpToken*> Ordered;
    while (!Operands.empty()) {
      size_t Best = 0;
      for (size_t i = 1; i < Operands.size(); ++i)
        if (Better(Operands[i], Operands[Best])) Best = i;
      Ordered.push_back(Operands[Best]);
      Operands.erase(Operands.begin() + long(Best));
    }
    // Ands[0] is N, the top of the chain; the others are reused bottom-up.
    TExpToken* Acc = Ordered[0];
    for (size_t i = 1; i < Ordered.size(); ++i) {
      TExpToken* A = Ands[Ands.size() - i];
      A->Left = Acc;
      A->Right = Ordered[i];
      Acc->Parent = A;
      Ordered[i]->Parent = A;
      A->AndDepth = Depth + int32_t(Ordered.size() - 1 - i);
      TExpToken* L = A->Left;
      TExpToken* R = A->Right;
      A->OptimizeLevel = CombinedAndLevel(L->OptimizeLevel, R->OptimizeLevel);
      A->KeyCount = (L->KeyCount < 0 || R->KeyCount < 0) ? std::max(L->KeyCount, R->KeyCount)
                                                         : std::min(L->KeyCount, R->KeyCount);
      A->Cost = SumCosts(L->Cost, R->Cost);
      Acc = A;
    }
    return;
  }
  OrderAndChains(N->Left, 1);
  OrderAndChains(N->Right, 1);
  for (TExpToken* A : N->Arguments) OrderAndChains(A, 1);
}

// Visits every node of a tree (children and arguments), in no set order.
template <typename F>
void ForEachNode(TExpToken* Root, F&& Visit) {
  std::vector<TExpToken*> Work;
  if (Root) Work.push_back(Root);
  while (!Work.empty()) {
    TExpToken* N = Work.back();
    Work.pop_back();
    Visit(*N);
    if (N->Left) Work.push_back(N->Left);
    if (N->Right) Work.push_back(N->Right);
    for (TExpToken* A : N->Arguments)
      if (A) Work.push_back(A);
  }
}

// A prepared tree that a filter keeps for as long as it lives: only constants
// hold values of their own (evaluation puts every other node's value into a
// result node from the pool), so the other nodes give up their value buffers
// and constants keep just their value's bytes. A server keeps a filter per
// live session.
void FitKeptTree(TExpToken* Root) {
  ForEachNode(Root, [](TExpToken& N) {
    switch (N.Kind) {
      case ekConstant:
        if (!N.IsParameter) N.FitValueBuffer(true);
        break;
      case ekUnary:
      case ekBinary:
      case ekPartialCompare:
      case ekColumn:
      case ekFunction:
      case ekExtendedPredicate: N.FitValueBuffer(false); break;
      default: break;
    }
  });
}

// After a filter's bitmap is built: the text searches of its tree let go of
// their split search texts. A record test after a post splits the text again;
// a filter that stays active for a whole browser session does not keep it.
void DropSearchCaches(TExpToken* Root) {
  ForEachNode(Root, [](TExpToken& N) { N.SearchCache.reset(); });
}

// A bitmap from the pool for the length of a scope.
class TScratchBitmap {
 public:
  explicit TScratchBitmap(int32_t Count) : B_(BitmapPool().GetBitmap()) { B_->SetRecordCount(Count); }
  ~TScratchBitmap() { BitmapPool().ReleaseBitmap(B_); }
  TScratchBitmap(const TScratchBitmap&) = delete;
  TScratchBitmap& operator=(const TScratchBitmap&) = delete;
  TRecordsBitmap& operator*() { return *B_; }
  TRecordsBitmap* operator->() { return B_.get(); }

 private:
  std::unique_ptr<TRecordsBitmap> B_;
};

struct TKeyRange {
  std::vector<uint8_t> Low, High;
};

// An index answer: the union of the Include ranges less the union of the
// Exclude ranges, inverted when Invert is set.
struct TScanPlan {
  int Slot = -1;
  std::vector<TKeyRange> Include;
  std::vector<TKeyRange> Exclude;
  bool Invert = false;
};

// The work of one preparation, analysis or build on one view. Holds no state
// beyond the call; a slot selected for a scan is selected only for its scope.
class TFilterBuilder {
 public:
  TFilterBuilder(const TCursorContext& Context, TCursorIndex& Index, TCursorText& Text, TCursorEval& Eval,
                 const TCursorView& View)
      : C_(Context), Index_(Index), TextIndex_(Text), Eval_(Eval), View_(View) {}

  // ---- preparation
  void NormaliseRoot(TExpToken* Root);
  void Prepare(TExpToken* N, bool NoPartialCompare, bool CaseInsensitive);

  // ---- analysis
  void Analyze(TFilter& F);
  void AnalyzeNode(TFilter& F, TExpToken* N);

  // ---- building; EStartAgain when a read saw another session's change
  void Build(TFilter& F, TRecordsBitmap& Bitmap, TExpToken* N, uint8_t ParentOperator);
  void EvaluateRecords(TFilter& F, TRecordsBitmap& Bitmap, TExpToken* N, uint8_t ParentOperator);
  void TextIndexLookup(const TExpToken* Call, TRecordsBitmap& Bitmap);
  void BuildRange(TRecordsBitmap& Range);
  void BuildExisting(TRecordsBitmap& Existing);
  bool Test(TFilter& F, const uint8_t* Record, int32_t RecordNumber);

 private:
  void Fold(TExpToken*& Slot);
  void Convert(TExpToken* Constant, const TExpToken* Like);
  int FindUsableIndex(int FieldNumber, bool IsString, bool CaseInsensitive);
  bool Plan(const TExpToken* N, TScanPlan& Plan);
  bool PlanPair(const TExpToken* And, TScanPlan& Plan);
  void Order(TKeyRange& R);
  TKeyRange WholeRange();
  TKeyRange ValueRange(const TFieldDescriptor& Field, const TExpToken* Constant, int32_t Kept);
  int64_t CountPlan(const TScanPlan& Plan, int64_t& Scanned);
  void ScanPlan(const TScanPlan& Plan, TRecordsBitmap& Bitmap);
  bool UseIndex(const TExpToken* N, const TRecordsBitmap& Candidates) const;
  bool TestNode(const TExpToken* N, const uint8_t* Record);

  const TCursorContext& C_;
  TCursorIndex& Index_;
  TCursorText& TextIndex_;
  TCursorEval& Eval_;
  const TCursorView& View_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Preparation

void TFilterBuilder::NormaliseRoot(TExpToken* Root) {
  TExpToken* N = Root;
  while (N && N->Kind == ekUnary) N = N->Left;
  if (!N || N->Kind != ekBinary || !IsComparisonOp(N->Operator)) return;
  if (!RefersToColumn(N->Left) && RefersToColumn(N->Right)) {
    std::swap(N->Left, N->Right);
    N->Operator = Mirror(N->Operator);
  }
}

// Replaces an operand that refers to no column by its value.
void TFilterBuilder::Fold(TExpToken*& Slot) {
  if (!Slot || Slot->Kind == ekConstant || RefersToColumn(Slot)) return;
  TExpToken* Value = Eval_.Evaluate(Slot, nullptr);
  Value->Parent = Slot->Parent;
  Value->Kind = ekConstant;
  if (Value->Text.empty()) Value->Text = Slot->Text;
  TokenPool().ReleaseTree(Slot);
  Slot = Value;
}

// Converts a folded constant to the type of the value it is compared with,
// only when the conversion keeps its value; otherwise the constant stays as
// it is and the comparison is tested by value, record by record.
void TFilterBuilder::Convert(TExpToken* Constant, const TExpToken* Like) {
  if (!Constant || !Like || Constant->Kind != ekConstant || Constant->IsNull || Constant->DataType == dtUnknown) return;
  if (IsText(Constant) || Like->DataType == dtUnknown) return;
  if (Constant->DataType == Like->DataType && Constant->Scale == Like->Scale) return;
  ConvertConstantExactly(Constant, Like->DataType, Like->SubType, Like->ValueSize, Like->Scale);
}

void TFilterBuilder::Prepare(TExpToken* N, bool NoPartialCompare, bool CaseInsensitive) {
  if (!N) return;
  if (N->Kind == ekUnary || N->Kind == ekBinary) {
    if (N->Kind == ekBinary && IsComparisonOp(N->Operator) && IsUpperOfColumn(N->Left) && IsUpperCall(N->Right))
      N->CaseInsensitive = true;
    Fold(N->Left);
    Fold(N->Right);
    Prepare(N->Left, NoPartialCompare, CaseInsensitive);
    Prepare(N->Right, NoPartialCompare, CaseInsensitive);
    if (N->Kind != ekBinary || !IsComparisonOp(N->Operator)) return;
    Convert(N->Right, N->Left);
    if ((N->Operator == opEqual || N->Operator == opNotEqual) && N->Left && IsText(N->Left) && N->Right &&
        N->Right->Kind == ekConstant && N->Right->DataType == dtString && !N->Right->IsNull) {
      std::string S = ConstantText(N->Right);
      size_t Kept = 0;
      bool Pattern = IsPartialPattern(S, Kept);
      if (CaseInsensitive || Pattern) {
        N->Kind = ekPartialCompare;
        N->CaseInsensitive = CaseInsensitive || N->CaseInsensitive;
        if (Pattern && !NoPartialCompare) {
          N->Right->SetString(S.substr(0, Kept));
          N->PartialLength = int32_t(Kept);
        } else {
          N->PartialLength = 0;  // the whole value; asterisks compare as characters
        }
      }
    }
    return;
  }
  if (N->Kind == ekExtendedPredicate) {
    bool Upper = !N->Arguments.empty() && IsUpperOfColumn(N->Arguments[0]) && N->Arguments.size() > 1;
    for (size_t i = 1; i < N->Arguments.size(); ++i) Upper = Upper && IsUpperCall(N->Arguments[i]);
    if (Upper) N->CaseInsensitive = true;
    for (TExpToken*& A : N->Arguments) {
      Fold(A);
      Prepare(A, NoPartialCompare, CaseInsensitive);
    }
    const TExpToken* Value = N->Arguments.empty() ? nullptr : N->Arguments[0];
    if (N->Operator != opLike && N->Operator != opNotLike)
      for (size_t i = 1; i < N->Arguments.size(); ++i) Convert(N->Arguments[i], Value);
    // LIKE 'abc%' is the partial equality 'abc' over three characters.
    if ((N->Operator == opLike || N->Operator == opNotLike) && N->Arguments.size() == 2 && N->Arguments[1] &&
        N->Arguments[1]->Kind == ekConstant && N->Arguments[1]->DataType == dtString && !N->Arguments[1]->IsNull) {
      std::string S = ConstantText(N->Arguments[1]);
      size_t Kept = 0;
      if (IsLikePrefix(S, Kept)) {
        TExpToken* Left = N->Arguments[0];
        TExpToken* Right = N->Arguments[1];
        Right->SetString(S.substr(0, Kept));
        Right->IsNull = false;
        N->Arguments.clear();
        N->Kind = ekPartialCompare;
        N->Operator = N->Operator == opLike ? opEqual : opNotEqual;
        N->Left = Left;
        N->Right = Right;
        N->PartialLength = int32_t(Kept);
        Left->Parent = N;
        Right->Parent = N;
      }
    }
    return;
  }
  if (N->Kind == ekFunction)
    for (TExpToken*& A : N->Arguments) {
      Fold(A);
      Prepare(A, NoPartialCompare, CaseInsensitive);
    }
}

// ---------------------------------------------------------------------------
// Analysis

void TFilterBuilder::Analyze(TFilter& F) {
  if (F.IsCallback || !F.Expression) {
    F.OptimizeLevel = olNone;
    return;
  }
  AnalyzeNode(F, F.Expression);
  OrderAndChains(F.Expression, 1);
  F.OptimizeLevel = F.Expression->OptimizeLevel;
}

// The slot whose first key field is FieldNumber and, for a string column,
// whose case-insensitivity is CaseInsensitive; -1 when there is none.
int TFilterBuilder::FindUsableIndex(int FieldNumber, bool IsString, bool CaseInsensitive) {
  TIndexFile* File = C_.Table() ? C_.Table()->IndexFile.get() : nullptr;
  if (!File) return -1;
  const int Count = File->SecondaryIndexCount();
  for (int Slot = File->NoPrimaryIndex() ? 1 : 0; Slot <= Count; ++Slot) {
    TIndexDefinition D = File->Slot(Slot);
    if (D.IndexFieldCount == 0 || D.KeyLength == 0 || D.TemporaryIndex) continue;
    if (D.IndexFields[0] != FieldNumber) continue;
    if (IsString && D.CaseInsensitive != CaseInsensitive) continue;
    return Slot;
  }
  return -1;
}

void TFilterBuilder::Order(TKeyRange& R) {
  const TIndexKeyDef& K = Index_.KeyDef();
  if (K.CompareKeys(R.Low.data(), R.High.data()) > 0) std::swap(R.Low, R.High);
}

TKeyRange TFilterBuilder::WholeRange() {
  const TIndexKeyDef& K = Index_.KeyDef();
  TKeyRange R;
  R.Low.assign(kKeyBufferSize, 0);
  R.High.assign(kKeyBufferSize, 0);
  K.FillLowKey(R.Low.data());
  K.FillHighKey(R.High.data());
  Order(R);
  return R;
}

// The keys whose first Kept bytes equal those of Constant's key (a null
// Constant: the column's NULL keys).
TKeyRange TFilterBuilder::ValueRange(const TFieldDescriptor& Field, const TExpToken* Constant, int32_t Kept) {
  const TIndexKeyDef& K = Index_.KeyDef();
  std::vector<uint8_t> Record(size_t(C_.RecordSize()), 0);
  if (Constant) {
    if (Field.IsAutoInc()) {
      std::memcpy(Record.data() + kAutoIncRecordOffset, Constant->Data(), 4);
    } else {
      Record[Field.RecordOffset] = 1;
      size_t Bytes = std::min<size_t>(Field.StorageSize, size_t(std::max(Constant->ValueSize, 0)));
      if (Field.DataType == dtString) Bytes = std::min<size_t>(Field.StorageSize - 1, Constant->StringValue().size());
      std::memcpy(Record.data() + Field.RecordOffset + 1, Constant->Data(), Bytes);
    }
  }
  TKeyRange R;
  R.Low.assign(kKeyBufferSize, 0);
  K.BuildKey(Record.data(), R.Low.data(), Record.data());
  R.High = R.Low;
  K.PadKeyLow(R.Low.data(), Kept);
  K.PadKeyHigh(R.High.data(), Kept);
  Order(R);
  return R;
}

// Builds the index answer of a comparison, IN or BETWEEN; false when no index
// can answer it exactly.
bool TFilterBuilder::Plan(const TExpToken* N, TScanPlan& Plan) {
  const bool Extended = N->Kind == ekExtendedPredicate;
  if (Extended && !IsRangePredicate(N)) return false;
  if (!Extended && !IsComparison(N)) return false;
  const TExpToken* Value = Extended ? N->Argument(0) : N->Left;
  const TExpToken* Column = TestedColumn(Value, N->CaseInsensitive);
  if (!Column || Column->FieldNumber == 0 || Column->FieldNumber > C_.FieldCount()) return false;
  const TFieldDescriptor& Field = C_.Fields()[Column->FieldNumber - 1];
  if (Field.IsBlob()) return false;
  if (Field.DataType == dtBCD && Field.StorageDecimals > 4) return false;  // keys hold four decimals
  const bool Text = Field.DataType == dtString;
  // Whether the comparison ignores case: partial comparisons and UPPER(column)
  // carry the flag; a plain comparison of a column respects case.
  const bool Ci = Text && (N->Kind == ekPartialCompare || Value != Column) && N->CaseInsensitive;
  const int Slot = FindUsableIndex(Column->FieldNumber, Text, Ci);
  if (Slot < 0) return false;

  std::vector<const TExpToken*> Operands;
  if (Extended)
    for (size_t i = 1; i < N->Arguments.size(); ++i) Operands.push_back(N->Arguments[i]);
  else
    Operands.push_back(N->Right);
  if (Operands.empty()) return false;
  const bool NullTest = !Extended && N->Kind == ekBinary && (N->Operator == opEqual || N->Operator == opNotEqual) &&
                        N->Right && N->Right->Kind == ekConstant && N->Right->IsNull;
  if (!NullTest) {
    // Every operand a constant that the column's key holds exactly.
    for (const TExpToken* K : Operands) {
      if (!K || K->Kind != ekConstant || K->IsNull) return false;
      if (Text) {
        if (K->DataType != dtString) return false;
        if (K->StringValue().size() + 1 > Field.StorageSize) return false;
      } else if (K->DataType != Field.DataType) {
        return false;
      }
    }
  }
  if (Extended && (N->Operator == opBetween || N->Operator == opNotBetween) && Operands.size() != 2) return false;

  Plan = TScanPlan();
  Plan.Slot = Slot;
  TCursorIndex::TTemporarySlot Keep(Index_, Slot);
  const TIndexKeyDef& K = Index_.KeyDef();
  const bool Descending = K.Descending || K.FieldDescending[0] != 0;
  const int32_t Kept = 1 + FieldKeySize(K.Fields[0]);
  const bool NullKeys = !Field.IsAutoInc();
  const TKeyRange All = WholeRange();
  auto Null = [&] { return ValueRange(Field, nullptr, Kept); };
  // Keys below a value (in value order) lie before its equal range in an
  // ascending index, after it in a descending one.
  auto Below = [&](const TKeyRange& Eq) {
    return Descending ? TKeyRange{Eq.Low, All.High} : TKeyRange{All.Low, Eq.High};
  };
  auto Above = [&](const TKeyRange& Eq) {
    return Descending ? TKeyRange{All.Low, Eq.High} : TKeyRange{Eq.Low, All.High};
  };

  if (NullTest) {
    if (NullKeys) Plan.Include.push_back(Null());
    Plan.Invert = N->Operator == opNotEqual;
    return true;
  }
  if (Extended) {
    if (N->Operator == opIn || N->Operator == opNotIn) {
      for (const TExpToken* V : Operands) Plan.Include.push_back(ValueRange(Field, V, Kept));
      Plan.Invert = N->Operator == opNotIn;
      return true;
    }
    const TKeyRange Lo = ValueRange(Field, Operands[0], Kept), Hi = ValueRange(Field, Operands[1], Kept);
    Plan.Include.push_back(Descending ? TKeyRange{Hi.Low, Lo.High} : TKeyRange{Lo.Low, Hi.High});
    if (NullKeys) Plan.Exclude.push_back(Null());
    Plan.Invert = N->Operator == opNotBetween;
    return true;
  }
  const TExpToken* V = Operands[0];
  if (N->Kind == ekPartialCompare && N->PartialLength > 0) {
    if (!Text) return false;
    Plan.Include.push_back(ValueRange(Field, V, 1 + N->PartialLength));
    Plan.Invert = N->Operator == opNotEqual;
    return true;
  }
  const TKeyRange Eq = ValueRange(Field, V, Kept);
  switch (N->Operator) {
    case opEqual: Plan.Include.push_back(Eq); break;
    case opNotEqual:
      Plan.Include.push_back(Eq);
      Plan.Invert = true;
      break;
    case opLess:
    case opLessEqual:
      Plan.Include.push_back(Below(Eq));
      if (N->Operator == opLess) Plan.Exclude.push_back(Eq);
      // A NULL text compares as the empty text, below every value; a NULL of
      // any other type satisfies no ordering comparison.
      if (NullKeys && !Text) Plan.Exclude.push_back(Null());
      break;
    case opGreater:
    case opGreaterEqual:
      Plan.Include.push_back(Above(Eq));
      if (N->Operator == opGreater) Plan.Exclude.push_back(Eq);
      if (NullKeys) Plan.Exclude.push_back(Null());
      break;
    default: return false;
  }
  return true;
}

// "col >= a AND col < b" (any lower and upper bound of one column, in either
// order) as one range scan instead of two half-open ones.
bool TFilterBuilder::PlanPair(const TExpToken* And, TScanPlan& Out) {
  if (And->Kind != ekBinary || And->Operator != opAnd || !And->Left || !And->Right) return false;
  const TExpToken* L = And->Left;
  const TExpToken* R = And->Right;
  if (L->Kind != ekBinary || R->Kind != ekBinary || !IsComparisonOp(L->Operator) || !IsComparisonOp(R->Operator))
    return false;
  auto Lower = [](uint8_t Op) { return Op == opGreater || Op == opGreaterEqual; };
  auto Upper = [](uint8_t Op) { return Op == opLess || Op == opLessEqual; };
  if (Upper(L->Operator) && Lower(R->Operator)) std::swap(L, R);
  if (!Lower(L->Operator) || !Upper(R->Operator)) return false;
  const TExpToken* CL = TestedColumn(L->Left, L->CaseInsensitive);
  const TExpToken* CR = TestedColumn(R->Left, R->CaseInsensitive);
  if (!CL || !CR || CL->FieldNumber != CR->FieldNumber || L->CaseInsensitive != R->CaseInsensitive) return false;
  TScanPlan PL, PR;
  if (!Plan(L, PL) || !Plan(R, PR) || PL.Slot != PR.Slot || PL.Invert || PR.Invert || PL.Include.size() != 1 ||
      PR.Include.size() != 1)
    return false;
  TCursorIndex::TTemporarySlot Keep(Index_, PL.Slot);
  const TIndexKeyDef& K = Index_.KeyDef();
  Out = TScanPlan();
  Out.Slot = PL.Slot;
  TKeyRange Both;
  const TKeyRange &A = PL.Include[0], &B = PR.Include[0];
  Both.Low = K.CompareKeys(A.Low.data(), B.Low.data()) >= 0 ? A.Low : B.Low;
  Both.High = K.CompareKeys(A.High.data(), B.High.data()) <= 0 ? A.High : B.High;
  if (K.CompareKeys(Both.Low.data(), Both.High.data()) > 0) {
    Out.Include.clear();  // an empty range: nothing is admitted
    return true;
  }
  Out.Include.push_back(Both);
  for (const TScanPlan* P : {&PL, &PR})
    for (const TKeyRange& X : P->Exclude) {
      bool Known = false;
      for (const TKeyRange& Y : Out.Exclude) Known = Known || (X.Low == Y.Low && X.High == Y.High);
      if (!Known) Out.Exclude.push_back(X);
    }
  return true;
}

// Keys that satisfy the plan (KeyCount) and keys the scans read (Scanned).
int64_t TFilterBuilder::CountPlan(const TScanPlan& Plan, int64_t& Scanned) {
  TCursorIndex::TTemporarySlot Keep(Index_, Plan.Slot);
  int64_t N = 0;
  Scanned = 0;
  for (const TKeyRange& R : Plan.Include) {
    int64_t K = Index_.CountRange(R.Low.data(), R.High.data());
    N += K;
    Scanned += K;
  }
  for (const TKeyRange& R : Plan.Exclude) {
    int64_t K = Index_.CountRange(R.Low.data(), R.High.data());
    N -= K;
    Scanned += K;
  }
  N = std::max<int64_t>(N, 0);
  if (Plan.Invert) {
    TKeyRange All = WholeRange();
    N = std::max<int64_t>(0, Index_.CountRange(All.Low.data(), All.High.data()) - N);
  }
  return N;
}

void TFilterBuilder::ScanPlan(const TScanPlan& Plan, TRecordsBitmap& Bitmap) {
  TCursorIndex::TTemporarySlot Keep(Index_, Plan.Slot);
  const int32_t Count = Bitmap.RecordCount();
  if (Plan.Include.size() == 1 && Plan.Exclude.empty() && !Plan.Invert) {
    // One range: its keys are the answer, scanned straight into the bitmap.
    Index_.ScanKeys(Plan.Include[0].Low.data(), Plan.Include[0].High.data(), Bitmap);
    Bitmap.SetRecordCount(Count);
    return;
  }
  // A record has one key in the slot, so the union of the Include ranges less
  // the Exclude ranges is: the Include ranges' records set, then the Exclude
  // ranges' records cleared, at the cost of the keys read.
  Bitmap.Clear();
  for (const TKeyRange& R : Plan.Include) Index_.MarkKeys(R.Low.data(), R.High.data(), Bitmap, true);
  for (const TKeyRange& R : Plan.Exclude) Index_.MarkKeys(R.Low.data(), R.High.data(), Bitmap, false);
  Bitmap.SetRecordCount(Count);
  if (Plan.Invert) Bitmap.Invert();
}

void TFilterBuilder::AnalyzeNode(TFilter& F, TExpToken* N) {
  if (!N) return;
  N->OptimizeLevel = olNone;
  N->KeyCount = -1;
  N->Cost = -1;
  N->SkippedForSelectivity = false;
  if (!RefersToColumn(N)) return;  // decided once, without reading records
  if (IsTextSearchTest(N)) {
    const TExpToken* Column = N->Left->Argument(1);
    if (IsTrueConstant(N->Right) && Column && Column->Kind == ekColumn && TextIndex_.IsTextIndexed(Column->FieldNumber))
      N->OptimizeLevel = olComplete;
    return;
  }
  if (IsComparison(N) || IsRangePredicate(N)) {
    TScanPlan P;
    if (!Plan(N, P)) return;
    N->OptimizeLevel = olComplete;
    if (F.EstimateCosts) {
      int64_t Scanned = 0;
      N->KeyCount = ClampCount(CountPlan(P, Scanned));
      N->Cost = ClampCount(Scanned * C_.Table()->IndexFile->SlotKeyLength(P.Slot));
    }
    return;
  }
  if (N->Kind == ekUnary) {
    AnalyzeNode(F, N->Left);
    if (N->Left && (N->Operator == opNot || N->Operator == opNegate || N->Operator == opPlusSign)) {
      N->OptimizeLevel = N->Left->OptimizeLevel;
      N->KeyCount = N->Left->KeyCount;
      N->Cost = N->Left->Cost;
    }
    return;
  }
  if (N->Kind == ekBinary && (N->Operator == opAnd || N->Operator == opOr)) {
    AnalyzeNode(F, N->Left);
    AnalyzeNode(F, N->Right);
    CombineAnalysis(N);
    TScanPlan P;
    if (N->Operator == opAnd && F.EstimateCosts && PlanPair(N, P)) {
      int64_t Scanned = 0;
      N->KeyCount = ClampCount(CountPlan(P, Scanned));
      N->Cost = ClampCount(Scanned * C_.Table()->IndexFile->SlotKeyLength(P.Slot));
    }
    return;
  }
  // LIKE, functions, comparisons of two columns: tested record by record.
}

// ---------------------------------------------------------------------------
// Building

bool TFilterBuilder::UseIndex(const TExpToken* N, const TRecordsBitmap& Candidates) const {
  if (N->OptimizeLevel == olNone) return false;
  if (N->Cost < 0) return true;
  return int64_t(Candidates.CountSet()) * C_.RecordSize() >= int64_t(N->Cost);
}

bool TFilterBuilder::TestNode(const TExpToken* N, const uint8_t* Record) { return Eval_.Test(N, Record); }

bool TFilterBuilder::Test(TFilter& F, const uint8_t* Record, int32_t RecordNumber) {
  if (F.IsCallback) return F.Callback ? F.Callback(F.DataSet, *C_.Owner(), Record, RecordNumber) : true;
  return !F.Expression || TestNode(F.Expression, Record);
}

void TFilterBuilder::Build(TFilter& F, TRecordsBitmap& Bitmap, TExpToken* N, uint8_t ParentOperator) {
  if (!Bitmap.Any()) return;
  const int32_t Count = Bitmap.RecordCount();
  if (!N) return EvaluateRecords(F, Bitmap, nullptr, ParentOperator);
  if (!RefersToColumn(N)) {
    if (TestNode(N, nullptr))
      Bitmap.Fill();
    else
      Bitmap.Clear();
    return;
  }
  if (N->Kind == ekUnary && N->Operator == opNot) {
    if (!UseIndex(N, Bitmap)) return EvaluateRecords(F, Bitmap, N, ParentOperator);
    TScratchBitmap Copy(Count);
    Copy->Assign(Bitmap);
    Build(F, *Copy, N->Left, opNot);
    Bitmap.Assign(*Copy);
    Bitmap.Invert();
    return;
  }
  if (N->Kind == ekBinary && N->Operator == opAnd) {
    if (!UseIndex(N, Bitmap)) return EvaluateRecords(F, Bitmap, N, ParentOperator);
    TScanPlan Pair;
    if (PlanPair(N, Pair)) {
      TScratchBitmap Range(Count);
      ScanPlan(Pair, *Range);
      Bitmap.IntersectWith(*Range);
      return;
    }
    TScratchBitmap A(Count);
    A->Assign(Bitmap);
    Build(F, *A, N->Left, opAnd);
    A->IntersectWith(Bitmap);
    TScratchBitmap B(Count);
    B->Assign(*A);
    Build(F, *B, N->Right, opAnd);
    B->IntersectWith(*A);
    Bitmap.Assign(*B);
    return;
  }
  if (N->Kind == ekBinary && N->Operator == opOr) {
    if (N->OptimizeLevel != olComplete) return EvaluateRecords(F, Bitmap, N, ParentOperator);
    TScratchBitmap A(Count);
    A->Assign(Bitmap);
    Build(F, *A, N->Left, opOr);
    TScratchBitmap B(Count);
    B->Fill();
    Build(F, *B, N->Right, opOr);
    A->UnionWith(*B);
    Bitmap.Assign(*A);
    return;
  }
  if (IsTextSearchTest(N)) {
    if (!UseIndex(N, Bitmap)) return EvaluateRecords(F, Bitmap, N, ParentOperator);
    return TextIndexLookup(N->Left, Bitmap);
  }
  if (IsComparison(N) || IsRangePredicate(N)) {
    TScanPlan P;
    if (!UseIndex(N, Bitmap) || !Plan(N, P)) return EvaluateRecords(F, Bitmap, N, ParentOperator);
    return ScanPlan(P, Bitmap);
  }
  return EvaluateRecords(F, Bitmap, N, ParentOperator);
}

// Tests records one by one. Under AND (and at the root) only the candidates
// are read; under any other operator every record of the table is.
void TFilterBuilder::EvaluateRecords(TFilter& F, TRecordsBitmap& Bitmap, TExpToken* N, uint8_t ParentOperator) {
  if (ParentOperator != opAnd) Bitmap.Fill();
  std::vector<uint8_t> Buffer(size_t(C_.RecordSize()));
  int32_t Position = 0, Moved = 0;
  while (Bitmap.FindNext(Position, 1, Moved)) {
    if (!C_.Table()->DataFile->ReadRecordImage(C_.Link(), Position, Buffer.data(), true)) throw EStartAgain();
    const bool Deleted = Buffer[0] != 0;
    bool Keep = false;
    if (!Deleted) Keep = F.IsCallback || !N ? Test(F, Buffer.data(), Position) : TestNode(N, Buffer.data());
    if (!Keep) Bitmap.Exclude(Position);
  }
}

// TEXTSEARCH(words IN column) from the text index: one key range scan per
// search word, intersected. A search without words to look up (none, or stop
// words only) admits nothing.
void TFilterBuilder::TextIndexLookup(const TExpToken* Call, TRecordsBitmap& Bitmap) {
  const TExpToken* Column = Call->Argument(1);
  if (!Column) {
    Bitmap.Clear();
    return;
  }
  const std::string Search = ConstantText(Call->Argument(0));
  const TWordRule& Rule = TextIndex_.WordRule();
  TWordList Words;
  Rule.SplitWords(Search.data(), Search.size(), true, Words);
  const int32_t Count = Bitmap.RecordCount();
  // A search without words (or with stop words only) leaves the candidates
  // as they are: it matches every record, as the record-by-record test does,
  // so the answer never depends on whether the index was used.
  TScratchBitmap Part(Count);
  for (const TTextWord& W : Words) {
    const bool Prefix = !W.Text.empty() && W.Text.back() == '*';
    if (!Prefix && Rule.IsStopWord(W.Text)) continue;
    TextIndex_.LookupWord(Column->FieldNumber, W.Text, *Part);
    Part->SetRecordCount(Count);
    Bitmap.IntersectWith(*Part);
  }
}

void TFilterBuilder::BuildRange(TRecordsBitmap& Range) {
  Range.Clear();
  if (!View_.Range().Active() || Index_.InRecordNumberOrder()) return;
  const int32_t Count = Range.RecordCount();
  Index_.ScanKeys(View_.Range().Start(), View_.Range().End(), Range);
  Range.SetRecordCount(Count);
}

// Every record number that holds a record: all of them or, when records were
// deleted, all but those whose key in the record-slot index starts with 1.
void TFilterBuilder::BuildExisting(TRecordsBitmap& Existing) {
  const int32_t Count = Existing.RecordCount();
  Existing.Fill();
  TIndexFile* File = C_.Table()->IndexFile.get();
  if (!File) {
    // Without an index file the records themselves tell which slots are free.
    for (int32_t R = 1; R <= Count; ++R) {
      TRecord* Got = C_.Table()->DataFile->GetRecord(C_.Link(), R, true);
      if (!Got) throw EStartAgain();
      if (Got->IsDeleted()) Existing.Exclude(R);
      C_.Table()->DataFile->ReleaseRecord(Got);
    }
    return;
  }
  if (File->ActiveRecordCount() >= Count) return;
  TCursorIndex::TTemporarySlot Keep(Index_, kSlotIndexSlot);
  std::vector<uint8_t> Low(kKeyBufferSize, 0), High(kKeyBufferSize, 0xFF);
  Low[0] = 1;
  High[0] = 1;
  Index_.ScanKeys(Low.data(), High.data(), Existing);
  Existing.SetRecordCount(Count);
  Existing.Invert();
}

// ---------------------------------------------------------------------------
// The view's filter operations

void TCursorView::TFilterDeleter::operator()(TFilter* F) const { delete F; }

void TCursorView::TBitmapDeleter::operator()(TRecordsBitmap* B) const {
  std::unique_ptr<TRecordsBitmap> Owned(B);
  BitmapPool().ReleaseBitmap(Owned);
}

TCursorView::~TCursorView() = default;

TFilter* TCursorView::AddFilter(const std::string& Text, const TFilterArgs& Args) {
  if (Filters_.size() >= kMaxFilters) Context_.Raise(kErrTooManyFilters);
  TTokenTree Tree(Eval_.Parse(Text));  // parse and type check; raises 10051
  TFilterBuilder B(Context_, Index_, Text_, Eval_, *this);
  B.NormaliseRoot(Tree.Get());
  B.Prepare(Tree.Get(), Args.NoPartialCompare, Args.CaseInsensitive);
  FitKeptTree(Tree.Get());
  // A tree made from a text belongs to its filter: nobody else holds it.
  TFilterArgs Owned = Args;
  Owned.OwnsExpression = true;
  return AddFilter(Tree.Release(), Owned);
}

TFilter* TCursorView::AddFilter(TExpToken* Tree, const TFilterArgs& Args) {
  const bool OwnsExpression = Args.OwnsExpression;
  if (Filters_.size() >= kMaxFilters) {
    if (OwnsExpression) TokenPool().ReleaseTree(Tree);
    Context_.Raise(kErrTooManyFilters);
  }
  std::unique_ptr<TFilter, TFilterDeleter> F(new TFilter);
  F->Expression = Tree;
  F->OwnsExpression = OwnsExpression;
  F->EstimateCosts = Args.EstimateCosts;
  F->ComplementScans = Args.ComplementScans;
  F->AfterOtherFilters = Args.AfterOtherFilters;
  if (Context_.IsOpen()) {
    TFilterBuilder(Context_, Index_, Text_, Eval_, *this).Analyze(*F);
    F->AnalysisStamp = (int64_t(PhysicalRecordCount()) << 32) ^ int64_t(uint32_t(TableRecordCount()));
  }
  TFilter* Result = F.get();
  auto At = std::find_if(Filters_.begin(), Filters_.end(), [](const auto& G) { return G->IsCallback; });
  Filters_.insert(At, std::move(F));
  return Result;
}

TFilter* TCursorView::AddCallbackFilter(void* DataSet, TFilterCallback Callback) {
  if (Filters_.size() >= kMaxFilters) Context_.Raise(kErrTooManyFilters);
  std::unique_ptr<TFilter, TFilterDeleter> F(new TFilter);
  F->IsCallback = true;
  F->DataSet = DataSet;
  F->Callback = std::move(Callback);
  F->EstimateCosts = true;
  F->ComplementScans = true;
  F->AfterOtherFilters = true;
  TFilter* Result = F.get();
  Filters_.push_back(std::move(F));
  return Result;
}

size_t TCursorView::FilterPosition(const TFilter* Filter) const {
  for (size_t i = 0; i < Filters_.size(); ++i)
    if (Filters_[i].get() == Filter) return i;
  Context_.Raise(kErrInvalidFilterHandle);
}

void TCursorView::Activate(TFilter* Filter) {
  if (Filter)
    Filters_[FilterPosition(Filter)]->Active = true;
  else
    for (auto& F : Filters_) F->Active = true;
  Restricted_ = true;
  if (!Building_) Build(Filter);
}

void TCursorView::Deactivate(TFilter* Filter) {
  if (Filter)
    Filters_[FilterPosition(Filter)]->Active = false;
  else
    for (auto& F : Filters_) F->Active = false;
  FilterSetChanged();
}

void TCursorView::Remove(TFilter* Filter) {
  if (Filter)
    Filters_.erase(Filters_.begin() + long(FilterPosition(Filter)));
  else
    Filters_.clear();
  FilterSetChanged();
}

bool TCursorView::ReplaceExpression(TFilter* Filter, TExpToken* Tree) {
  TFilter& F = *Filters_[FilterPosition(Filter)];
  if (F.OwnsExpression) TokenPool().ReleaseTree(F.Expression);
  F.Expression = Tree;
  F.IsCallback = false;
  F.AnalysisStamp = -1;
  if (Context_.IsOpen()) TFilterBuilder(Context_, Index_, Text_, Eval_, *this).Analyze(F);
  if (!F.Active || Building_) return false;
  Build(&F);
  return true;
}

uint8_t TCursorView::OptimizeLevel(const TFilter* Filter) const {
  return Filters_[FilterPosition(Filter)]->OptimizeLevel;
}

bool TCursorView::HasActiveFilter() const {
  for (const auto& F : Filters_)
    if (F->Active) return true;
  return false;
}

void TCursorView::FilterSetChanged() {
  if (!HasActiveFilter() && !Index_.InRecordNumberOrder()) {
    Restricted_ = false;
    for (TBitmapPtr* B : {&ViewBitmap_, &RangeBitmap_, &ExistingBitmap_})
      if (*B) (*B)->SetRecordCount(0);
    VisibleCount_ = 0;
  } else {
    Restricted_ = true;
    if (!ViewBitmap_ || ViewBitmap_->RecordCount() != PhysicalRecordCount())
      Build(nullptr);
    else
      Combine();
  }
}

bool TCursorView::SelectionChanged() {
  if (!Restricted_ || HasActiveFilter() || Index_.InRecordNumberOrder()) return false;
  FilterSetChanged();
  return true;
}

void TCursorView::Rebuild() {
  if (!HasActiveFilter() && !Index_.InRecordNumberOrder()) return;
  Restricted_ = true;
  if (!Building_) Build(nullptr);
}

void TCursorView::Prepare() {
  if (Index_.InRecordNumberOrder() && !Restricted_) {
    Restricted_ = true;
    NeedsRebuild_ = true;
  }
  if (Restricted_ && (NeedsRebuild_ || !ViewBitmap_ || ViewBitmap_->RecordCount() != PhysicalRecordCount())) Rebuild();
}

void TCursorView::SetRange(const uint8_t* StartKey, const uint8_t* EndKey, size_t Length) {
  Range_.Set(StartKey, EndKey, Length, kKeyBufferSize);
  if (Restricted_) Rebuild();
}

void TCursorView::ClearRange(bool RebuildAfter) {
  Range_.Clear();
  if (RebuildAfter && Restricted_) Rebuild();
}

void TCursorView::Close() {
  Restricted_ = HasActiveFilter();
  NeedsRebuild_ = Restricted_;
}

int32_t TCursorView::PhysicalRecordCount() const {
  TDataTable* Table = Context_.Table();
  return Table && Table->DataFile ? Table->DataFile->PhysicalRecordCount() : 0;
}

int32_t TCursorView::TableRecordCount() const {
  TDataTable* Table = Context_.Table();
  if (Table && Table->IndexFile) return Table->IndexFile->ActiveRecordCount();
  if (ExistingBitmap_ && ExistingBitmap_->RecordCount() == PhysicalRecordCount()) return ExistingBitmap_->CountSet();
  return PhysicalRecordCount();
}

bool TCursorView::KeyInRange(const uint8_t* Record) const {
  if (!Range_.Active() || Index_.InRecordNumberOrder()) return true;
  const TIndexKeyDef& K = Index_.KeyDef();
  std::vector<uint8_t> Key(kKeyBufferSize, 0);
  K.BuildKey(Record, Key.data(), Record);
  return K.CompareKeys(Key.data(), Range_.Start()) >= 0 && K.CompareKeys(Key.data(), Range_.End()) <= 0;
}

void TCursorView::EnsureBitmaps() {
  auto Make = [](TBitmapPtr& B) {
    if (!B) B.reset(BitmapPool().GetBitmap().release());
  };
  Make(ViewBitmap_);
  Make(RangeBitmap_);
  Make(ExistingBitmap_);
}

// Builds the range and existing bitmaps, then the bitmap of Only (or of every
// active filter), then the view; starts over when a read saw another
// session's change.
void TCursorView::Build(TFilter* Only) {
  if (Building_ || !Context_.IsOpen()) return;
  EnsureBitmaps();
  Building_ = true;
  struct TGuard {
    TCursorView& V;
    ~TGuard() {
      V.Building_ = false;
      V.Sync_.EndRead(V.Context_.Table());
    }
  };
  Sync_.BeginRead(Context_.Table());
  TGuard Guard{*this};
  TFilterBuilder B(Context_, Index_, Text_, Eval_, *this);
  // One run; EStartAgain when a read saw another session's change.
  auto TryBuild = [&](TFilter* Only) {
    const int32_t Count = PhysicalRecordCount();
    for (TBitmapPtr* P : {&ViewBitmap_, &RangeBitmap_, &ExistingBitmap_}) (*P)->SetRecordCount(Count);
    if (Count == 0) {
      ViewBitmap_->Clear();
      RangeBitmap_->Clear();
      ExistingBitmap_->Clear();
      for (auto& F : Filters_) F->Bitmap->SetRecordCount(0);
      VisibleCount_ = 0;
      return;
    }
    B.BuildRange(*RangeBitmap_);
    B.BuildExisting(*ExistingBitmap_);
    for (size_t i = 0; i < Filters_.size(); ++i) {
      TFilter& F = *Filters_[i];
      if (!F.Active) continue;
      if (Only && &F != Only && F.Bitmap->RecordCount() == Count) continue;
      // Indexes and key counts change with the table: analysed again when
      // records came or went since the last analysis.
      const int64_t Stamp = (int64_t(Count) << 32) ^ int64_t(uint32_t(TableRecordCount()));
      if (F.AnalysisStamp != Stamp) {
        B.Analyze(F);
        F.AnalysisStamp = Stamp;
      }
      TRecordsBitmap& Bits = *F.Bitmap;
      Bits.SetRecordCount(Count);
      Bits.Assign(*ExistingBitmap_);
      if (Range_.Active() && !Index_.InRecordNumberOrder()) Bits.IntersectWith(*RangeBitmap_);
      if (F.AfterOtherFilters && F.OptimizeLevel != olComplete)
        for (size_t j = 0; j < i; ++j)
          if (Filters_[j]->Active) Bits.IntersectWith(*Filters_[j]->Bitmap);
      B.Build(F, Bits, F.Expression, opAnd);
      DropSearchCaches(F.Expression);
      Bits.SetRecordCount(Count);
    }
    Combine();
  };
  RunStartingAgain(Context_, [&] {
    TFilter* This = Only;
    Only = nullptr;  // starting again, every filter is built again
    TryBuild(This);
  });
  NeedsRebuild_ = false;
}

void TCursorView::Combine() {
  if (!Restricted_ || !ViewBitmap_) return;
  const int32_t Count = PhysicalRecordCount();
  ExistingBitmap_->SetRecordCount(Count);
  ViewBitmap_->Assign(*ExistingBitmap_);
  bool Any = false;
  if (Range_.Active() && !Index_.InRecordNumberOrder()) {
    RangeBitmap_->SetRecordCount(Count);
    ViewBitmap_->IntersectWith(*RangeBitmap_);
    Any = true;
  }
  for (auto& F : Filters_) {
    if (!F->Active) continue;
    F->Bitmap->SetRecordCount(Count);
    ViewBitmap_->IntersectWith(*F->Bitmap);
    Any = true;
  }
  VisibleCount_ = Any ? ViewBitmap_->CountSet() : TableRecordCount();
  ++Stamp_;  // the view changed: a walk counts again from its next First or Last
}

void TCursorView::RecordChanged(int32_t RecordNumber, const uint8_t* RecordBuffer) {
  if (!Restricted_ || RecordNumber <= 0 || !ViewBitmap_) return;
  if (NeedsRebuild_) {
    Rebuild();
    return;
  }
  const int32_t Count = PhysicalRecordCount();
  RangeBitmap_->SetRecordCount(Count);
  ExistingBitmap_->SetRecordCount(Count);
  if (Range_.Active() && !Index_.InRecordNumberOrder()) {
    if (KeyInRange(RecordBuffer))
      RangeBitmap_->Include(RecordNumber);
    else
      RangeBitmap_->Exclude(RecordNumber);
  }
  ExistingBitmap_->Include(RecordNumber);
  TFilterBuilder B(Context_, Index_, Text_, Eval_, *this);
  for (auto& F : Filters_) {
    if (!F->Active) continue;
    F->Bitmap->SetRecordCount(Count);
    if (B.Test(*F, RecordBuffer, RecordNumber))
      F->Bitmap->Include(RecordNumber);
    else
      F->Bitmap->Exclude(RecordNumber);
  }
  Combine();
}

void TCursorView::RecordDeleted(int32_t RecordNumber) {
  if (!Restricted_ || RecordNumber <= 0 || !ViewBitmap_) return;
  const int32_t Count = PhysicalRecordCount();
  for (TBitmapPtr* P : {&RangeBitmap_, &ExistingBitmap_}) {
    (*P)->SetRecordCount(Count);
    (*P)->Exclude(RecordNumber);
  }
  for (auto& F : Filters_) {
    F->Bitmap->SetRecordCount(Count);
    F->Bitmap->Exclude(RecordNumber);
  }
  Combine();
}

}  // namespace vdb
