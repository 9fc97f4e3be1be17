// The type check of expression trees.
#include "engine/expr/expression_check.h"

#include <algorithm>

#include "engine/base/engine_error.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/expression_functions.h"
#include "engine/expr/expression_messages.h"
#include "engine/expr/expression_parser.h"
#include "engine/storage/field_types.h"

namespace vdb {

namespace {

// Gives the nodes of a parsed tree their type, size and scale, working from the operands up and
// changing the tree in place. CheckExpression starts at the root; operators and predicates are
// typed by the checker itself, while a function goes to the check routine of its table row, which
// calls back to check its arguments. On the way, string constants may turn into columns or dates,
// and lone booleans into comparisons. An option passed down the tree says whether a string
// constant may name a column. The first failure raises an engine error and leaves the tree partly
// checked.
std::int32_t SizeOfType(std::uint8_t Type) {
  switch (Type) {
    case dtBoolean:
    case dtSmallInt:
    case dtWord: return 2;
    case dtDate:
    case dtInteger:
    case dtTime: return 4;
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
    case dtBlob: return 8;
    case dtBCD: return 34;
    default: return 0;
  }
}

// Relies on the six comparison codes being consecutive, from opEqual (3) to opLessEqual (8).
bool IsComparison(std::uint8_t Op) { return Op >= opEqual && Op <= opLessEqual; }

// The integer types whose arithmetic gives an int32; an int64 operand is left out because it
// widens the result.
bool IsSmallInteger(std::uint8_t T) { return T == dtSmallInt || T == dtInteger || T == dtWord; }

const char* KindWord(const TExpToken& N) {
  switch (N.Kind) {
    case ekColumn: return "column";
    case ekConstant: return "constant";
    case ekFunction: return "function";
    default: return "expression";
  }
}

bool IsStringConstant(const TExpToken& N) { return N.Kind == ekConstant && N.DataType == dtString; }
bool IsUntypedNull(const TExpToken& N) { return N.DataType == dtUnknown; }

// Looks through operands and arguments at any depth, but not into the query of a sub-select.
bool RefersToColumn(const TExpToken* N) {
  if (N == nullptr) return false;
  if (N->Kind == ekColumn) return true;
  if (RefersToColumn(N->Left) || RefersToColumn(N->Right)) return true;
  for (const TExpToken* A : N->Arguments)
    if (RefersToColumn(A)) return true;
  return false;
}

// Searches left, right, then the arguments in order. Binary looks at this one column per side when
// it decides whether to undo a string constant's change into a column.
TExpToken* FirstColumn(TExpToken* N) {
  if (N == nullptr) return nullptr;
  if (N->Kind == ekColumn) return N;
  if (TExpToken* C = FirstColumn(N->Left)) return C;
  if (TExpToken* C = FirstColumn(N->Right)) return C;
  for (TExpToken* A : N->Arguments)
    if (TExpToken* C = FirstColumn(A)) return C;
  return nullptr;
}

// Turns a column that came from a string constant back into that constant.
void RestoreConstant(TExpToken& N) {
  // Reverses Constant. Only the type fields were saved there, so this relies on the string's bytes
  // still being in the value buffer.
  N.Kind = ekConstant;
  N.FromStringConstant = false;
  N.DataType = N.SavedDataType;
  N.SubType = N.SavedSubType;
  N.ValueSize = N.SavedSize;
  N.Scale = std::uint8_t(N.SavedScale);
  N.FieldNumber = 0;
  N.ColumnName.clear();
}

// The right operand types allowed for a left operand under an operator.
bool Compatible(std::uint8_t Op, const TExpToken& L, const TExpToken& R) {
  const std::uint8_t LT = L.DataType, RT = R.DataType;
  // The test is not symmetric: an untyped NULL on the right passes under every operator, while an
  // untyped left operand passes only if the right one is untyped too. Callers must keep the
  // operand order.
  if (RT == dtUnknown) return true;
  const bool LText = IsTextType(LT, L.SubType), RText = IsTextType(RT, R.SubType);
  switch (Op) {
    case opEqual:
    case opNotEqual:
      // Dates and timestamps compare with each other, but a time compares only with a time.
      if (LT == dtDate || LT == dtTimeStamp) return RT == dtDate || RT == dtTimeStamp;
      if (LText) return RText;
      if (LT == dtBoolean) return RT == dtBoolean;
      if (IsNumericType(LT)) return IsNumericType(RT);
      if (LT == dtBytes) return RT == dtBytes;
      if (LT == dtTime) return RT == dtTime;
      return false;
    case opLess:
    case opGreater:
    case opLessEqual:
    case opGreaterEqual:
      // Booleans and byte values have no branch here: they can be tested for equality but not
      // ordered.
      if (LT == dtDate || LT == dtTimeStamp) return RT == dtDate || RT == dtTimeStamp;
      if (LText) return RText;
      if (IsNumericType(LT)) return IsNumericType(RT);
      if (LT == dtTime) return RT == dtTime;
      return false;
    case opAnd:
    case opOr: return LT == dtBoolean && RT == dtBoolean;
    case opAdd:
      if (IsDateTimeType(LT)) return IsIntegerType(RT);
      if (LText) return RText;
      // An integer may stand before a date, time or timestamp, as in 1 + d; a double or BCD may
      // not.
      if (IsIntegerType(LT)) return IsNumericType(RT) || IsDateTimeType(RT);
      if (LT == dtFloat || LT == dtBCD) return IsNumericType(RT);
      return false;
    case opSubtract:
      // A time cannot be taken from a date, though it can be taken from a timestamp.
      if (LT == dtDate) return RT == dtDate || IsIntegerType(RT);
      if (IsNumericType(LT)) return IsNumericType(RT);
      if (LT == dtTime) return RT == dtTime || IsIntegerType(RT);
      if (LT == dtTimeStamp) return IsDateTimeType(RT) || IsIntegerType(RT);
      return false;
    case opMultiply:
    case opDivide: return IsNumericType(LT) && IsNumericType(RT);
    default: return false;
  }
}

// CAST: whether a value of type From converts to type To.
bool CastAllowed(std::uint8_t From, std::uint8_t To) {
  if (From == dtUnknown) return true;
  const bool Str = From == dtString, Bytes = From == dtBytes || From == dtVarBytes;
  switch (To) {
    case dtString:
    case dtBlob:
    case dtBytes: return true;
    case dtDate: return Str || From == dtDate || From == dtTimeStamp || Bytes;
    case dtTime: return Str || From == dtTime || From == dtTimeStamp || Bytes;
    case dtTimeStamp: return Str || IsDateTimeType(From) || Bytes;
    case dtSmallInt:
    // Booleans convert to the two 16-bit integer types but not to the wider numbers below.
    case dtWord: return Str || From == dtBoolean || IsNumericType(From) || Bytes;
    case dtInteger:
    case dtLargeInt:
    case dtFloat:
    case dtBCD: return Str || IsNumericType(From) || Bytes;
    // A BCD converts to boolean, a double does not.
    case dtBoolean: return Str || From == dtBoolean || IsIntegerType(From) || From == dtBCD || Bytes;
    default: return false;
  }
}

// The result of a function node taken from an argument.
void TakeType(TExpToken* N, const TExpToken* X) {
  N->DataType = X->DataType;
  N->SubType = X->SubType;
  N->ValueSize = X->ValueSize;
  N->Scale = X->Scale;
}
void Int32Result(TExpToken* N) {
  N->DataType = dtInteger;
  N->SubType = stNone;
  N->ValueSize = 4;
}
bool IsText(const TExpToken* X) { return X && IsTextType(X->DataType, X->SubType); }
// Unlike IsText this refuses memos and accepts an untyped NULL.
bool IsStringOrNull(const TExpToken* X) { return X && (X->DataType == dtString || X->DataType == dtUnknown); }
// Exactly int32: a smallint, word or int64 does not qualify.
bool IsInt32(const TExpToken* X) { return X && X->DataType == dtInteger; }

}  // namespace

// The type check of one tree; the function rows' check routines use its
// public part.
class TExpressionChecker {
 public:
  // The table name, expression name and resolver are kept by reference, so they must outlive the
  // checker.
  TExpressionChecker(int Code, const std::string& Table, const std::string& Name, bool Rewrite,
                     const TColumnResolver& R)
      : Code_(Code), Table_(Table), Name_(Name), Rewrite_(Rewrite), Resolver_(R) {}

