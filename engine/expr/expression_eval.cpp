// Evaluation of type-checked expression trees.
#include "engine/expr/expression_eval.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/expression_functions.h"
#include "engine/expr/expression_messages.h"
#include "engine/index/word_rule.h"
#include "engine/storage/field_value.h"
#include "platform/locale.h"

namespace vdb {

// The search text of a TEXTSEARCH / TEXTOCCURS node split once, and the
// record text buffer reused from record to record. Valid while the rule and
// the search text are the ones it was made for.
struct TExpToken::TSearchCache {
  // The address alone does not identify a rule's contents, so TextFunction compares RuleSerial
  // along with it before reusing the matcher.
  const TWordRule* Rule = nullptr;
  std::uint64_t RuleSerial = 0;
  // An own copy, because the evaluated search text may live in a token that is gone by the next
  // record. Matcher is built from these bytes and, being declared later, is destroyed first.
  std::string SearchText;
  std::unique_ptr<TTextMatcher> Matcher;
  std::string Buffer;  // the text of a column given by an expression
};

// Column is const and FetchColumn writes into the node it is given, so the value is read into a
// pool token that carries just the column's identity and type. A NULL column leaves Text empty and
// TextScratch_ untouched.
bool TExpressionContext::FetchText(const TExpToken& Column, const std::uint8_t* RecordBuffer, std::string_view& Text) {
  TTokenTree Node(TokenPool().GetToken());
  Node->Kind = ekColumn;
  Node->FieldNumber = Column.FieldNumber;
  Node->ColumnName = Column.ColumnName;
  Node->DataType = Column.DataType;
  Node->SubType = Column.SubType;
  Node->ValueSize = Column.ValueSize;
  FetchColumn(*Node, RecordBuffer);
  if (Node->IsNull) {
    Text = {};
    return false;
  }
  // The token goes back to the pool on return, so the text has to be copied out of it. The next
  // call overwrites this copy.
  TextScratch_.assign(Node->StringValue());
  Text = TextScratch_;
  return true;
}

namespace {

bool IsPlain(std::uint32_t Locale) { return platform::LanguageOf(Locale) == 0; }

// Locale comparison of two texts: -1, 0, 1. Language 0 compares unsigned
// bytes (a shorter text that is a prefix sorts first), upper-cased by the US
// English map when case is ignored.
int CompareText(std::uint32_t Locale, bool IgnoreCase, std::string_view A, std::string_view B) {
  if (!IsPlain(Locale)) return platform::CompareStrings(Locale, IgnoreCase ? platform::kCompareIgnoreCase : 0, A, B);
  const std::size_t N = std::min(A.size(), B.size());
  if (!IgnoreCase) {
    // An empty view may have a null data pointer, which memcmp must not be given even for zero
    // bytes.
    int R = N ? std::memcmp(A.data(), B.data(), N) : 0;
    if (R != 0) return R < 0 ? -1 : 1;
  } else {
    const std::uint8_t* Up = platform::UpperTable1252();
    for (std::size_t I = 0; I < N; ++I) {
      std::uint8_t X = Up[std::uint8_t(A[I])], Y = Up[std::uint8_t(B[I])];
      if (X != Y) return X < Y ? -1 : 1;
    }
  }
  // The common part is equal here, so the length decides: "ab" against "abc" gives -1.
  return A.size() == B.size() ? 0 : A.size() < B.size() ? -1 : 1;
}

// A NaN fails both tests and gives 0.
int Sign(double D) { return D < 0 ? -1 : D > 0 ? 1 : 0; }
template <class T>
int Cmp(T A, T B) {
  return A < B ? -1 : A > B ? 1 : 0;
}

// Compares two non-NULL-checked values of compatible types.
int CompareValues(const TExpToken& L, const TExpToken& R, std::uint32_t Locale, bool IgnoreCase) {
  const std::uint8_t LT = L.DataType, RT = R.DataType;
  // One text operand is enough to compare both sides as text, so this test has to come before the
  // numeric cases.
  if (IsTextType(LT, L.SubType) || IsTextType(RT, R.SubType))
    return CompareText(Locale, IgnoreCase, TextOf(L), TextOf(R));
  // Both sides are reduced to 0 or 1 first, so any two non-zero values count as the same truth
  // value.
  if (LT == dtBoolean || RT == dtBoolean) return Cmp<int>(NumberOf(L) != 0, NumberOf(R) != 0);
  if (LT == dtBytes || LT == dtVarBytes || LT == dtBlob) {
    // The left value gives the length, which is then cut to both capacities so that memcmp stays
    // inside both buffers. With no bytes to compare the values are equal.
    std::int32_t N = std::max(L.ValueSize, 0);
    N = std::min({N, L.ValueCapacity, R.ValueCapacity});
    int C = N > 0 ? std::memcmp(L.Data(), R.Data(), std::size_t(N)) : 0;
    return C < 0 ? -1 : C > 0 ? 1 : 0;
  }
  if ((LT == dtDate && RT == dtTimeStamp) || (LT == dtTimeStamp && RT == dtDate)) {
    // A date counts days and a timestamp milliseconds, so the date is scaled up: day 2 is compared
    // as 2 * kMsPerDay, the midnight at which that day starts.
    double A = LT == dtDate ? NumberOf(L) * double(kMsPerDay) : NumberOf(L);
    double B = RT == dtDate ? NumberOf(R) * double(kMsPerDay) : NumberOf(R);
    return Sign(A - B) == 0 ? 0 : (A < B ? -1 : 1);
  }
  const bool LInt = IsIntegerType(LT) || LT == dtDate || LT == dtTime;
  const bool RInt = IsIntegerType(RT) || RT == dtDate || RT == dtTime;
  // Whole numbers are compared as 64-bit integers because a double cannot tell neighbouring values
  // above 2^53 apart.
  if (LInt && RInt) return Cmp(IntegerOf(L), IntegerOf(R));
  // Two currency values are compared by their scaled integers, which is exact; a currency value
  // against another numeric type falls through to the double comparison below.
  if (LT == dtBCD && RT == dtBCD) return Cmp(CurrencyOf(L), CurrencyOf(R));
  return Cmp(NumberOf(L), NumberOf(R));
}

bool IsTextNode(const TExpToken& N) { return IsTextType(N.DataType, N.SubType); }

// A comparison operator with the NULL rules.
bool CompareWith(std::uint8_t Op, const TExpToken& L, const TExpToken& R, std::uint32_t Locale, bool IgnoreCase) {
  // For equality, NULL is an ordinary value that equals only NULL: NULL = NULL is true, NULL = 5
  // is false and NULL <> 5 is true. The result is a plain bool, with no third "unknown" state.
  const bool LN = L.IsNull || L.DataType == dtUnknown, RN = R.IsNull || R.DataType == dtUnknown;
  if (Op == opEqual || Op == opNotEqual) {
    bool Equal;
    if (LN || RN)
      Equal = LN && RN;
    else
      Equal = CompareValues(L, R, Locale, IgnoreCase) == 0;
    return Op == opEqual ? Equal : !Equal;
  }
  const bool Texts = IsTextNode(L) && IsTextNode(R);
  // In an ordering of values that are not both text, a single NULL makes every operator false. Two
  // NULLs compare as equal, so >= and <= hold while > and < do not. Two text operands skip both
  // rules and are compared by their text even when NULL.
  if (!Texts && LN != RN) return false;
  int C = (LN && RN && !Texts) ? 0 : CompareValues(L, R, Locale, IgnoreCase);
  switch (Op) {
    case opGreater: return C > 0;
    case opLess: return C < 0;
    case opGreaterEqual: return C >= 0;
    case opLessEqual: return C <= 0;
    default: return false;
  }
}

// Compares single bytes for LikeMatch by the same two routes as CompareText: the 1252 table for
// language 0, the platform's comparison otherwise.
bool CharEqual(std::uint32_t Locale, bool IgnoreCase, char A, char B) {
  if (IsPlain(Locale)) {
    if (A == B) return true;
    if (!IgnoreCase) return false;
    const std::uint8_t* Up = platform::UpperTable1252();
    return Up[std::uint8_t(A)] == Up[std::uint8_t(B)];
  }
  return platform::CompareStrings(Locale, IgnoreCase ? platform::kCompareIgnoreCase : 0, std::string_view(&A, 1),
                                  std::string_view(&B, 1)) == 0;
}

// 1 Monday .. 7 Sunday; day 1 (0001-01-01) was a Monday.
int IsoDayOfWeek(std::int64_t DayNumber) {
  // The % operator keeps the sign of its left operand, so days before day 1 need the correction
  // below: day 0 gives -1, then 6, and returns 7, a Sunday.
  std::int64_t R = (DayNumber - 1) % 7;
  if (R < 0) R += 7;
  return int(R) + 1;
}

// Keeps the low 32 bits, so a result past the range wraps around: 2147483648 becomes -2147483648.
std::int32_t Wrap32(std::int64_t V) { return std::int32_t(std::uint32_t(std::uint64_t(V))); }

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". EvaluateReplace sizes its
// output by this count, so both must step past a match in the same way.
std::size_t CountOccurrences(std::string_view V, std::string_view S) {
  // An empty search text is found at every position and would never move P forward, so the loop
  // would not end.
  if (S.empty()) return 0;
  std::size_t N = 0;
  for (std::size_t P = V.find(S); P != std::string_view::npos; P = V.find(S, P + S.size())) ++N;
  return N;
}

}  // namespace

// The evaluation of one tree against one record; the function rows'
// evaluation routines use its public part.
class TExpressionEvaluator {
 public:
  // The locale is read once here, so all comparisons within one evaluation use the same value.
  // Record and Context are only referenced and must outlive the evaluator.
  TExpressionEvaluator(const std::uint8_t* Record, TExpressionContext& Context)
      : Record_(Record), Context_(Context), Locale_(Context.LocaleId()) {}