  void Check(TExpToken* N, TExpToken* Parent, bool FromStrings);

  // For the function routines: argument I of N checked with FromStrings; the
  // option in force for N; the failures; the expression's name.
  void Arg(TExpToken* N, std::size_t I, bool FromStrings) { Check(N->Argument(I), N, FromStrings); }
  // Nested checks put the option back when they end, so a routine can read this between its Arg
  // calls and still get the value for its own node.
  bool FromStrings() const { return FromStrings_; }
  const std::string& Name() const { return Name_; }
  [[noreturn]] void Fail(std::string Message) const {
    // Messages can quote expression text of any length, so they are cut to the 255 characters that
    // the fuzz targets also enforce.
    if (Message.size() > 255) Message.resize(255);
    TEngineErrorNames Names;
    Names.Table = Table_;
    Names.Info = std::move(Message);
    RaiseEngineError(Code_, Names);
  }
  // The name goes at the very end, so the fixed text has to be worded to lead up to it.
  [[noreturn]] void FailN(std::string_view Fixed) const { Fail(std::string(Fixed) + Name_); }
  void Cast(TExpToken* N);
  void ChooseResult(TExpToken* N, std::size_t First, const char* FunctionName);

 private:
  [[noreturn]] void Mismatch(const TExpToken& L, const TExpToken& R) const {
    Fail(std::string(expmsg::kTypeMismatchBetween) + KindWord(L) + " " + "'" + L.Text + "'" + " and " + KindWord(R) +
         " " + "'" + R.Text + "'" + " in " + Name_);
  }
  [[noreturn]] void PredicateMismatch(const TExpToken& Pred, const TExpToken& Operand) const {
    Fail(std::string(expmsg::kTypeMismatchBetween) + Pred.Text + expmsg::kOperatorAndExpression + "'" + Operand.Text +
         "'" + " in " + Name_);
  }