  TTokenTree Eval(const TExpToken* N);

  // For the function routines.
  std::uint32_t Locale() const { return Locale_; }
  // Takes over the node's type but neither its value nor its NULL state; the caller has to set
  // both.
  TTokenTree NewResult(const TExpToken& N) {
    TTokenTree R(TokenPool().GetToken());
    R->Kind = ekConstant;
    R->DataType = N.DataType;
    R->SubType = N.SubType;
    R->Scale = N.Scale;
    R->ValueSize = 0;
    return R;
  }
  static void SetBoolean(TExpToken& R, bool V) {
    R.DataType = dtBoolean;
    R.Set(std::int16_t(V ? 1 : 0));
    R.IsNull = false;
  }
  static void SetNull(TExpToken& R) {
    R.SetValueSize(0);
    R.IsNull = true;
  }
  void SetText(TExpToken& R, std::string_view Text, bool EmptyIsNull);
  // Reports under the error code, table and expression name held by the context, so the owner of
  // the expression decides how a failure is presented. Callers rely on it not returning.
  [[noreturn]] void TooLarge() const {
    TEngineErrorNames Names;
    Names.Table = Context_.TableName;
    Names.Info = std::string(expmsg::kValueTooLarge) + Context_.ExpressionName;
    RaiseEngineError(Context_.ErrorCode, Names);
  }

  TTokenTree TextFunction(const TExpToken* N);
  TTokenTree Extract(const TExpToken* N);

 private:
  TTokenTree Constant(const TExpToken* N);
  TTokenTree Column(const TExpToken* N);
  TTokenTree Unary(const TExpToken* N);
  TTokenTree Binary(const TExpToken* N);
  TTokenTree Arithmetic(const TExpToken* N, const TExpToken& L, const TExpToken& R);
  TTokenTree Extended(const TExpToken* N);
  TTokenTree Function(const TExpToken* N);

  const std::uint8_t* Record_;
  TExpressionContext& Context_;
  std::uint32_t Locale_;
};

// The limit is tested before the text is copied into the token; a text of exactly
// kMaxEvaluatedTextSize bytes still passes. With EmptyIsNull an empty result becomes NULL.
void TExpressionEvaluator::SetText(TExpToken& R, std::string_view Text, bool EmptyIsNull) {
  if (std::int64_t(Text.size()) > kMaxEvaluatedTextSize) TooLarge();
  R.SetString(Text);
  R.IsNull = EmptyIsNull && Text.empty();
}

// Walks the tree recursively and hands back a token the caller owns, not a node of the tree, so
// callers may move or change the result freely. A null node gives an untyped NULL, which lets
// callers pass on an absent argument without a test.
TTokenTree TExpressionEvaluator::Eval(const TExpToken* N) {
  if (N == nullptr) {
    TTokenTree R(TokenPool().GetToken());
    R->Kind = ekConstant;
    R->IsNull = true;
    return R;
  }
  switch (N->Kind) {
    case ekConstant: return Constant(N);
    case ekColumn: return Column(N);
    case ekUnary: return Unary(N);
    case ekBinary:
    case ekPartialCompare: return Binary(N);
    case ekExtendedPredicate: return Extended(N);
    case ekFunction: return Function(N);
    default: {
      TTokenTree R = NewResult(*N);
      SetNull(*R);
      return R;
    }
  }
}

TTokenTree TExpressionEvaluator::Constant(const TExpToken* N) {
  TTokenTree R = NewResult(*N);
  R->IsNull = N->IsNull;
  // The copy is bounded by the bytes the node really has room for, and a negative size counts as
  // zero.
  const std::int32_t Size = std::min(std::max(N->ValueSize, 0), N->ValueCapacity);
  if (Size > 0) {
    R->SetValueSize(Size);
    std::memcpy(R->Data(), N->Data(), std::size_t(Size));
  }
  // SetValueSize was given the bounded size, so the node's own size is put back here.
  R->ValueSize = std::max(N->ValueSize, 0);
  return R;
}

TTokenTree TExpressionEvaluator::Column(const TExpToken* N) {
  TTokenTree R = NewResult(*N);
  // The token has to look like a column while FetchColumn fills it; it becomes a constant only
  // afterwards. An already known SourceCursor is passed along so that it need not be found again.
  R->Kind = ekColumn;
  R->FieldNumber = N->FieldNumber;
  R->ColumnName = N->ColumnName;
  R->ValueSize = N->ValueSize;
  R->SourceCursor = N->SourceCursor;
  Context_.FetchColumn(*R, Record_);
  R->Kind = ekConstant;
  return R;
}

TTokenTree TExpressionEvaluator::Unary(const TExpToken* N) {
  TTokenTree O = Eval(N->Left);
  TTokenTree R = NewResult(*N);
  // NOT is settled before the NULL test below, so its result is always TRUE or FALSE.
  if (N->Operator == opNot) {
    SetBoolean(*R, NumberOf(*O) == 0);
    return R;
  }
  // The sign operators take their type from the evaluated operand rather than from the node, since
  // the switch below reads the value by that type.
  R->DataType = O->DataType;
  R->SubType = O->SubType;
  R->Scale = O->Scale;
  if (O->IsNull || O->DataType == dtUnknown) {
    SetNull(*R);
    return R;
  }
  if (N->Operator == opPlusSign) {
    R = std::move(O);
    return R;
  }
  switch (O->DataType) {
    case dtFloat:
    case dtTimeStamp: R->Set(-O->Get<double>()); break;
    // Negating through unsigned arithmetic makes the smallest 64-bit value wrap to itself;
    // negating it as a signed number would be undefined behaviour.
    case dtBCD: SetCurrency(*R, std::int64_t(0 - std::uint64_t(CurrencyOf(*O)))); break;
    case dtLargeInt: R->Set(std::int64_t(0 - std::uint64_t(O->Get<std::int64_t>()))); break;
    default: SetInteger(*R, std::int64_t(0 - std::uint64_t(IntegerOf(*O)))); break;
  }
  return R;
}

TTokenTree TExpressionEvaluator::Binary(const TExpToken* N) {
  const std::uint8_t Op = N->Operator;
  // The right side is evaluated first. A false right side settles AND and a true one settles OR,
  // and the left side is then not evaluated at all. In the remaining cases the result is simply
  // the truth of the left side.
  if (Op == opAnd || Op == opOr) {
    TTokenTree R = NewResult(*N);
    TTokenTree Right = Eval(N->Right);
    const bool RightTrue = NumberOf(*Right) != 0;
    // Gives the token back before descending to the left, so a long chain of ANDs does not hold
    // one extra token per level.
    Right.Reset();
    if (Op == opAnd && !RightTrue) {
      SetBoolean(*R, false);
    } else if (Op == opOr && RightTrue) {
      SetBoolean(*R, true);
    } else {
      TTokenTree Left = Eval(N->Left);
      SetBoolean(*R, NumberOf(*Left) != 0);
    }
    return R;
  }
  TTokenTree L = Eval(N->Left);
  TTokenTree Rv = Eval(N->Right);
  // This range test relies on the comparison operators being numbered consecutively from opEqual
  // to opLessEqual.
  if (Op >= opEqual && Op <= opLessEqual) {
    TTokenTree R = NewResult(*N);
    // Only = and <> on a text left operand honour the partial length; orderings and other types
    // are compared in full by CompareWith.
    if (N->Kind == ekPartialCompare && IsTextNode(*L) && (Op == opEqual || Op == opNotEqual)) {
      const bool LN = L->IsNull, RN = Rv->IsNull || Rv->DataType == dtUnknown;
      bool Equal;
      if (LN || RN) {
        Equal = LN && RN;
      } else {
        std::string_view A = TextOf(*L), B = TextOf(*Rv);
        // With a PartialLength of 3, "abcdef" equals "abcxyz", but "ab" does not equal "abc",
        // since a shorter text keeps its own length. Zero or less compares the whole texts. The
        // length counts bytes.
        if (N->PartialLength > 0) {
          A = A.substr(0, std::size_t(N->PartialLength));
          B = B.substr(0, std::size_t(N->PartialLength));
        }
        Equal = CompareText(Locale_, N->CaseInsensitive, A, B) == 0;
      }
      SetBoolean(*R, Op == opEqual ? Equal : !Equal);
      return R;
    }
    SetBoolean(*R, CompareWith(Op, *L, *Rv, Locale_, N->CaseInsensitive));
    return R;
  }
  return Arithmetic(N, *L, *Rv);
}

TTokenTree TExpressionEvaluator::Arithmetic(const TExpToken* N, const TExpToken& L, const TExpToken& R) {
  TTokenTree Res = NewResult(*N);
  const std::uint8_t Op = N->Operator, T = N->DataType, LT = L.DataType, RT = R.DataType;
  // Joining comes before the NULL test, so a NULL operand does not by itself make the result NULL.
  // For a dtString result only an empty joined text does.
  if (IsTextType(T, N->SubType) || (IsTextNode(L) && Op == opAdd)) {
    std::string_view A = TextOf(L), B = TextOf(R);
    // Checked on the two lengths before anything is reserved, so an oversized result fails without
    // the allocation.
    if (std::int64_t(A.size()) + std::int64_t(B.size()) > kMaxEvaluatedTextSize) TooLarge();
    std::string Joined;
    Joined.reserve(A.size() + B.size());
    Joined.append(A).append(B);
    SetText(*Res, Joined, T == dtString);
    return Res;
  }
  if (L.IsNull || R.IsNull || LT == dtUnknown || RT == dtUnknown) {
    SetNull(*Res);
    return Res;
  }
  // Works on unsigned values so that overflow wraps instead of being undefined behaviour.
  auto IntOp = [&](std::int64_t A, std::int64_t B) -> std::int64_t {
    const std::uint64_t X = std::uint64_t(A), Y = std::uint64_t(B);
    switch (Op) {
      case opAdd: return std::int64_t(X + Y);
      case opSubtract: return std::int64_t(X - Y);
      case opMultiply: return std::int64_t(X * Y);
      default: return 0;
    }
  };
  switch (T) {
    case dtInteger: {
      std::int64_t V;
      // Two dates give a difference in days, two times one in their own unit.
      if ((LT == dtDate && RT == dtDate) || (LT == dtTime && RT == dtTime)) {
        V = IntegerOf(L) - IntegerOf(R);
      } else if (LT == dtTimeStamp) {
        // A date operand is scaled from days to milliseconds to match the timestamp before the
        // subtraction.
        double B = RT == dtDate ? NumberOf(R) * double(kMsPerDay) : NumberOf(R);
        double D = std::trunc(NumberOf(L) - B);
        // Converting a double outside the 64-bit range to an integer is undefined, so such a
        // difference becomes 0. A NaN fails both tests and also ends as 0.
        V = (D > -9.2e18 && D < 9.2e18) ? std::int64_t(D) : 0;
      } else {
        V = IntOp(IntegerOf(L), IntegerOf(R));
      }
      Res->Set(Wrap32(V));
      break;
    }
    case dtLargeInt: Res->Set(IntOp(IntegerOf(L), IntegerOf(R))); break;
    case dtFloat: {
      const double A = NumberOf(L), B = NumberOf(R);
      double V = Op == opAdd ? A + B : Op == opSubtract ? A - B : Op == opMultiply ? A * B : A / B;
      Res->Set(V);
      break;
    }
    case dtBCD: {
      // Currency is an integer scaled by 10000. The 128-bit type leaves room for the product
      // before it is scaled back: 1.5 * 2 is 15000 * 20000 / 10000 = 30000, which is 3.
      const __int128 A = CurrencyOf(L), B = CurrencyOf(R);
      __int128 V;
      switch (Op) {
        case opAdd: V = A + B; break;
        case opSubtract: V = A - B; break;
        case opMultiply: V = A * B / 10000; break;
        default:
          // Dividing currency by zero gives NULL, not an error.
          if (B == 0) {
            SetNull(*Res);
            return Res;
          }
          // Scaling up before dividing keeps four decimals, and the rest is cut off: 1 / 3 is
          // 10000 * 10000 / 30000 = 3333, which is 0.3333.
          V = A * 10000 / B;
          break;
      }
      // A result that does not fit 64 bits, or that SetCurrency refuses, becomes NULL instead of
      // wrapping as integers do.
      if (V > INT64_MAX || V < INT64_MIN || !SetCurrency(*Res, std::int64_t(V))) SetNull(*Res);
      break;
    }
    case dtDate:
    case dtTime: {
      // date or time plus or minus an integer; an integer plus a date or time
      const std::uint64_t A = std::uint64_t(IntegerOf(L)), B = std::uint64_t(IntegerOf(R));
      Res->Set(Wrap32(std::int64_t(Op == opSubtract ? A - B : A + B)));
      break;
    }
    case dtTimeStamp: {
      const double A = NumberOf(L), B = NumberOf(R);
      Res->Set(Op == opSubtract ? A - B : A + B);
      break;
    }
    default: SetNull(*Res); break;
  }
  return Res;
}

TTokenTree TExpressionEvaluator::Extended(const TExpToken* N) {
  TTokenTree R = NewResult(*N);
  // The tested value is evaluated once here and shared by all the tests of the list or range.
  TTokenTree V = Eval(N->Argument(0));
  const std::uint8_t Op = N->Operator;
  bool Result = false;
  switch (Op) {
    case opLike:
    case opNotLike: {
      TTokenTree P = Eval(N->Argument(1));
      // A NULL value or pattern counts as no match, so LIKE is then false and NOT LIKE true.
      bool Match = false;
      if (!V->IsNull && !P->IsNull && P->DataType != dtUnknown)
        Match = LikeMatch(Locale_, N->CaseInsensitive, TextOf(*V), TextOf(*P));
      Result = Op == opLike ? Match : !Match;
      break;
    }
    case opIn:
    case opNotIn: {
      bool Found = false;
      // Stops at the first match, leaving later items unevaluated. Equality follows CompareWith,
      // so a NULL item matches a NULL value. An empty list makes IN false and NOT IN true.
      for (std::size_t I = 1; I < N->Arguments.size() && !Found; ++I) {
        TTokenTree Item = Eval(N->Argument(I));
        Found = CompareWith(opEqual, *V, *Item, Locale_, N->CaseInsensitive);
      }
      Result = Op == opIn ? Found : !Found;
      break;
    }
    case opBetween:
    case opNotBetween: {
      TTokenTree Low = Eval(N->Argument(1));
      bool In = CompareWith(opGreaterEqual, *V, *Low, Locale_, N->CaseInsensitive);
      // The upper bound is evaluated only when the lower one holds. NOT BETWEEN is the plain
      // opposite, so a NULL number against non-NULL bounds is not between them and NOT BETWEEN is
      // true.
      if (In) {
        TTokenTree High = Eval(N->Argument(2));
        In = CompareWith(opLessEqual, *V, *High, Locale_, N->CaseInsensitive);
      }
      Result = Op == opBetween ? In : !In;
      break;
    }
    default:  // sub-selects belong to the statement layer
      Result = Op == opNotInSelect;
      break;
  }
  SetBoolean(*R, Result);
  return R;
}

TTokenTree TExpressionEvaluator::TextFunction(const TExpToken* N) {
  TTokenTree R = NewResult(*N);
  const TExpToken* S = N->Argument(0);
  const TExpToken* C = N->Argument(1);
  // The search text is a constant after the type check; read it in place.
  TTokenTree Evaluated;
  const TExpToken* SV = S;
  if (S == nullptr || S->Kind != ekConstant) {
    Evaluated = Eval(S);
    SV = Evaluated.Get();
  }
  const std::string_view Search = TextOf(*SV);
  const TWordRule& Rule = Context_.WordRule();
  // The cache hangs on the tree node so that it survives from one record to the next, which is why
  // the const is cast away. It is the one part of the tree that evaluation changes.
  auto& Cache = const_cast<TExpToken*>(N)->SearchCache;
  if (!Cache || Cache->Rule != &Rule || Cache->RuleSerial != Rule.Serial() || Cache->SearchText != Search) {
    // The new entry is completed before it replaces the old one, so an exception while building
    // the matcher leaves the node's cache as it was.
    auto Fresh = std::make_shared<TExpToken::TSearchCache>();
    Fresh->Rule = &Rule;
    Fresh->RuleSerial = Rule.Serial();
    Fresh->SearchText.assign(Search);
    Fresh->Matcher = std::make_unique<TTextMatcher>(Rule, Fresh->SearchText.data(), Fresh->SearchText.size());
    Cache = std::move(Fresh);
  }
  bool HasText = false;
  std::string_view View;
  // A plain column is read through FetchText, without a token of its own here. The view holds
  // until the next FetchText call, which is long enough for the single match below.
  if (C != nullptr && C->Kind == ekColumn) {
    HasText = Context_.FetchText(*C, Record_, View);
  } else {
    TTokenTree CV = Eval(C);
    HasText = !CV->IsNull;
    // CV is released at the end of this block, so its text moves to the cache's buffer, whose
    // capacity is reused for later records.
    Cache->Buffer.assign(TextOf(*CV));
    View = Cache->Buffer;
  }
  const char* Text = HasText ? View.data() : nullptr;
  const std::size_t Length = HasText ? View.size() : 0;
  if (N->Operator == fnTextSearch) {
    SetBoolean(*R, Cache->Matcher->Matches(Text, Length));
  } else {
    R->DataType = dtInteger;
    // The count is unsigned and may exceed the signed result type, so it is capped at INT32_MAX
    // rather than turning negative.
    R->Set(std::int32_t(std::min<std::uint32_t>(Cache->Matcher->Occurrences(Text, Length), INT32_MAX)));
  }
  return R;
}

TTokenTree TExpressionEvaluator::Extract(const TExpToken* N) {
  TTokenTree R = NewResult(*N);
  R->DataType = dtInteger;
  TTokenTree V = Eval(N->Argument(0));
  if (V->IsNull || V->DataType == dtUnknown) {
    SetNull(*R);
    return R;
  }
  // These defaults fill the half a value lacks: a time keeps this day and a date keeps zero
  // milliseconds. A timestamp outside the range accepted below keeps both.
  std::int64_t Day = 693594, Ms = 0;
  if (V->DataType == dtDate) {
    Day = IntegerOf(*V);
  } else if (V->DataType == dtTime) {
    Ms = IntegerOf(*V);
  } else {
    const double Ts = NumberOf(*V);
    // Rounding down rather than towards zero keeps the time part non-negative: a timestamp of -1
    // falls on day -1 with kMsPerDay - 1 milliseconds.
    const double D = std::floor(Ts / double(kMsPerDay));
    // Keeps the day number within 32 bits, which the cast for DecodeDayNumber needs.
    if (D > -1e9 && D < 1e9) {
      Day = std::int64_t(D);
      Ms = std::int64_t(Ts - D * double(kMsPerDay));
    }
  }
  int Y, M, D;
  DecodeDayNumber(std::int32_t(Day), Y, M, D);
  std::int64_t Out = 0;
  switch (N->Operator) {
    case fnExtractYear: Out = Y; break;
    case fnExtractMonth: Out = M; break;
    case fnExtractDay: Out = D; break;
    case fnExtractHour: Out = Ms / 3600000; break;
    // For 3723000 ms the hour is 1, the minute 62 % 60 = 2 and the second 3723 % 60 = 3.
    case fnExtractMinute: Out = Ms / 60000 % 60; break;
    case fnExtractSecond: Out = Ms / 1000 % 60; break;
    case fnExtractDayOfWeek: Out = IsoDayOfWeek(Day); break;
    case fnExtractDayOfYear: Out = Day - EncodeDayNumber(Y, 1, 1) + 1; break;
    case fnExtractWeek: {
      // An ISO week belongs to the year that holds its Thursday, so the week is counted from that
      // year's first day. Friday 2021-01-01 leads to Thursday 2020-12-31, which is 365 days after
      // 1 January 2020, and 365 / 7 + 1 gives week 53.
      const std::int64_t Thursday = Day - IsoDayOfWeek(Day) + 4;
      int TY, TM, TD;
      DecodeDayNumber(std::int32_t(Thursday), TY, TM, TD);
      Out = (Thursday - EncodeDayNumber(TY, 1, 1)) / 7 + 1;
      break;
    }
    default: break;
  }
  R->Set(std::int32_t(Out));
  return R;
}

TTokenTree TExpressionEvaluator::Function(const TExpToken* N) {
  const TFunctionRow* Row = FindFunction(N->Operator);
  // An operator without a row yields its first argument's value.
  TTokenTree R = Row ? Row->Evaluate(*this, N) : Eval(N->Argument(0));
  R->Kind = ekConstant;
  return R;
}

// The evaluation routines of the function rows (expression_functions.cpp).

// Aggregates belong to the statement layer: the value itself.
TTokenTree EvaluateAggregate(TExpressionEvaluator& E, const TExpToken* N) { return E.Eval(N->Argument(0)); }
TTokenTree EvaluateCount(TExpressionEvaluator& E, const TExpToken* N) { return E.Eval(N->Argument(0)); }

TTokenTree EvaluateCase(TExpressionEvaluator& E, const TExpToken* N) {
  TTokenTree R = E.NewResult(*N);
  TTokenTree V = E.Eval(N->Argument(0));
  if (V->IsNull) {
    E.SetNull(*R);
    return R;
  }
  // Language 0 has no case mapping of its own, so US English is used, in line with the
  // case-insensitive comparison in CompareText.
  const std::uint32_t Locale = IsPlain(E.Locale()) ? platform::kLocaleUsEnglish : E.Locale();
  // The mapping works in place and keeps the byte length, so it needs a copy it may change.
  std::string Text(TextOf(*V));
  if (!Text.empty()) {
    if (N->Operator == fnUpper)
      platform::MapUpper(Locale, Text.data(), Text.size());
    else
      platform::MapLower(Locale, Text.data(), Text.size());
  }
  E.SetText(*R, Text, R->DataType == dtString);
  return R;
}

TTokenTree EvaluateLength(TExpressionEvaluator& E, const TExpToken* N) {
  TTokenTree R = E.NewResult(*N);
  TTokenTree V = E.Eval(N->Argument(0));
  R->DataType = dtInteger;
  if (V->IsNull)
    E.SetNull(*R);
  else
    R->Set(std::int32_t(std::min<std::size_t>(TextOf(*V).size(), INT32_MAX)));
  return R;
}

TTokenTree EvaluateSubstring(TExpressionEvaluator& E, const TExpToken* N) {
  TTokenTree R = E.NewResult(*N);
  TTokenTree V = E.Eval(N->Argument(0));
  TTokenTree From = E.Eval(N->Argument(1));
  std::string_view Text = TextOf(*V);
  // Positions start at 1: characters from 3 for 2 of "abcdef" take offset 2 and give "cd". A start
  // below 1 is raised to 1 without shortening the count, and a negative count becomes 0.
  std::int64_t Start = std::max<std::int64_t>(IntegerOf(*From), 1);
  std::int64_t Count = std::int64_t(Text.size());
  if (N->Argument(2)) {
    TTokenTree For = E.Eval(N->Argument(2));
    Count = std::max<std::int64_t>(IntegerOf(*For), 0);
  }
  std::string_view Part;
  // substr throws when its offset lies beyond the text, so a start past the end leaves Part empty,
  // and the result is then NULL.
  if (Start <= std::int64_t(Text.size()))
    Part = Text.substr(std::size_t(Start - 1), std::size_t(std::min<std::int64_t>(Count, std::int64_t(Text.size()))));
  E.SetText(*R, Part, true);
  return R;
}

TTokenTree EvaluateReplace(TExpressionEvaluator& E, const TExpToken* N) {
  TTokenTree R = E.NewResult(*N);
  TTokenTree S = E.Eval(N->Argument(0));
  TTokenTree W = E.Eval(N->Argument(1));
  TTokenTree V = E.Eval(N->Argument(2));
  if (V->IsNull) {
    E.SetNull(*R);
    return R;
  }
  std::string_view From = TextOf(*S), With = TextOf(*W), Text = TextOf(*V);
  // An empty search text would match everywhere without advancing, and replacing a text by itself
  // changes nothing, so both return the value as it is.
  if (From.empty() || From == With) {
    E.SetText(*R, Text, true);
    return R;
  }
  const std::size_t Count = CountOccurrences(Text, From);
  // The final size is known before building: replacing "-" by "--" in "a-b-c" gives 5 + 2 * (2 -
  // 1) = 7. This lets an oversized result fail early and Out be reserved once.
  const std::int64_t Size =
      std::int64_t(Text.size()) + std::int64_t(Count) * (std::int64_t(With.size()) - std::int64_t(From.size()));
  if (Size > kMaxEvaluatedTextSize) E.TooLarge();
  std::string Out;
  Out.reserve(std::size_t(Size));
  std::size_t P = 0;
  // The search goes on behind the match in the original text, so inserted text is never searched
  // again.
  for (std::size_t Hit = Text.find(From); Hit != std::string_view::npos; Hit = Text.find(From, P)) {
    Out.append(Text.substr(P, Hit - P)).append(With);
    P = Hit + From.size();
  }
  Out.append(Text.substr(P));
  E.SetText(*R, Out, true);
  return R;
}

TTokenTree EvaluatePosition(TExpressionEvaluator& E, const TExpToken* N) {
  TTokenTree R = E.NewResult(*N);
  TTokenTree S = E.Eval(N->Argument(0));
  TTokenTree V = E.Eval(N->Argument(1));
  R->DataType = dtInteger;
  std::string_view Search = TextOf(*S), Text = TextOf(*V);
  std::int64_t Out = 0;
  // A NULL value or an empty search text gives 0. In "abcabc", fnPos finds "c" at 3, counting from
  // 1, while the other operator counts 2 occurrences.
  if (!V->IsNull && !Search.empty()) {
    if (N->Operator == fnPos) {
      std::size_t P = Text.find(Search);
      Out = P == std::string_view::npos ? 0 : std::int64_t(P) + 1;
    } else {
      Out = std::int64_t(CountOccurrences(Text, Search));
    }
  }
  R->Set(std::int32_t(std::min<std::int64_t>(Out, INT32_MAX)));
  return R;
}

TTokenTree EvaluateTrim(TExpressionEvaluator& E, const TExpToken* N) {
  TTokenTree R = E.NewResult(*N);
  TTokenTree C = E.Eval(N->Argument(0));
  TTokenTree V = E.Eval(N->Argument(1));
  std::string_view Text = TextOf(*V), Char = TextOf(*C);
  // Only the first byte of the trim text is used, and an empty one trims nothing. The view is
  // narrowed without copying; a value trimmed away entirely becomes NULL.
  if (!Char.empty()) {
    const char Ch = Char[0];
    if (N->Operator != fnTrimTrailing)
      while (!Text.empty() && Text.front() == Ch) Text.remove_prefix(1);
    if (N->Operator != fnTrimLeading)
      while (!Text.empty() && Text.back() == Ch) Text.remove_suffix(1);
  }
  E.SetText(*R, Text, true);
  return R;
}

TTokenTree EvaluateAbs(TExpressionEvaluator& E, const TExpToken* N) {
  TTokenTree R = E.NewResult(*N);
  TTokenTree V = E.Eval(N->Argument(0));
  R->DataType = V->DataType;
  if (V->IsNull || V->DataType == dtUnknown) {
    E.SetNull(*R);
  } else if (V->DataType == dtFloat) {
    R->Set(std::fabs(V->Get<double>()));
  } else if (V->DataType == dtBCD) {
    std::int64_t C = CurrencyOf(*V);
    // The smallest 64-bit value has no positive counterpart; going through unsigned makes it wrap
    // instead of being undefined.
    SetCurrency(*R, C < 0 ? std::int64_t(0 - std::uint64_t(C)) : C);
  } else {
    std::int64_t I = IntegerOf(*V);
    SetInteger(*R, I < 0 ? std::int64_t(0 - std::uint64_t(I)) : I);
  }
  return R;
}

TTokenTree EvaluateRound(TExpressionEvaluator& E, const TExpToken* N) {
  TTokenTree R = E.NewResult(*N);
  TTokenTree V = E.Eval(N->Argument(0));
  std::int64_t Places = 0;
  if (N->Argument(1)) {
    TTokenTree D = E.Eval(N->Argument(1));
    Places = std::clamp<std::int64_t>(IntegerOf(*D), 0, 32);
  }
  R->DataType = V->DataType;
  if (V->IsNull || V->DataType == dtUnknown) {
    E.SetNull(*R);
  } else if (V->DataType == dtBCD) {
    std::int64_t C = CurrencyOf(*V);
    // Currency holds four decimals, so only fewer places need rounding. For 12.3456 to 2 places, C
    // is 123456 and Unit 100; Q is 1234 and Rem 56, and since 112 >= 100 Q becomes 1235, giving
    // 12.35.
    if (Places < 4) {
      std::int64_t Unit = 1;
      for (std::int64_t I = Places; I < 4; ++I) Unit *= 10;
      __int128 Q = C / Unit, Rem = C % Unit;
      if (Rem * 2 >= Unit) ++Q;
      // The remainder has the sign of C, so negative halves are handled here and round away from
      // zero: -1.2345 to 3 places becomes -1.235.
      if (Rem * 2 <= -Unit) --Q;
      const __int128 Rounded = Q * Unit;
      // If rounding would leave the 64-bit range, the unrounded value is kept.
      C = (Rounded > INT64_MAX || Rounded < INT64_MIN) ? C : std::int64_t(Rounded);
    }
    if (!SetCurrency(*R, C)) E.SetNull(*R);
  } else {
    const double X = NumberOf(*V);
    const double P = std::pow(10.0, double(Places));
    const double Scaled = X * P;
    // The bound lies just under 2^52, from where on a double has no fraction left to round, so a
    // larger scaled value returns X unchanged.
    R->Set(std::fabs(Scaled) < 4.5e15 ? std::round(Scaled) / P : X);
  }
  return R;
}

namespace {

// The value IF, IFNULL or COALESCE chose, in the node's result type.
TTokenTree Chosen(TExpressionEvaluator& E, const TExpToken* N, TTokenTree R, TTokenTree Value) {
  if (Value->IsNull || Value->DataType == dtUnknown) {
    E.SetNull(*R);
  } else if (Value->DataType == N->DataType || (IsTextNode(*Value) && IsTextType(N->DataType, N->SubType))) {
    // The value's token itself becomes the result. Between text types only the type labels change;
    // other mismatches are converted below.
    R = std::move(Value);
    R->DataType = N->DataType;
    R->SubType = N->SubType;
  } else {
    R = std::move(Value);
    ConvertNodeValue(*R, N->DataType, N->SubType, N->ValueSize, N->Scale);
  }
  return R;
}

}  // namespace

TTokenTree EvaluateIf(TExpressionEvaluator& E, const TExpToken* N) {
  TTokenTree R = E.NewResult(*N);
  TTokenTree C = E.Eval(N->Argument(0));
  // Only the chosen branch is evaluated.
  TTokenTree Value = E.Eval(NumberOf(*C) != 0 ? N->Argument(1) : N->Argument(2));
  return Chosen(E, N, std::move(R), std::move(Value));
}

TTokenTree EvaluateIfNull(TExpressionEvaluator& E, const TExpToken* N) {
  TTokenTree R = E.NewResult(*N);
  TTokenTree X = E.Eval(N->Argument(0));
  // Takes three arguments: the second is the result when the first is NULL, the third when it is
  // not.
  TTokenTree Value = E.Eval((X->IsNull || X->DataType == dtUnknown) ? N->Argument(1) : N->Argument(2));
  return Chosen(E, N, std::move(R), std::move(Value));
}

TTokenTree EvaluateCoalesce(TExpressionEvaluator& E, const TExpToken* N) {
  TTokenTree R = E.NewResult(*N);
  TTokenTree Value;
  for (std::size_t I = 0; I < N->Arguments.size(); ++I) {
    Value = E.Eval(N->Argument(I));
    // Later arguments are not evaluated once a value is found. If all are NULL, the last one is
    // left in Value and Chosen turns it into a typed NULL.
    if (!Value->IsNull && Value->DataType != dtUnknown) break;
  }
  // With no arguments the loop never sets Value, and Chosen needs a token to look at.
  if (!Value) Value = E.Eval(nullptr);
  return Chosen(E, N, std::move(R), std::move(Value));
}

TTokenTree EvaluateCast(TExpressionEvaluator& E, const TExpToken* N) {
  TTokenTree R = E.Eval(N->Argument(0));
  // The conversion may work in place because Eval returned a token of its own, not the tree's
  // node.
  ConvertNodeValue(*R, N->DataType, N->SubType, N->ValueSize, N->Scale);
  return R;
}

TTokenTree EvaluateTextSearch(TExpressionEvaluator& E, const TExpToken* N) { return E.TextFunction(N); }

TTokenTree EvaluateExtract(TExpressionEvaluator& E, const TExpToken* N) { return E.Extract(N); }

TTokenTree EvaluateAutoInc(TExpressionEvaluator& E, const TExpToken* N) {
  TTokenTree R = E.NewResult(*N);
  R->DataType = dtInteger;
  R->Set(std::int32_t(0));
  return R;
}

// Scans once and backtracks only to the latest "%": StarP is its place in the pattern and StarV
// the value position its run currently ends at. For "abcbd" against "a%bd", "b" matches at 1 but
// "d" fails at 2; the run grows to 3, where "bd" fits. Earlier "%" need no revisiting, since the
// latest one can absorb whatever they could.
bool LikeMatch(std::uint32_t Locale, bool IgnoreCase, std::string_view V, std::string_view P) {
  std::size_t Vi = 0, Pi = 0, StarP = std::string_view::npos, StarV = 0;
  while (Vi < V.size()) {
    // Tested before the character comparison, so "%" in the pattern is a wildcard even where the
    // value holds a "%" too.
    if (Pi < P.size() && P[Pi] == '%') {
      StarP = Pi++;
      StarV = Vi;
      if (Pi == P.size()) return true;  // the rest is exactly "%"
      continue;
    }
    if (Pi < P.size() && (P[Pi] == '_' || CharEqual(Locale, IgnoreCase, P[Pi], V[Vi]))) {
      ++Pi;
      ++Vi;
      continue;
    }
    // A mismatch with no "%" seen so far cannot be repaired.
    if (StarP == std::string_view::npos) return false;
    // Lets the last "%" take one more byte of the value and retries the pattern right behind it.
    Pi = StarP + 1;
    Vi = ++StarV;
  }
  while (Pi < P.size() && P[Pi] == '%') ++Pi;
  // The value is used up, so the pattern matches only if nothing but "%" was left of it: an empty
  // value matches "" and "%" but not "_".
  return Pi == P.size();
}

TTokenTree Evaluate(const TExpToken* Tree, const std::uint8_t* RecordBuffer, TExpressionContext& Context) {
  TExpressionEvaluator E(RecordBuffer, Context);
  return E.Eval(Tree);
}

bool EvaluateCondition(const TExpToken* Tree, const std::uint8_t* RecordBuffer, TExpressionContext& Context) {
  TTokenTree R = Evaluate(Tree, RecordBuffer, Context);
  // A NULL condition counts as not met, so a filter drops the record.
  return !R->IsNull && NumberOf(*R) != 0;
}

}  // namespace vdb