  void Constant(TExpToken* N, bool FromStrings);
  void Column(TExpToken* N);
  void Unary(TExpToken* N);
  void Binary(TExpToken* N);
  void Extended(TExpToken* N);
  void Function(TExpToken* N);
  // A string constant opposite a date, time or timestamp operand takes that type.
  void ConvertDateString(TExpToken& Constant, const TExpToken& Other);

  int Code_;
  const std::string& Table_;
  const std::string& Name_;
  bool Rewrite_;
  const TColumnResolver& Resolver_;
  bool FromStrings_ = true;  // the option in force for the node being checked
};

// Operands are checked before their operator, because the operator's rule reads their finished
// types. A missing node is accepted, which lets routines pass on optional arguments without
// testing them.
void TExpressionChecker::Check(TExpToken* N, TExpToken* Parent, bool FromStrings) {
  if (N == nullptr) return;
  N->Parent = Parent;
  // The option in force for this node; functions and predicates read it.
  const bool Outer = FromStrings_;
  FromStrings_ = FromStrings;
  // A destructor restores the option because this function has several returns and a failure
  // leaves it by exception.
  struct TRestore {
    bool& Flag;
    bool Value;
    ~TRestore() { Flag = Value; }
  } Restore{FromStrings_, Outer};
  switch (N->Kind) {
    case ekConstant: Constant(N, FromStrings); break;
    case ekColumn: Column(N); break;
    case ekUnary:
      Check(N->Left, N, FromStrings);
      Unary(N);
      break;
    case ekBinary:
    case ekPartialCompare:
      Check(N->Left, N, FromStrings);
      Check(N->Right, N, FromStrings);
      Binary(N);
      break;
    // Predicates and functions check their own arguments, since the string option can differ from
    // one argument to the next.
    case ekExtendedPredicate: Extended(N); break;
    case ekFunction: Function(N); break;
    // Other kinds, such as a sub-select, keep the type they came with.
    default: break;
  }
  // Boolean rewrite: a lone boolean operand becomes a comparison with TRUE.
  if (!Rewrite_ || N->DataType != dtBoolean) return;
  const bool Candidate = N->Kind == ekColumn || (N->Kind == ekFunction && FindFunction(N->Operator) &&
                                                 FindFunction(N->Operator)->LoneBooleanCompared);
  if (!Candidate) return;
  // A boolean stands alone at the root or directly under NOT, AND or OR. Under a comparison, as in
  // b = TRUE, or as a function argument it stays as it is.
  const bool LoneParent = Parent == nullptr || (Parent->Kind == ekUnary && Parent->Operator == opNot) ||
                          (Parent->Kind == ekBinary && (Parent->Operator == opAnd || Parent->Operator == opOr));
  if (!LoneParent) return;
  // The operand moves to a new node and N itself becomes the comparison, so the parent's pointer
  // and the caller's root stay valid. For example, b AND id = 7 becomes (b = True) AND id = 7.
  TExpToken* Moved = TokenPool().GetToken();
  Moved->Assign(*N);
  Moved->Parent = N;
  // Assign shares the argument nodes instead of copying them, so their parent links must be moved
  // from N to the new node.
  for (TExpToken* A : Moved->Arguments)
    if (A) A->Parent = Moved;
  TExpToken* True = TokenPool().GetToken();
  True->Kind = ekConstant;
  static const std::string kTrueText = "True";
  True->Text = kTrueText;
  True->DataType = dtBoolean;
  True->Set(std::int16_t(1));
  True->Parent = N;
  // Reset clears the parent link, so it is held here and put back below.
  TExpToken* Keep = N->Parent;
  N->Reset();
  N->Kind = ekBinary;
  N->Operator = opEqual;
  static const std::string kEqualText = "=";
  N->Text = kEqualText;
  N->DataType = dtBoolean;
  N->ValueSize = 2;
  N->Parent = Keep;
  N->Left = Moved;
  N->Right = True;
}

void TExpressionChecker::Constant(TExpToken* N, bool FromStrings) {
  // Parameters are excluded so that a supplied string value is not taken for a column name; an
  // empty text and "*" cannot name one column either.
  if (!FromStrings || N->IsParameter || N->DataType != dtString || N->Text.empty() || N->Text == "*") return;
  const std::uint8_t Type = N->DataType, Sub = N->SubType, Scale = N->Scale;
  const std::int32_t Size = N->ValueSize;
  N->ColumnName = N->Text.substr(0, 255);
  // The resolver works on the node itself and may have changed its type before failing, so the
  // fields are put back and the node remains a string.
  if (!Resolver_(*N)) {
    N->ColumnName.clear();
    N->DataType = Type;
    N->SubType = Sub;
    N->ValueSize = Size;
    N->Scale = Scale;
    return;
  }
  // The string named a column: in 'id' = 7 the left side now reads column id. The flag and the
  // saved type let Binary turn it back when the other operand also refers to a column.
  N->Kind = ekColumn;
  N->FromStringConstant = true;
  N->IsNull = false;
  N->SavedDataType = Type;
  N->SavedSubType = Sub;
  N->SavedSize = Size;
  N->SavedScale = Scale;
  N->TableName.clear();
}

void TExpressionChecker::Column(TExpToken* N) {
  // "*" (all columns, or "t.*") names no column of a table: it fails here
  // like any unknown name rather than reaching the evaluator unresolved.
  if (N->ColumnName == "*" || !Resolver_(*N))
    Fail(std::string(expmsg::kInvalidColumn) + N->ColumnName.str() + "'" + expmsg::kOrCorrelationName + "'" +
         N->TableName.str() + "'" + expmsg::kSpecifiedIn + Name_);
  N->TableName.clear();
}

// Expects an operand to be present. NOT takes only a boolean, so an untyped NULL fails there,
// while the sign operators let it through.
void TExpressionChecker::Unary(TExpToken* N) {
  const TExpToken& O = *N->Left;
  const std::uint8_t T = O.DataType;
  bool Ok;
  if (N->Operator == opNot) {
    Ok = T == dtBoolean;
  } else {
    // An unsigned word may take a plus sign but no minus: the result keeps the operand's type,
    // which has no negative values.
    Ok = T == dtUnknown || T == dtDate || T == dtSmallInt || T == dtInteger || T == dtLargeInt || T == dtFloat ||
         T == dtBCD || T == dtTime || T == dtTimeStamp || (N->Operator == opPlusSign && T == dtWord);
  }
  if (!Ok)
    Fail(std::string(expmsg::kTypeMismatchBetween) + "'" + N->Text + "'" + expmsg::kOperatorAnd + "'" + O.Text + "'" +
         " in " + Name_);
  if (N->Operator == opNot) {
    N->DataType = dtBoolean;
    N->SubType = stNone;
    N->ValueSize = 2;
  } else {
    N->DataType = O.DataType;
    N->SubType = O.SubType;
    N->ValueSize = O.ValueSize;
    N->Scale = O.Scale;
  }
}

void TExpressionChecker::ConvertDateString(TExpToken& C, const TExpToken& Other) {
  // Does nothing unless the first node is a string constant and the second a date, time or
  // timestamp, so Binary can call it both ways round.
  if (!IsStringConstant(C) || !IsDateTimeType(Other.DataType)) return;
  // A NULL constant has no text to read and just takes the other operand's type.
  if (!C.IsNull && !TextToDateTimeValue(C, Other.DataType))
    Fail(std::string(expmsg::kDateTimeExpected) + C.Text + "'" + " in " + Name_);
  C.DataType = Other.DataType;
  C.SubType = Other.SubType;
  // The other operand may carry no size, as an expression can; the type's own size is used then, 4
  // for a date.
  C.ValueSize = Other.ValueSize > 0 ? Other.ValueSize : SizeOfType(Other.DataType);
  C.Scale = Other.Scale;
}

void TExpressionChecker::Binary(TExpToken* N) {
  TExpToken* L = N->Left;
  TExpToken* R = N->Right;
  const std::uint8_t Op = N->Operator;
  // With a column on both sides, a string that happened to name a column is taken as text again.
  // If text is a column, pdfname = 'text' compares with the word, not the column. The right side
  // is tried first and at most one side is restored, so in 'id' = 'text' the left one stays a
  // column.
  if ((IsComparison(Op) || Op == opAdd) && RefersToColumn(L) && RefersToColumn(R)) {
    TExpToken* RC = FirstColumn(R);
    TExpToken* LC = FirstColumn(L);
    if (RC && RC->FromStringConstant)
      RestoreConstant(*RC);
    else if (LC && LC->FromStringConstant)
      RestoreConstant(*LC);
  }
  // Comes after the restoring step, because a restored constant may itself be a date text, and
  // before the compatibility test, which would refuse a string beside a date.
  if (L->Kind == ekConstant || R->Kind == ekConstant) {
    ConvertDateString(*R, *L);
    ConvertDateString(*L, *R);
  }
  if (!Compatible(Op, *L, *R)) Mismatch(*L, *R);

  const std::uint8_t LT = L->DataType, RT = R->DataType;
  N->SubType = stNone;
  N->Scale = 0;
  // Comparisons, AND and OR end here with a 2-byte boolean, so the code below deals with
  // value-producing operators.
  if (IsComparison(Op) || Op == opAnd || Op == opOr) {
    N->DataType = dtBoolean;
    N->ValueSize = 2;
    return;
  }
  if (IsTextType(LT, L->SubType)) {  // concatenation
    const bool Memo = LT == dtBlob || RT == dtBlob;
    N->DataType = Memo ? dtBlob : dtString;
    N->SubType = Memo ? stMemo : 0;
    // Both sizes count a zero byte and the result needs one: 'ab' (3) and 'cde' (4) give 6. An
    // operand of size 0, such as an untyped NULL, counts as an empty string of size 1.
    N->ValueSize = std::max(L->ValueSize, 1) + std::max(R->ValueSize, 1) - 1;
    return;
  }
  std::uint8_t T;
  if (IsNumericType(LT) && (IsNumericType(RT) || RT == dtUnknown)) {
    // An untyped NULL on the right counts as having the left operand's type.
    const std::uint8_t RT2 = RT == dtUnknown ? LT : RT;
    auto Among = [&](std::uint8_t X) { return LT == X || RT2 == X; };
    if (Op == opDivide) {
      // Division stays BCD only for a BCD divided by an integer or BCD; anything else gives a
      // double, so 7 / 2 is typed as a double.
      T = (LT == dtBCD && (IsIntegerType(RT2) || RT2 == dtBCD)) ? dtBCD : dtFloat;
    } else if (IsSmallInteger(LT) && IsSmallInteger(RT2)) {
      T = dtInteger;
    } else if (IsIntegerType(LT) && IsIntegerType(RT2)) {
      // Reached when at least one side is int64, since pairs of smaller integers were handled
      // above.
      T = dtLargeInt;
    } else if (Among(dtFloat)) {
      T = dtFloat;
    } else {
      // Neither side is a double and they are not both integers, so at least one is BCD.
      T = dtBCD;
    }
    // A currency on the left marks the result as currency under any operator; one on the right
    // does so only for addition and multiplication, and only if the left has no sub-type.
    if (LT == dtFloat && L->SubType == stCurrency)
      N->SubType = stCurrency;
    else if (L->SubType == 0 && RT == dtFloat && R->SubType == stCurrency && (Op == opAdd || Op == opMultiply))
      N->SubType = stCurrency;
  } else if (IsIntegerType(LT) && IsDateTimeType(RT)) {
    T = RT;  // integer + date
  } else if (LT == dtDate) {
    // Two dates give the number of days between them as an int32; a date and an integer give a
    // date.
    T = RT == dtDate ? dtInteger : dtDate;
  } else if (LT == dtTime) {
    T = RT == dtTime ? dtInteger : dtTime;
  } else if (LT == dtTimeStamp) {
    // Two timestamps subtract to a double, a timestamp less a date or time gives an int32, and the
    // rest stays a timestamp.
    if (Op == opSubtract && RT == dtTimeStamp)
      T = dtFloat;
    else if (Op == opSubtract && (RT == dtDate || RT == dtTime))
      T = dtInteger;
    else
      T = dtTimeStamp;
  } else {
    // Only an untyped right operand gets this far, since Compatible has refused typed ones for the
    // remaining left types.
    T = LT;
  }
  N->DataType = T;
  N->ValueSize = SizeOfType(T);
  // The larger scale wins: operands with scales 2 and 4 give 4.
  if (T == dtBCD) N->Scale = std::max(L->Scale, R->Scale);
}

void TExpressionChecker::Extended(TExpToken* N) {
  TExpToken* V = N->Argument(0);
  Check(V, N, FromStrings_);
  // Only the tested value may be a string naming a column. The strings after it stay texts, so in
  // pdfname IN ('text') the list entry is not read as column text.
  for (std::size_t I = 1; I < N->Arguments.size(); ++I) Check(N->Argument(I), N, false);
  N->DataType = dtBoolean;
  N->SubType = stNone;
  N->ValueSize = 2;
  if (V == nullptr) return;
  if (N->Operator == opLike || N->Operator == opNotLike) {
    if (!IsTextType(V->DataType, V->SubType)) PredicateMismatch(*N, *V);
    TExpToken* P = N->Argument(1);
    // The pattern must be a string or an untyped NULL; a memo is refused here although the tested
    // value may be one.
    if (P && P->DataType != dtString && P->DataType != dtUnknown) PredicateMismatch(*N, *P);
    return;
  }
  // The sub-query's result type is not compared with the tested value at this point.
  if (N->Operator == opInSelect || N->Operator == opNotInSelect) return;
  for (std::size_t I = 1; I < N->Arguments.size(); ++I) {
    TExpToken* A = N->Argument(I);
    if (A == nullptr) continue;
    // BETWEEN bounds and IN entries are converted one by one to the tested value's date type and
    // must then be comparable with it. The tested value itself is not converted to suit them.
    ConvertDateString(*A, *V);
    if (!Compatible(opEqual, *V, *A)) PredicateMismatch(*N, *A);
  }
}

void TExpressionChecker::ChooseResult(TExpToken* N, std::size_t First, const char* FunctionName) {
  // First skips leading arguments that are not results, such as the condition of IF; the minimum
  // keeps the start within a shorter list.
  std::vector<TExpToken*> Results(N->Arguments.begin() + std::ptrdiff_t(std::min(First, N->Arguments.size())),
                                  N->Arguments.end());
  const TExpToken* Typed = nullptr;
  // The first argument that is not a bare NULL constant decides the result type, so IF(b, NULL,
  // 2.5) takes its type from 2.5.
  for (const TExpToken* A : Results)
    if (A && !(A->Kind == ekConstant && A->IsNull && A->DataType == dtUnknown)) {
      Typed = A;
      break;
    }
  // With nothing but NULL constants there is no type to give the result.
  if (Typed == nullptr)
    Fail(std::string(expmsg::kAtLeastOneOfThe) + FunctionName + expmsg::kExpressionWord + expmsg::kArgumentsIn + Name_ +
         expmsg::kMustBeNonNull);
  const TExpToken* Prev = nullptr;
  for (const TExpToken* A : Results) {
    if (A == nullptr || IsUntypedNull(*A)) continue;
    // Each typed argument is compared with the typed one before it, skipping NULLs in between: a,
    // NULL, c compares a with c.
    if (Prev && !Compatible(opEqual, *Prev, *A))
      Fail(std::string(expmsg::kTypeMismatchBetween) + FunctionName + expmsg::kExpressionArgumentsIn + Name_);
    Prev = A;
  }
  N->DataType = Typed->DataType;
  N->SubType = Typed->SubType;
  N->ValueSize = Typed->ValueSize;
  N->Scale = Typed->Scale;
  if (IsTextType(Typed->DataType, Typed->SubType)) {
    bool Memo = false;
    std::int32_t Size = 0;
    std::uint8_t Scale = 0;
    for (const TExpToken* A : Results) {
      if (A == nullptr || IsUntypedNull(*A)) continue;
      Memo = Memo || A->DataType == dtBlob;
      // The longest text sets the size, so sizes 4 and 9 give 9 and a result from any argument
      // fits. A single memo turns the whole result into a memo.
      Size = std::max(Size, A->ValueSize);
      Scale = std::max(Scale, A->Scale);
    }
    if (Memo) {
      N->DataType = dtBlob;
      N->SubType = stMemo;
      N->ValueSize = 8;
    } else {
      N->ValueSize = Size;
      N->Scale = Scale;
    }
  }
}

// The target type is already in N's DataType on entry. Argument 0 is the value, and the optional
// arguments 1 and 2 qualify the target type.
void TExpressionChecker::Cast(TExpToken* N) {
  TExpToken* V = N->Argument(0);
  if (V && !CastAllowed(V->DataType, N->DataType))
    Fail(std::string(expmsg::kTypeMismatchBetween) + KindWord(*V) + " " + "'" + V->Text + "'" +
         expmsg::kAndAsArgumentIn + Name_);
  // Accepts only a non-NULL constant of an integer type, because the declared size must be known
  // before any record is read.
  auto IntConstant = [](const TExpToken* A, std::int64_t& Out) {
    if (A == nullptr || A->Kind != ekConstant || A->IsNull || !IsIntegerType(A->DataType)) return false;
    Out = ConstantInteger(*A);
    return true;
  };
  TExpToken* A1 = N->Argument(1);
  TExpToken* A2 = N->Argument(2);
  std::int64_t X = 0, Y = 0;
  switch (N->DataType) {
    case dtString:
    case dtBytes:
      if (!IntConstant(A1, X)) FailN(expmsg::kLengthInteger);
      if (X <= 0 || X > kMaxDeclaredSize)
        Fail(std::string(expmsg::kLengthRange) + std::to_string(kMaxDeclaredSize) + " in " + Name_);
      // A string needs room for its zero byte, a byte value does not: length 20 gives 21 or 20.
      N->ValueSize = std::int32_t(N->DataType == dtString ? X + 1 : X);
      break;
    case dtBCD:
      // The BCD length may be left out and is otherwise only required to be an integer; its value
      // does not affect the result.
      if (A1 && !IntConstant(A1, X)) FailN(expmsg::kLengthInteger);
      if (A2) {
        if (!IntConstant(A2, Y)) FailN(expmsg::kScaleInteger);
        // Four decimals is also as much as the currency form of a BCD value can carry.
        if (Y < 0 || Y > 4) FailN(expmsg::kScaleRange);
        N->Scale = std::uint8_t(Y);
      }
      N->ValueSize = 34;
      break;
    case dtFloat:
      if (A1 && !IntConstant(A1, X)) FailN(expmsg::kLengthInteger);
      if (A2 && !IntConstant(A2, Y)) FailN(expmsg::kScaleInteger);
      N->ValueSize = 8;
      break;
    case dtBlob:
      // The two blob arguments go together: giving just one of them fails.
      if (A1 || A2) {
        if (!IntConstant(A1, X)) FailN(expmsg::kFirstBlobInteger);
        if (!IntConstant(A2, Y)) FailN(expmsg::kBlobInteger);
        if (Y != 1 && Y != 2 && Y != 3 && Y != 5 && Y != 7) FailN(expmsg::kBlobValues);
      }
      N->ValueSize = 8;
      break;
    default: N->ValueSize = SizeOfType(N->DataType); break;
  }
}

void TExpressionChecker::Function(TExpToken* N) {
  // The row's routine checks the arguments and sets the result type; a code without a row leaves
  // the node as it came.
  if (const TFunctionRow* Row = FindFunction(N->Operator)) Row->Check(*this, N);
}

// The check routines of the function rows (expression_functions.cpp).

void CheckAggregate(TExpressionChecker& C, TExpToken* N) {
  C.Arg(N, 0, C.FromStrings());
  if (N->Argument(0)) TakeType(N, N->Argument(0));
  // Runs after TakeType so that the double replaces the argument's type while its sub-type stays:
  // the average of a currency is still marked as currency.
  if (N->Operator == fnAvg) {
    N->DataType = dtFloat;
    N->ValueSize = 8;
  }
}

// The result is an int32 whatever the argument is, and the argument may be missing.
void CheckCount(TExpressionChecker& C, TExpToken* N) {
  C.Arg(N, 0, C.FromStrings());
  Int32Result(N);
}

void CheckCase(TExpressionChecker& C, TExpToken* N) {
  C.Arg(N, 0, C.FromStrings());
  if (!IsText(N->Argument(0))) C.FailN(N->Operator == fnUpper ? expmsg::kUpperArgument : expmsg::kLowerArgument);
  TakeType(N, N->Argument(0));
  if (N->DataType != dtBlob) N->DataType = dtString;
}

void CheckLength(TExpressionChecker& C, TExpToken* N) {
  C.Arg(N, 0, C.FromStrings());
  if (!IsText(N->Argument(0))) C.FailN(expmsg::kLengthArgument);
  Int32Result(N);
}

// The start and length are checked with the string option off and must be exactly int32. The
// length may be left out, the start may not.
void CheckSubstring(TExpressionChecker& C, TExpToken* N) {
  C.Arg(N, 0, C.FromStrings());
  C.Arg(N, 1, false);
  C.Arg(N, 2, false);
  if (!IsText(N->Argument(0))) C.FailN(expmsg::kSubstringValue);
  if (!IsInt32(N->Argument(1))) C.FailN(expmsg::kSubstringFromInt);
  if (N->Argument(2) && !IsInt32(N->Argument(2))) C.FailN(expmsg::kSubstringForInt);
  TakeType(N, N->Argument(0));
}

// The text searched is argument 2, after the search string and the replacement. It alone may be a
// string naming a column, and it gives the result its type.
void CheckReplace(TExpressionChecker& C, TExpToken* N) {
  C.Arg(N, 0, false);
  C.Arg(N, 1, false);
  C.Arg(N, 2, C.FromStrings());
  if (!IsText(N->Argument(2))) C.FailN(expmsg::kReplaceInText);
  if (!IsStringOrNull(N->Argument(0))) C.FailN(expmsg::kReplaceSearch);
  if (!IsStringOrNull(N->Argument(1))) C.FailN(expmsg::kReplaceWithArg);
  TakeType(N, N->Argument(2));
}

// Serves both position and occurrence counting, which differ only in their messages. Argument 0 is
// the search string and argument 1 the text.
void CheckPosition(TExpressionChecker& C, TExpToken* N) {
  const bool Pos = N->Operator == fnPos;
  C.Arg(N, 0, false);
  C.Arg(N, 1, C.FromStrings());
  if (!IsText(N->Argument(1))) C.FailN(Pos ? expmsg::kPosIn : expmsg::kOccursIn);
  if (!IsStringOrNull(N->Argument(0))) C.FailN(Pos ? expmsg::kPosSearch : expmsg::kOccursSearch);
  Int32Result(N);
}

void CheckTrim(TExpressionChecker& C, TExpToken* N) {
  C.Arg(N, 0, C.FromStrings());
  C.Arg(N, 1, C.FromStrings());
  if (!IsText(N->Argument(1))) C.FailN(expmsg::kTrimFromText);
  const TExpToken* Ch = N->Argument(0);
  // Exactly one byte is accepted, so a character encoded in several bytes fails.
  if (!Ch || Ch->Kind != ekConstant || Ch->DataType != dtString || Ch->StringValue().size() != 1)
    C.FailN(expmsg::kTrimCharacter);
  TakeType(N, N->Argument(1));
}

void CheckAbs(TExpressionChecker& C, TExpToken* N) {
  C.Arg(N, 0, C.FromStrings());
  const TExpToken* X = N->Argument(0);
  // A missing argument and an untyped NULL both fail here, so X can be used below.
  if (!X || !(IsIntegerType(X->DataType) || X->DataType == dtFloat || X->DataType == dtBCD))
    C.FailN(expmsg::kAbsArgument);
  TakeType(N, X);
}

void CheckRound(TExpressionChecker& C, TExpToken* N) {
  C.Arg(N, 0, C.FromStrings());
  C.Arg(N, 1, C.FromStrings());
  const TExpToken* X = N->Argument(0);
  if (!X || !(X->DataType == dtFloat || X->DataType == dtBCD)) C.FailN(expmsg::kRoundArgument);
  // The number of places is optional, but if given it has to be a constant, so its range can be
  // tested once here instead of for each record.
  if (const TExpToken* D = N->Argument(1)) {
    if (D->Kind != ekConstant || D->IsNull || !IsIntegerType(D->DataType)) C.FailN(expmsg::kRoundPlaces);
    std::int64_t Places = ConstantInteger(*D);
    if (Places < 0 || Places > 32) C.FailN(expmsg::kRoundPlacesRange);
  }
  TakeType(N, X);
}

void CheckIf(TExpressionChecker& C, TExpToken* N) {
  C.Arg(N, 0, C.FromStrings());
  // Both result arguments may name columns by string even where the option is off for the IF
  // itself.
  C.Arg(N, 1, true);
  C.Arg(N, 2, true);
  if (!N->Argument(0) || N->Argument(0)->DataType != dtBoolean) C.FailN(expmsg::kIfCondition);
  C.ChooseResult(N, 1, "IF");
}

void CheckIfNull(TExpressionChecker& C, TExpToken* N) {
  C.Arg(N, 0, C.FromStrings());
  C.Arg(N, 1, true);
  C.Arg(N, 2, true);
  // Argument 0 is only tested for NULL, so its type takes no part in choosing the result.
  C.ChooseResult(N, 1, "IFNULL");
}

void CheckCoalesce(TExpressionChecker& C, TExpToken* N) {
  // Strings stay texts here, so a fallback such as COALESCE(pdfname, 'text') yields the word even
  // if a column has that name.
  for (std::size_t I = 0; I < N->Arguments.size(); ++I) C.Arg(N, I, false);
  C.ChooseResult(N, 0, "COALESCE");
}

void CheckCast(TExpressionChecker& C, TExpToken* N) {
  C.Arg(N, 0, C.FromStrings());
  C.Arg(N, 1, false);
  C.Arg(N, 2, false);
  C.Cast(N);
}

void CheckTextSearch(TExpressionChecker& C, TExpToken* N) {
  const char* Fn = N->Operator == fnTextSearch ? "TEXTSEARCH" : "TEXTOCCURS";
  // The search text must remain a constant, so it is checked with the option off; the second
  // argument must end up as a column and may be given as a string naming one.
  C.Arg(N, 0, false);
  C.Arg(N, 1, C.FromStrings());
  const TExpToken* S = N->Argument(0);
  const TExpToken* Column = N->Argument(1);
  if (!S || !(IsTextType(S->DataType, S->SubType)))
    C.Fail(std::string(expmsg::kTypeMismatchBetween) + Fn + expmsg::kSearchTextType + C.Name());
  // The words of the search text are split once per filter and cached in the node, which would not
  // work with a text that changes from record to record.
  if (S->Kind != ekConstant) C.Fail(std::string(Fn) + expmsg::kSearchTextConstant + C.Name());
  if (!Column || Column->Kind != ekColumn) C.Fail(std::string(Fn) + expmsg::kColumnValidName + C.Name());
  if (!IsTextType(Column->DataType, Column->SubType))
    C.Fail(std::string(expmsg::kTypeMismatchBetween) + Fn + expmsg::kColumnType + C.Name());
  if (N->Operator == fnTextSearch) {
    N->DataType = dtBoolean;
    N->ValueSize = 2;
  } else {
    Int32Result(N);
  }
  N->SubType = stNone;
}

void CheckExtract(TExpressionChecker& C, TExpToken* N) {
  C.Arg(N, 0, C.FromStrings());
  if (!N->Argument(0) || !IsDateTimeType(N->Argument(0)->DataType)) C.FailN(expmsg::kExtractArgument);
  Int32Result(N);
}

void CheckAutoInc(TExpressionChecker& C, TExpToken* N) {
  std::string Upper = N->Text;
  // Only the letters a to z are raised, independent of any locale; the name is used just for the
  // messages.
  for (char& Ch : Upper)
    if (Ch >= 'a' && Ch <= 'z') Ch = char(Ch - 32);
  C.Arg(N, 0, C.FromStrings());
  const TExpToken* T = N->Argument(0);
  if (!T || T->DataType != dtString)
    C.Fail(std::string(expmsg::kTypeMismatchBetween) + Upper + expmsg::kFunctionAnd + expmsg::kTableNameArgumentIn +
           C.Name());
  if (T->Kind != ekConstant) C.Fail(Upper + expmsg::kTableNameArgumentMust + expmsg::kBeStringConstantIn + C.Name());
  Int32Result(N);
}

void CheckExpression(int ErrorCode, const std::string& TableName, const std::string& ExpressionName,
                     TCheckOptions Options, const TColumnResolver& Resolver, TExpToken* Tree) {
  // The tree keeps its root node even when the root is rewritten, so the caller's pointer stays
  // good. A null tree passes without error.
  TExpressionChecker C(ErrorCode, TableName, ExpressionName, Options.RewriteBooleans, Resolver);
  C.Check(Tree, nullptr, Options.ColumnsFromStrings);
}

TTokenTree ParseFilterText(TExpressionParser& Parser, std::string_view Text, const std::string& TableName,
                           const TColumnResolver& Resolver) {
  // Set before parsing so that syntax errors carry the same code and names as the type errors that
  // follow.
  Parser.SetErrorContext(kErrFilter, TableName, kFilterExpressionName);
  TTokenTree Tree = Parser.ParseText(Text, poAllowExtendedPredicates);
  CheckExpression(kErrFilter, TableName, kFilterExpressionName, kFilterCheck, Resolver, Tree.Get());
  // Can only be tested after the check, which sets the root's type. On failure the tree's owner
  // gives the nodes back to the pool as the exception passes.
  if (Tree->DataType != dtBoolean) Parser.Fail(std::string(kFilterExpressionName) + expmsg::kMustBeBoolean);
  return Tree;
}

}  // namespace vdb
