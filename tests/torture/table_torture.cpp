// The differential workload: engine table against an SQLite table.
#include "tests/torture/table_torture.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/components/vdb_database.h"
#include "engine/components/vdb_table.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_value.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_table.h"
#include "framework/field_types.h"
#include "framework/string_list.h"
#include "tools/vdb/table_check.h"

namespace vdb::torture {
namespace {

using std::string;
using std::vector;

constexpr const char* kDatabase = "Torture";
constexpr const char* kTable = "t";

// A difference between the engine and the oracle.
class TMismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a field's value is held by the oracle.
enum TKind { kText, kBytes, kInt, kBcd, kReal };

// Decides which member of TVal carries the value and how it is bound in SQLite. The default covers
// the integers and also the AutoInc, boolean, date and time fields, which the oracle holds as
// plain integers.
TKind KindOf(TFieldType T) {
  switch (T) {
    case ftString:
    case ftFixedChar:
    case ftMemo:
    case ftFmtMemo: return kText;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic: return kBytes;
    case ftBCD: return kBcd;
    case ftFloat:
    case ftCurrency:
    case ftDateTime: return kReal;
    default: return kInt;
  }
}

// Memos that TEXTSEARCH and the text index take (formatted memos are not among them).
bool IsMemo(TFieldType T) { return T == ftMemo; }
bool IsBlobField(TFieldType T) { return T == ftMemo || T == ftFmtMemo || T == ftBlob || T == ftGraphic; }
bool IsTextField(TFieldType T) { return T == ftString || T == ftFixedChar; }
bool IsIntegerType(TFieldType T) { return T == ftSmallint || T == ftInteger || T == ftWord || T == ftLargeint; }

struct TCol {
  string Name;
  TFieldType Type;
  int Size = 0;         // strings and bytes: the declared size; BCD: the decimals
  bool Unique = false;  // values never repeat (the unique index's field)
};

struct TIdx {
  string Name;  // "" for the primary index
  vector<string> Fields;
  bool Unique = false, Desc = false, CI = false;
  uint8_t Compression = 0;
};

// One field value in the form both sides are brought to before they are compared. The field's kind
// decides which of I, F and S is filled; the others must stay at their defaults, because the
// comparison looks at all three.
struct TVal {
  bool Null = true;
  int64_t I = 0;
  double F = 0;
  string S;
  // Two NULLs are equal whatever their other members hold. Two NaNs count as equal too, which a
  // plain comparison of doubles would deny.
  bool operator==(const TVal& O) const {
    return Null == O.Null && (Null || (I == O.I && (F == O.F || (std::isnan(F) && std::isnan(O.F))) && S == O.S));
  }
};

// Keeps messages short and printable: the first 80 bytes, with bytes outside 32..126 written as
// \xNN, then the full length if something was cut.
string Printable(const string& S) {
  string Out;
  for (unsigned char C : S.substr(0, 80)) {
    if (C >= 32 && C < 127) {
      Out += static_cast<char>(C);
    } else {
      char B[8];
      std::snprintf(B, sizeof B, "\\x%02x", C);
      Out += B;
    }
  }
  if (S.size() > 80) Out += "...(" + std::to_string(S.size()) + " bytes)";
  return Out;
}

string Show(const TVal& V) {
  if (V.Null) return "NULL";
  std::ostringstream O;
  O.precision(17);
  O << "I=" << V.I << " F=" << V.F << " S='" << Printable(V.S) << "'";
  return O.str();
}

// Doubles each quote, so don't becomes 'don''t'. The result goes into the engine's filter text as
// well as into SQLite's condition.
string Quote(const string& S) {
  string Out = "'";
  for (char C : S) {
    Out += C;
    if (C == '\'') Out += '\'';
  }
  return Out + "'";
}

// Seventeen significant digits are enough for a double to be read back as the same value, so a
// constant equals the stored number it was taken from.
string RealText(double D) {
  char B[40];
  std::snprintf(B, sizeof B, "%.17g", D);
  return B;
}

// C counts ten-thousandths: -12345 gives -1.2345. The sign is taken off in unsigned arithmetic,
// where negating INT64_MIN is defined.
string CurrencyText(int64_t C) {
  bool Neg = C < 0;
  uint64_t A = Neg ? 0 - static_cast<uint64_t>(C) : static_cast<uint64_t>(C);
  char B[48];
  std::snprintf(B, sizeof B, "%s%llu.%04llu", Neg ? "-" : "", static_cast<unsigned long long>(A / 10000),
                static_cast<unsigned long long>(A % 10000));
  return B;
}

// Takes milliseconds since midnight: 45296789 gives 12:34:56.789.
string TimeText(int64_t Ms) {
  char B[32];
  std::snprintf(B, sizeof B, "%02d:%02d:%02d.%03d", int(Ms / 3600000), int(Ms / 60000 % 60), int(Ms / 1000 % 60),
                int(Ms % 1000));
  return B;
}

// ---------------------------------------------------------------------------
// The word rule of TEXTSEARCH with the default text-index parameters, as the
// oracle's SQL function.

const char* const kStopWords[] = {"A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
                                  "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

// The bytes that end a word. A byte that is neither here nor in IsInclude, such as the apostrophe
// (39), is dropped without ending the word: "don't" becomes DONT, while "sea-bed" falls apart into
// SEA and BED because the hyphen (45) is here.
bool IsSpace(unsigned char C) {
  return (C >= 1 && C <= 32) || (C >= 42 && C <= 47) || (C >= 58 && C <= 62) || C == 92 || C == 96;
}
bool IsInclude(unsigned char C) {
  return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || C == '_' || (C >= 'a' && C <= 'z') ||
         (C >= 128 && C <= 254);
}

// Returns the distinct words with ASCII letters upper-cased. With Wildcards a '*' is part of the
// word instead of a break. A word stops growing at 61 bytes and the rest of it is dropped up to
// the next break; a NUL ends the text.
std::set<string> SplitWords(const string& Text, bool Wildcards) {
  std::set<string> Words;
  string W;
  auto End = [&] {
    if (!W.empty()) Words.insert(W);
    W.clear();
  };
  for (unsigned char C : Text) {
    if (C == 0) break;
    if (IsSpace(C) && !(C == '*' && Wildcards)) {
      End();
    } else if ((IsInclude(C) || (C == '*' && Wildcards)) && W.size() < 61) {
      W += static_cast<char>(C >= 'a' && C <= 'z' ? C - 32 : C);
    }
  }
  End();
  return Words;
}

// The words of a record's text with their counts (at most 65535 each).
std::map<string, int> CountWords(const string& Text) {
  std::map<string, int> Words;
  string W;
  auto End = [&] {
    // Adds to the word's count and stops at 65535. The empty test comes first, so that two breaks
    // in a row do not enter an empty word in the map.
    if (!W.empty() && Words[W] < 65535) ++Words[W];
    W.clear();
  };
  for (unsigned char C : Text) {
    if (C == 0) break;
    if (IsSpace(C))
      End();
    else if (IsInclude(C) && W.size() < 61)
      W += static_cast<char>(C >= 'a' && C <= 'z' ? C - 32 : C);
  }
  End();
  return Words;
}

// W must already be upper-cased, as the list is; SplitWords and CountWords deliver words in that
// form.
bool IsStopWord(const string& W) {
  for (const char* S : kStopWords)
    if (W == S) return true;
  return false;
}

// textsearch(search, text, indexed)
void TextSearchFunction(sqlite3_context* Ctx, int, sqlite3_value** Argv) {
  const char* Search = reinterpret_cast<const char*>(sqlite3_value_text(Argv[0]));
  const char* Text = reinterpret_cast<const char*>(sqlite3_value_text(Argv[1]));
  const bool Indexed = sqlite3_value_int(Argv[2]) != 0;
  // A NULL argument arrives as a null pointer and counts as an empty text. The search keeps its
  // '*' as a wildcard, while in the record's text the same byte separates words.
  std::set<string> S = SplitWords(Search ? Search : "", true);
  std::set<string> R = SplitWords(Text ? Text : "", false);
  bool Any = false, Ok = true;
  for (const string& W : S) {
    if (!W.empty() && W.back() == '*') {
      // The prefix ends at the first '*'. A lone "*" leaves an empty prefix, which is met by a
      // record with at least one word and failed by a record with none.
      string P = W.substr(0, W.find('*'));
      Any = true;
      bool Found = false;
      // The set is sorted, so the words that start with P stand together from lower_bound(P) on,
      // and the scan can stop at the first that does not.
      for (auto It = R.lower_bound(P); It != R.end() && It->compare(0, P.size(), P) == 0; ++It) Found = true;
      if (!Found) Ok = false;
    } else if (IsStopWord(W)) {
      // A stop word puts no condition on the record: "the reef" matches as "reef" does, and "the"
      // alone matches every record.
      continue;
    } else {
      Any = true;
      if (!R.count(W)) Ok = false;
    }
  }
  // A search without words matches every record, from the text index too.
  (void)Indexed;
  (void)Any;
  sqlite3_result_int(Ctx, Ok ? 1 : 0);
}

// textoccurs(search, text): the occurrences of the search words in the text.
void TextOccursFunction(sqlite3_context* Ctx, int, sqlite3_value** Argv) {
  const char* Search = reinterpret_cast<const char*>(sqlite3_value_text(Argv[0]));
  const char* Text = reinterpret_cast<const char*>(sqlite3_value_text(Argv[1]));
  std::map<string, int> R = CountWords(Text ? Text : "");
  int64_t Total = 0;
  // The search words are distinct, so a word given twice counts once. A word and a wildcard that
  // covers it are two entries, though: "reef reef*" counts REEF under both.
  for (const string& W : SplitWords(Search ? Search : "", true)) {
    if (!W.empty() && W.back() == '*') {
      string P = W.substr(0, W.find('*'));
      for (auto It = R.lower_bound(P); It != R.end() && It->first.compare(0, P.size(), P) == 0; ++It)
        Total += It->second;
    } else if (!IsStopWord(W)) {
      auto It = R.find(W);
      if (It != R.end()) Total += It->second;
    }
  }
  sqlite3_result_int64(Ctx, Total);
}

// vyear(day), vmonth(day), vday(day): the calendar parts of a day number.
void DatePartFunction(sqlite3_context* Ctx, int, sqlite3_value** Argv) {
  if (sqlite3_value_type(Argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(Ctx);
    return;
  }
  int Y, M, D;
  DecodeDayNumber(static_cast<int32_t>(sqlite3_value_int64(Argv[0])), Y, M, D);
  // The user data is the part number registered along with the function's name: 0 for the year, 1
  // for the month, 2 for the day.
  const int Part = *static_cast<int*>(sqlite3_user_data(Ctx));
  sqlite3_result_int(Ctx, Part == 0 ? Y : Part == 1 ? M : D);
}

// ---------------------------------------------------------------------------
// SQLite

class TSql {
 public:
  // Opens a database private to this object and registers the functions that the generated
  // conditions call. They must exist before the first condition is prepared.
  TSql() {
    if (sqlite3_open(":memory:", &Db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    sqlite3_create_function(Db, "textsearch", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, TextSearchFunction,
                            nullptr, nullptr);
    sqlite3_create_function(Db, "textoccurs", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, TextOccursFunction,
                            nullptr, nullptr);
    // Static because SQLite keeps these addresses and hands them to DatePartFunction at each call,
    // long after the constructor has returned.
    static int Parts[3] = {0, 1, 2};
    const char* Names[3] = {"vyear", "vmonth", "vday"};
    for (int P = 0; P < 3; ++P)
      sqlite3_create_function(Db, Names[P], 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &Parts[P], DatePartFunction, nullptr,
                              nullptr);
    // SQLite's LIKE ignores the case of ASCII letters unless told otherwise, while the engine's
    // LIKE respects it. Without this the LIKE filters would select different records.
    Exec("PRAGMA case_sensitive_like = ON");
  }
  ~TSql() { sqlite3_close(Db); }
  void Exec(const string& Sql) {
    char* Err = nullptr;
    if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &Err) != SQLITE_OK) {
      string E = Err ? Err : "?";
      // The message is allocated by SQLite, so it is copied into E first and then released with
      // SQLite's own function.
      sqlite3_free(Err);
      throw std::runtime_error("sqlite: " + E + " in: " + Sql);
    }
  }
  // The caller owns the statement and must finalize it. Only the first statement of the text is
  // compiled.
  sqlite3_stmt* Prepare(const string& Sql) {
    sqlite3_stmt* S = nullptr;
    if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &S, nullptr) != SQLITE_OK)
      throw std::runtime_error(string("sqlite: ") + sqlite3_errmsg(Db) + " in: " + Sql);
    return S;
  }
  // Collects the first column of each row. It also serves to fetch single numbers: an aggregate
  // without GROUP BY gives exactly one row, so callers such as Count may take element 0 without a
  // test.
  vector<int64_t> Ids(const string& Sql) {
    sqlite3_stmt* S = Prepare(Sql);
    vector<int64_t> Out;
    while (sqlite3_step(S) == SQLITE_ROW) Out.push_back(sqlite3_column_int64(S, 0));
    sqlite3_finalize(S);
    return Out;
  }
  int64_t Count() { return Ids("SELECT count(*) FROM t")[0]; }
  sqlite3* Db = nullptr;
};

// N counts from 1 here, as SQLite numbers its parameters, whereas Column counts from 0.
// SQLITE_TRANSIENT makes SQLite copy the bytes, so V may go away before the statement runs.
void Bind(sqlite3_stmt* S, int N, TKind K, const TVal& V) {
  if (V.Null) {
    sqlite3_bind_null(S, N);
    return;
  }
  switch (K) {
    case kText: sqlite3_bind_text(S, N, V.S.data(), int(V.S.size()), SQLITE_TRANSIENT); break;
    case kBytes: sqlite3_bind_blob(S, N, V.S.data(), int(V.S.size()), SQLITE_TRANSIENT); break;
    case kInt:
    case kBcd: sqlite3_bind_int64(S, N, V.I); break;
    case kReal: sqlite3_bind_double(S, N, V.F); break;
  }
}

// The reverse of Bind: it fills only the member that belongs to the kind, so the result can be
// compared with what Load returns for the same field.
TVal Column(sqlite3_stmt* S, int N, TKind K) {
  TVal V;
  if (sqlite3_column_type(S, N) == SQLITE_NULL) return V;
  V.Null = false;
  switch (K) {
    case kText:
    case kBytes: {
      // The pointer is fetched before the length. Fetching may convert the value, and
      // sqlite3_column_bytes then reports the length of the converted form.
      const void* P = K == kText ? static_cast<const void*>(sqlite3_column_text(S, N)) : sqlite3_column_blob(S, N);
      V.S.assign(static_cast<const char*>(P), size_t(sqlite3_column_bytes(S, N)));
      break;
    }
    case kInt:
    case kBcd: V.I = sqlite3_column_int64(S, N); break;
    case kReal: V.F = sqlite3_column_double(S, N); break;
  }
  return V;
}

// ---------------------------------------------------------------------------
// The workload

struct TExpr {
  string E, Q;  // engine filter text, SQLite condition
};

class TTorture {
 public:
  // The seed is the only source of randomness: the same seed and options repeat the same draws.
  // Any added or removed draw shifts every later step of a run.
  explicit TTorture(const TTortureOptions& O) : Opt_(O), Rng_(O.Seed), Db_(nullptr), T_(nullptr) {}
  ~TTorture() {
    // The table closes before its database. Errors are swallowed because an exception leaving a
    // destructor would end the program, and RunTorture has its result by then.
    try {
      T_.Close();
      Db_.Close();
    } catch (...) {
    }
  }
  void Run();
  // StepNo and StepName are public so that RunTorture can say where a run stopped. A step sets its
  // name before the work that may fail.
  int StepNo = 0;
  string StepName;

 private:
  // Random choices.
  int64_t Int(int64_t Lo, int64_t Hi) { return std::uniform_int_distribution<int64_t>(Lo, Hi)(Rng_); }
  bool Chance(double P) { return std::uniform_real_distribution<double>(0, 1)(Rng_) < P; }
  template <typename C>
  const auto& Pick(const C& Items) {
    // Both bounds of Int are included, hence the - 1. Items must not be empty. The result refers
    // into Items, which has to outlive its use.
    return Items[size_t(Int(0, int64_t(std::size(Items)) - 1))];
  }

  // Values.
  TVal Gen(const TCol& C);
  string GenString(int Size, bool Long);
  string GenMemo();
  size_t GenBlobSize();
  void Store(TField* F, const TCol& C, const TVal& V);
  TVal Load(TField* F, const TCol& C);
  // The counter is not turned back when a step is rolled back. That leaves gaps, but a value
  // handed out once cannot come again, so rows meant to be accepted do not collide in the unique
  // index.
  int64_t NextUnique() { return ++UniqueCounter_; }

  // Engine and oracle.
  void Create();
  void OpenTable();
  TField* FieldOf(const TCol& C) { return T_.FieldByName(C.Name); }
  // The pointer leads into Cols_ and is void once a restructure replaces that vector. An unknown
  // name gives nullptr.
  const TCol* Col(const string& Name) const {
    for (const TCol& C : Cols_)
      if (C.Name == Name) return &C;
    return nullptr;
  }
  bool TextIndexed(const string& Name) const {
    return std::find(TextFields_.begin(), TextFields_.end(), Name) != TextFields_.end();
  }
  void SqlInsert(int64_t Id, const vector<TVal>& Row);
  void SqlUpdate(int64_t Id, const vector<std::pair<size_t, TVal>>& Changes);
  int64_t Id() { return T_.FieldByName("id")->AsLargeInt(); }

  // Filters.
  TExpr GenFilter(int Depth);
  TExpr Leaf();
  TExpr TextLeaf(const TCol& C);
  TExpr NumberLeaf(const TCol& C);
  TExpr TextCompare(const string& LE, const string& LQ, const string& Op, const string& Const);
  TExpr NumberCompare(const string& LE, const string& LQ, const string& Op, const TCol& C, const TVal& V);
  string ConstText(const TCol& C, const TVal& V);  // as the engine reads it
  string ConstSql(const TCol& C, const TVal& V);   // as the oracle compares it
  TVal SampleValue(const TCol& C, bool Existing = false);
  int64_t MaxRid_ = 0;  // the highest row id the oracle may hold; 0 unknown
  string OrderBy(const TIdx* I, bool Backward);
  // Walks the view of Filter in the order of index I; the ids and bookmarks.
  vector<int64_t> Walk(const TExpr& F, const TIdx* I, bool Backward, vector<TBookmark>* Marks);
  vector<int64_t> Matching(const TExpr& F, const TIdx* I, bool Backward);

  // Steps.
  void InsertStep(int Count, bool Transaction);
  void UpdateStep();
  void DeleteStep();
  void QueryStep();
  void RestructureStep();
  void CompareAll();
  void CheckCount();

  TTortureOptions Opt_;
  std::mt19937_64 Rng_;
  TSql Sql_;
  TVDBDatabase Db_;
  TVDBTable T_;
  vector<TCol> Cols_;  // Cols[0] is the AutoInc field "id"
  vector<TIdx> Idx_;   // Idx[0] is the primary index
  vector<string> TextFields_;
  // The block size last asked for. RestructureStep passes it on when it changes something else and
  // checks the table's header against it afterwards.
  int BlobBlockSize_ = 512;
  int64_t UniqueCounter_ = 0;
  // These only count up, and the number becomes part of the name. A name is therefore not used
  // again, even after its field or index was dropped.
  int AddedFields_ = 0, AddedIndexes_ = 0;
  // How many values of 100,000 bytes were drawn so far; GenBlobSize stops at four to bound the
  // cost of a run.
  int HugeMemos_ = 0;
  // Drawn anew by Run before each step. Building a condition and Walk both read it, so it must not
  // change between generating a filter and walking it.
  TFilterOptions FilterOptions_ = 0;
};

// --- values ---

string TTorture::GenString(int Size, bool Long) {
  // Few letters, in both cases and with a blank among them, so that values often repeat or differ
  // by case alone. That gives indexes ties and case-insensitive filters something to find.
  static const char kLetters[] = "abcdeABCDE xyz";
  string S;
  if (Long) {
    // Long keys sharing prefixes, so that the index holds few keys a page.
    S = "key " + std::to_string(Int(0, 30)) + " ";
    while (int(S.size()) < Size - 8) S += "abcdefgh"[Int(0, 7)];
    // The filler stops 8 bytes short of Size and the number has at most 7 digits, so it is not
    // cut: with Size 60, 52 + 7 = 59.
    S += std::to_string(Int(0, 9999999));
  } else {
    int Len = int(Chance(0.1) ? Int(1, Size) : Int(1, std::min(Size, 6)));
    // sizeof counts the closing NUL: 15 bytes for 14 characters, so the last valid index is 13,
    // that is sizeof - 2.
    for (int K = 0; K < Len; ++K) S += kLetters[Int(0, sizeof kLetters - 2)];
  }
  // Blanks at the end are taken off as well, so a draw of nothing but blanks comes back empty; Gen
  // then makes it NULL.
  if (int(S.size()) > Size) S.resize(size_t(Size));
  while (!S.empty() && S.back() == ' ') S.pop_back();
  return S;
}

size_t TTorture::GenBlobSize() {
  // Sizes at the edges of a 64-byte block, which carries 64 - 18 = 46 data bytes: 46 fills one
  // block, 47 needs a second.
  static const size_t kEdges[] = {0, 1, 46, 47, 64};
  if (HugeMemos_ == 0) {  // one of 100,000 bytes in every run
    ++HugeMemos_;
    return 100000;
  }
  double P = std::uniform_real_distribution<double>(0, 1)(Rng_);
  if (P < 0.3) return Pick(kEdges);
  if (P < 0.9) return size_t(Int(2, 400));
  // The large size has odds of 0.2 percent, and once four were drawn its share falls to the middle
  // sizes.
  if (P < 0.998 || HugeMemos_ >= 4) return size_t(Int(401, 5000));
  ++HugeMemos_;
  return 100000;
}

string TTorture::GenMemo() {
  static const char* const kWords[] = {"reef", "pilot", "coral", "dive",   "sea-bed", "the", "and", "Reef", "REEFS",
                                       "boat", "night", "don't", "seabed", "pilots",  "a",   "of",  "x1",   "wreck"};
  static const char* const kGaps[] = {" ", " ", ", ", "\n", ". ", " (", ") "};
  const size_t Size = GenBlobSize();
  string S;
  // Whole words are added until the size is reached, then the text is cut to exactly Size, often
  // inside a word. Size 0 gives an empty memo.
  while (S.size() < Size) {
    S += Pick(kWords);
    S += Pick(kGaps);
  }
  S.resize(Size);
  return S;
}

// Draws a value that the field can hold exactly, so that reading it back must give the same value.
// About 8 percent are NULL, except in the unique field, which is filled from the counter.
TVal TTorture::Gen(const TCol& C) {
  TVal V;
  if (C.Unique) {
    V.Null = false;
    V.I = NextUnique();
    return V;
  }
  if (Chance(0.08)) return V;
  V.Null = false;
  switch (C.Type) {
    case ftString:
    case ftFixedChar: V.S = GenString(C.Size, C.Size >= 40); break;
    case ftMemo:
    case ftFmtMemo: V.S = GenMemo(); break;
    case ftBytes:
      for (int K = 0; K < C.Size; ++K) V.S += char(Int(0, 255));
      break;
    case ftVarBytes: {
      int Len = int(Int(1, C.Size - 2));
      for (int K = 0; K < Len; ++K) V.S += char(Int(0, 255));
      break;
    }
    case ftBlob:
    case ftGraphic: {
      size_t Len = GenBlobSize();
      for (size_t K = 0; K < Len; ++K) V.S += char(Int(0, 255));
      break;
    }
    // Nine of ten values come from a narrow range so that keys repeat and filters match. The
    // others span the whole type, down to its limits.
    case ftSmallint: V.I = Chance(0.9) ? Int(-50, 50) : Int(-32768, 32767); break;
    case ftWord: V.I = Chance(0.9) ? Int(0, 100) : Int(0, 65535); break;
    case ftInteger: V.I = Chance(0.9) ? Int(-1000, 1000) : Int(-1000000, 1000000); break;
    case ftLargeint: {
      double P = std::uniform_real_distribution<double>(0, 1)(Rng_);
      // Besides small numbers, this draws values within 3 of 2^53 and -2^53, where a double stops
      // telling neighbouring integers apart. A value passed through a double on its way would show
      // up as a mismatch.
      V.I = P < 0.7    ? Int(-1000, 1000)
            : P < 0.9  ? (int64_t(1) << 53) + Int(-3, 3)
            : P < 0.95 ? -(int64_t(1) << 53) - Int(-3, 3)
                       : Int(INT64_MIN + 1, INT64_MAX);
      break;
    }
    case ftBoolean: V.I = Int(0, 1); break;
    case ftDate: V.I = 733000 + Int(0, 2000); break;
    case ftTime: V.I = Chance(0.5) ? Int(0, 86399) * 1000 : Int(0, 86399999); break;
    // A date and time is held as milliseconds in a double: the day number times 86,400,000 plus
    // the time of day. The products stay near 6.3e13, far below 2^53, so they are exact.
    case ftDateTime: V.F = double(733000 + Int(0, 2000)) * 86400000.0 + double(Int(0, 86399) * 1000); break;
    case ftFloat:
    // Quarters have an exact binary form, so both sides can be compared for equality without a
    // tolerance.
    case ftCurrency: V.F = double(Int(-400000, 400000)) / 4.0; break;
    case ftBCD: {
      // V.I counts ten-thousandths, and a field with fewer decimals must get a multiple that fits
      // them. For 2 decimals Step is 100: a draw of 12345 becomes 1234500, which is 123.4500.
      int Places = std::min(C.Size, 4);
      int64_t Step = 1;
      for (int K = Places; K < 4; ++K) Step *= 10;
      V.I = Int(-100000000, 100000000) * Step;
      break;
    }
    default: V.I = Int(-100, 100); break;
  }
  // An empty text or byte value is turned into NULL, so neither side is handed an empty one, which
  // the filters treat as the same thing.
  if ((KindOf(C.Type) == kText || KindOf(C.Type) == kBytes) && V.S.empty()) V.Null = true;
  return V;
}

// Writes a value to the current record's field; the record must be in an insert or edit. Load is
// its counterpart and has to read each type in the same unit.
void TTorture::Store(TField* F, const TCol& C, const TVal& V) {
  if (V.Null) {
    F->Clear();
    return;
  }
  switch (C.Type) {
    case ftBoolean: F->SetAsBoolean(V.I != 0); break;
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftLargeint: F->SetAsLargeInt(V.I); break;
    case ftDate:
    case ftTime: {
      int32_t N = int32_t(V.I);
      F->SetData(&N);
      break;
    }
    case ftDateTime: F->SetData(&V.F); break;
    case ftFloat:
    case ftCurrency: F->SetAsFloat(V.F); break;
    case ftBCD: F->SetAsString(CurrencyText(V.I)); break;
    default: F->SetAsString(V.S); break;
  }
}

// Reads the current record's field into the form that Column gives for the oracle's value, so the
// two can be compared directly.
TVal TTorture::Load(TField* F, const TCol& C) {
  TVal V;
  if (C.Type != ftAutoInc && F->IsNull()) return V;
  V.Null = false;
  switch (C.Type) {
    case ftBoolean: V.I = F->AsBoolean() ? 1 : 0; break;
    case ftAutoInc:
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftLargeint: V.I = F->AsLargeInt(); break;
    case ftDate:
    case ftTime: {
      int32_t N = 0;
      F->GetData(&N);
      V.I = N;
      break;
    }
    case ftDateTime: F->GetData(&V.F); break;
    case ftFloat:
    case ftCurrency: V.F = F->AsFloat(); break;
    case ftBCD: {
      int Places;
      // Text that cannot be read as a decimal goes into S. The oracle's S is empty for this kind,
      // so the comparison fails and the message shows the text.
      if (!DecimalTextToCurrency(F->AsString(), V.I, Places)) V.S = "unreadable " + F->AsString();
      break;
    }
    default: V.S = F->AsString(); break;
  }
  return V;
}

// --- engine and oracle ---

void TTorture::Create() {
  // Each type that Gen has a case for gets a field, so one row passes through all of Store and
  // Load. Field u is the only unique one, and k, with 60 bytes, receives GenString's long keys
  // with shared prefixes.
  Cols_ = {{"id", ftAutoInc, 0},  {"u", ftInteger, 0, true}, {"n", ftInteger, 0}, {"big", ftLargeint, 0},
           {"sm", ftSmallint, 0}, {"w", ftWord, 0},          {"fl", ftFloat, 0},  {"cur", ftCurrency, 0},
           {"dec", ftBCD, 2},     {"bo", ftBoolean, 0},      {"dt", ftDate, 0},   {"tm", ftTime, 0},
           {"ts", ftDateTime, 0}, {"s", ftString, 20},       {"k", ftString, 60}, {"fx", ftFixedChar, 10},
           {"byt", ftBytes, 6},   {"vb", ftVarBytes, 10},    {"m", ftMemo, 0},    {"fm", ftFmtMemo, 0},
           {"bl", ftBlob, 0},     {"g", ftGraphic, 0}};
  // The values after the fields are unique, descending, case-insensitive and compression. Together
  // the indexes cover each of these at least once, a key of two fields and the compressions 0 to
  // 3.
  Idx_ = {{"", {"id"}, true},
          {"ixn", {"n"}},
          {"ixbig", {"big"}, false, true},
          {"ixk", {"k"}, false, false, false, 3},
          {"ixsci", {"s"}, false, false, true, 1},
          {"ixdt", {"dt"}, false, true},
          {"ixsn", {"s", "n"}, false, false, false, 2},
          {"ixu", {"u"}, true},
          {"ixfl", {"fl"}}};
  TextFields_ = {"m"};
  BlobBlockSize_ = 64;

  if (Opt_.InMemory) {
    Db_.SetDatabaseName("Memory");
    T_.SetDatabaseName("Memory");
  } else {
    Db_.SetDatabaseName(kDatabase);
    Db_.SetDirectory(Opt_.Directory);
    T_.SetDatabaseName(kDatabase);
  }
  T_.SetTableName(kTable);
  T_.SetExclusive(true);
  for (const TCol& C : Cols_) T_.FieldDefs().Add(C.Name, C.Type, C.Size);
  T_.CreateTable();
  // Compression, the text index and the block size take one restructure.
  for (size_t K = 0; K < Cols_.size(); ++K)
    T_.RestructureFieldDefs().Add(int32_t(K + 1), Cols_[K].Name, Cols_[K].Type, uint16_t(Cols_[K].Size), false);
  for (const TIdx& I : Idx_) {
    string Fields;
    for (const string& F : I.Fields) Fields += (Fields.empty() ? "" : ";") + F;
    // The options are a bit set built from TIdx. The primary index is known by its empty name
    // alone, here as in OrderBy and Walk. RestructureStep builds the same set and has to stay in
    // step with this.
    TIndexOptions O = (I.Name.empty() ? TIndexOptions(ixPrimary) : 0u) | (I.Unique ? TIndexOptions(ixUnique) : 0u) |
                      (I.Desc ? TIndexOptions(ixDescending) : 0u) | (I.CI ? TIndexOptions(ixCaseInsensitive) : 0u);
    T_.RestructureIndexDefs().Add(I.Name, Fields, O, I.Compression);
  }
  // The text-indexed field is spelled out here and must agree with TextFields_, as the block size
  // does with BlobBlockSize_.
  T_.RestructureTable(0, 0, 1, 0, false, "", "", uint16_t(BlobBlockSize_), -1, "m", nullptr, "", "", true);

  // The columns get no type, so SQLite applies no conversion and keeps each value as it was bound.
  // It also lets a later retype change the kind of a column's values without touching the schema.
  string Ddl = "CREATE TABLE t(id INTEGER PRIMARY KEY";
  for (size_t K = 1; K < Cols_.size(); ++K) Ddl += ", \"" + Cols_[K].Name + "\"";
  Sql_.Exec(Ddl + ")");
  OpenTable();
}

void TTorture::OpenTable() {
  T_.SetExclusive(true);
  T_.Open();
}

// Writes one row under the id the engine gave it. Row is parallel to Cols_: parameter 1 is the id,
// field K goes to parameter K + 1, and Row[0] is not used.
void TTorture::SqlInsert(int64_t Id, const vector<TVal>& Row) {
  string Q = "INSERT INTO t(id";
  for (size_t K = 1; K < Cols_.size(); ++K) Q += ", \"" + Cols_[K].Name + "\"";
  Q += ") VALUES(?";
  for (size_t K = 1; K < Cols_.size(); ++K) Q += ", ?";
  sqlite3_stmt* S = Sql_.Prepare(Q + ")");
  sqlite3_bind_int64(S, 1, Id);
  for (size_t K = 1; K < Cols_.size(); ++K) Bind(S, int(K + 1), KindOf(Cols_[K].Type), Row[K]);
  if (sqlite3_step(S) != SQLITE_DONE) throw std::runtime_error(string("sqlite insert: ") + sqlite3_errmsg(Sql_.Db));
  sqlite3_finalize(S);
}

// The first of each pair is an index into Cols_, which supplies the name and the kind. Cols_ must
// therefore describe the structure the new values belong to; RestructureStep swaps it for that
// reason. The id is bound last.
void TTorture::SqlUpdate(int64_t Id, const vector<std::pair<size_t, TVal>>& Changes) {
  if (Changes.empty()) return;
  string Q = "UPDATE t SET ";
  for (size_t K = 0; K < Changes.size(); ++K) Q += (K ? ", \"" : "\"") + Cols_[Changes[K].first].Name + "\" = ?";
  sqlite3_stmt* S = Sql_.Prepare(Q + " WHERE id = ?");
  for (size_t K = 0; K < Changes.size(); ++K)
    Bind(S, int(K + 1), KindOf(Cols_[Changes[K].first].Type), Changes[K].second);
  sqlite3_bind_int64(S, int(Changes.size() + 1), Id);
  if (sqlite3_step(S) != SQLITE_DONE) throw std::runtime_error(string("sqlite update: ") + sqlite3_errmsg(Sql_.Db));
  sqlite3_finalize(S);
}

// --- filters ---

TVal TTorture::SampleValue(const TCol& C, bool Existing) {
  // Usually a value some record holds, so that the filter admits something;
  // the record is found from a row id drawn from the seed.
  if (Existing || Chance(0.8)) {
    // Looked up once and kept until InsertStep sets it back to 0. Deletes may leave it above the
    // last row; a draw past the end then finds nothing and the second try starts at id 1.
    if (MaxRid_ == 0) MaxRid_ = Sql_.Ids("SELECT coalesce(max(id), 0) FROM t")[0];
    TVal V;
    for (int Try = 0; Try < 2 && V.Null && MaxRid_ > 0; ++Try) {
      sqlite3_stmt* S =
          Sql_.Prepare("SELECT \"" + C.Name + "\" FROM t WHERE id >= ? AND \"" + C.Name + "\" IS NOT NULL LIMIT 1");
      sqlite3_bind_int64(S, 1, Try == 0 ? Int(1, MaxRid_) : 1);
      if (sqlite3_step(S) == SQLITE_ROW) V = Column(S, 0, KindOf(C.Type));
      sqlite3_finalize(S);
    }
    // With Existing set, a column that holds nothing gives NULL instead of an invented value,
    // because the caller wants a value that is really stored.
    if (!V.Null || Existing) return V;
  }
  // Works on a copy with Unique off, so that Gen draws an ordinary value and does not use up a
  // number of the unique counter for a mere filter constant.
  TCol Plain = C;
  Plain.Unique = false;
  TVal V = Gen(Plain);
  while (V.Null) V = Gen(Plain);  // a constant, never NULL (that case is made on purpose)
  return V;
}

// Serves the fields that are not text; TextCompare quotes its constants itself. Dates and times
// become quoted text, and a BCD value its decimal form.
string TTorture::ConstText(const TCol& C, const TVal& V) {
  switch (C.Type) {
    case ftDate: return Quote(DateToText(int32_t(V.I)));
    case ftTime: return Quote(TimeText(V.I));
    case ftDateTime: {
      int64_t Ms = int64_t(V.F);
      return Quote(DateToText(int32_t(Ms / 86400000)) + " " + TimeText(Ms % 86400000));
    }
    case ftBoolean: return V.I ? "TRUE" : "FALSE";
    case ftFloat:
    case ftCurrency: return RealText(V.F);
    case ftBCD: return CurrencyText(V.I);
    default: return std::to_string(V.I);
  }
}

// Writes the constant in the unit the oracle's column holds, not as the engine reads it. For a BCD
// value of 12.5 this gives 125000, while ConstText gives 12.5000.
string TTorture::ConstSql(const TCol& C, const TVal& V) {
  switch (KindOf(C.Type)) {
    case kReal: return RealText(V.F);
    default: return std::to_string(V.I);
  }
}

// Builds a comparison for both sides from the left side in each language, LE for the engine and LQ
// for SQLite. The SQL side spells out how the engine treats NULL, partial strings and the filter
// options.
TExpr TTorture::TextCompare(const string& LE, const string& LQ, const string& Op, const string& Const) {
  TExpr X{LE + " " + Op + " " + Quote(Const), ""};
  const bool CI = (FilterOptions_ & foCaseInsensitive) != 0;
  const bool NoPartial = (FilterOptions_ & foNoPartialCompare) != 0;
  if (Const.empty()) {  // an empty string constant is NULL
    // NULL and the empty text are one value here: such a field meets =, >= and <=, any other field
    // meets <>, and < and > are met by none.
    X.Q = Op == "=" || Op == ">=" || Op == "<=" ? "(coalesce(" + LQ + ", '') = '')"
          : Op == "<>"                          ? "(coalesce(" + LQ + ", '') <> '')"
                                                : "0";
    return X;
  }
  if (Op == "=" || Op == "<>") {
    size_t Stars = 0;
    while (Stars < Const.size() && Const[Const.size() - 1 - Stars] == '*') ++Stars;
    const string Head = Const.substr(0, Const.size() - Stars);
    // A constant ending in stars is a partial string if the rest is neither empty nor holds a
    // star: "ab*" compares the first two characters, while "a*b*" and "*" are compared as they
    // stand. The option foNoPartialCompare turns this off.
    const bool Partial = !NoPartial && Stars > 0 && !Head.empty() && Head.find('*') == string::npos;
    string L = LQ, R = Quote(Partial ? Head : Const);
    if (Partial) L = "substr(" + L + ", 1, " + std::to_string(Head.size()) + ")";
    if (CI) L = "upper(" + L + ")", R = "upper(" + R + ")";
    // A NULL field would make the comparison NULL, and NOT NULL is still NULL. With coalesce it
    // becomes 0, so that <> is true for a NULL field.
    string Eq = "coalesce(" + L + " = " + R + ", 0)";
    X.Q = Op == "=" ? Eq : "(NOT " + Eq + ")";
    return X;
  }
  // In an ordering comparison a NULL text counts as empty and so comes before any constant. The
  // filter options play no part here: case counts even with foCaseInsensitive, and a star is an
  // ordinary character.
  X.Q = "(coalesce(" + LQ + ", '') " + Op + " " + Quote(Const) + ")";
  return X;
}

TExpr TTorture::NumberCompare(const string& LE, const string& LQ, const string& Op, const TCol& C, const TVal& V) {
  if (V.Null) {
    TExpr X{LE + " " + Op + " NULL", ""};
    // With NULL as the constant, NULL equals NULL: =, >= and <= select the NULL fields, <> the
    // others, and < and > nothing.
    X.Q = Op == "=" || Op == ">=" || Op == "<=" ? "(" + LQ + " IS NULL)"
          : Op == "<>"                          ? "(" + LQ + " IS NOT NULL)"
                                                : "0";
    return X;
  }
  TExpr X{LE + " " + Op + " " + ConstText(C, V), ""};
  // A NULL field fails each comparison with a value except <>, which is the negation of this
  // expression.
  string Eq = "coalesce(" + LQ + " = " + ConstSql(C, V) + ", 0)";
  if (Op == "=")
    X.Q = Eq;
  else if (Op == "<>")
    X.Q = "(NOT " + Eq + ")";
  else
    X.Q = "coalesce(" + LQ + " " + Op + " " + ConstSql(C, V) + ", 0)";
  return X;
}

// Draws one of the forms a text condition can take. Most apply to the sampled value the same
// function that is applied to the field, so the filter selects at least the record the value came
// from.
TExpr TTorture::TextLeaf(const TCol& C) {
  static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
  const string N = C.Name, Q = "\"" + C.Name + "\"";
  const bool CI = (FilterOptions_ & foCaseInsensitive) != 0;
  TVal V = SampleValue(C);
  string Value = V.Null ? "" : V.S;
  switch (Int(0, 15)) {
    case 0:
    case 1: return TextCompare(N, Q, Pick(kOps), Value);
    case 2: {  // a prefix
      // Takes at least one character when there is one. From an empty value only the star is left,
      // which TextCompare then compares as plain text. One star and two mean the same partial
      // string.
      string P = Value.substr(0, size_t(Int(1, std::max<int64_t>(1, int64_t(Value.size())))));
      return TextCompare(N, Q, Chance(0.8) ? "=" : "<>", P + (Chance(0.8) ? "*" : "**"));
    }
    case 3: {  // LIKE
      string P = Value.substr(0, size_t(Int(0, int64_t(Value.size()))));
      // Wildcards inside the sampled value are replaced, so that the only ones in the pattern are
      // those placed below.
      for (char& Ch : P)
        if (Ch == '%' || Ch == '_') Ch = 'a';
      const bool Not = Chance(0.3);
      string Pattern;
      switch (Int(0, 3)) {
        case 0: Pattern = P + "%"; break;
        case 1: Pattern = "%" + P + "%"; break;
        case 2: Pattern = P.empty() ? "_" : "_" + P.substr(1) + "%"; break;
        default: Pattern = P; break;
      }
      TExpr X{N + (Not ? " NOT LIKE " : " LIKE ") + Quote(Pattern), ""};
      size_t Run = 0;
      while (Run < Pattern.size() && Pattern[Pattern.size() - 1 - Run] == '%') ++Run;
      string Head = Pattern.substr(0, Pattern.size() - Run);
      string Cond;
      if (Run > 0 && !Head.empty() && Head.find_first_of("%_") == string::npos) {
        // A plain prefix: compared as a partial string, case respected as
        // LIKE always does (a case-insensitive filter changes `=` only).
        Cond = "coalesce(substr(" + Q + ", 1, " + std::to_string(Head.size()) + ") = " + Quote(Head) + ", 0)";
      } else {
        Cond = "coalesce(" + Q + " LIKE " + Quote(Pattern) + ", 0)";
      }
      // Cond is 0 or 1, never NULL, so a NULL field meets NOT LIKE.
      X.Q = Not ? "(NOT " + Cond + ")" : Cond;
      return X;
    }
    case 4: {
      string U = Value;
      for (char& Ch : U) Ch = char(std::toupper(static_cast<unsigned char>(Ch)));
      return TextCompare("UPPER(" + N + ")", "upper(" + Q + ")", "=", U);
    }
    case 5: {
      string L = Value;
      for (char& Ch : L) Ch = char(std::tolower(static_cast<unsigned char>(Ch)));
      return TextCompare("LOWER(" + N + ")", "lower(" + Q + ")", Chance(0.5) ? "=" : ">", L);
    }
    case 6: {
      // A nameless integer column: NumberCompare uses it only to write the constant as an integer.
      // Several cases below do the same. The length of a NULL text is NULL, not 0, so such a
      // record meets only <>.
      TCol Len{"", ftInteger};
      TVal K;
      K.Null = false;
      K.I = Int(0, 8);
      return NumberCompare("LENGTH(" + N + ")", "length(" + Q + ")", Pick(kOps), Len, K);
    }
    case 7: {
      int From = int(Int(1, 4)), For = int(Int(0, 4));
      // An empty cut, from a short value or a length of 0, makes an empty constant, which
      // TextCompare handles as NULL.
      string Sub = Value.size() >= size_t(From) ? Value.substr(size_t(From - 1), size_t(For)) : "";
      return TextCompare("SUBSTRING(" + N + " FROM " + std::to_string(From) + " FOR " + std::to_string(For) + ")",
                         "substr(" + Q + ", " + std::to_string(From) + ", " + std::to_string(For) + ")",
                         Chance(0.7) ? "=" : "<", Sub);
    }
    case 8: {
      string Ch(1, "abcAx"[Int(0, 4)]);
      TCol Pos{"", ftInteger};
      TVal K;
      K.Null = false;
      K.I = Int(0, 3);
      // The position is 0 both when the character does not occur and when the text is NULL, hence
      // the coalesce around instr.
      return NumberCompare("POS(" + Quote(Ch) + " IN " + N + ")", "coalesce(instr(" + Q + ", " + Quote(Ch) + "), 0)",
                           Pick(kOps), Pos, K);
    }
    case 9: {
      static const char* const kModes[] = {"LEADING", "TRAILING", "BOTH"};
      static const char* const kSql[] = {"ltrim", "rtrim", "trim"};
      // Indexes both arrays, which must stay parallel. Mode 1 leaves the front alone and mode 0
      // the back: trimming 'a' from "aba" gives "ba", "ab" and "b" for the modes 0, 1 and 2.
      int M = int(Int(0, 2));
      string Ch(1, "aAb"[Int(0, 2)]);
      string Trimmed = Value;
      if (M != 1)
        Trimmed.erase(
            0, Trimmed.find_first_not_of(Ch[0]) == string::npos ? Trimmed.size() : Trimmed.find_first_not_of(Ch[0]));
      if (M != 0)
        while (!Trimmed.empty() && Trimmed.back() == Ch[0]) Trimmed.pop_back();
      return TextCompare("TRIM(" + string(kModes[M]) + " " + Quote(Ch) + " FROM " + N + ")",
                         string(kSql[M]) + "(" + Q + ", " + Quote(Ch) + ")", "=", Trimmed);
    }
    case 10: {
      // Under a case-insensitive filter an equality takes the place of the IN list.
      if (CI) return TextCompare(N, Q, "=", Value);
      // An empty constant would mean NULL, so the list gets a letter instead.
      string A = Value.empty() ? "a" : Value, B = SampleValue(C).S;
      if (B.empty()) B = "b";
      const bool Not = Chance(0.3);
      TExpr X{N + (Not ? " NOT IN (" : " IN (") + Quote(A) + ", " + Quote(B) + ")", ""};
      string Cond = "coalesce(" + Q + " IN (" + Quote(A) + ", " + Quote(B) + "), 0)";
      X.Q = Not ? "(NOT " + Cond + ")" : Cond;
      return X;
    }
    case 11: {  // REPLACE(s WITH r IN v); an empty result is NULL
      string From(1, "abA"[Int(0, 2)]), To = Chance(0.3) ? "" : string(1, "xyz"[Int(0, 2)]);
      string Replaced;
      for (char Ch : Value) Replaced += Ch == From[0] ? To : string(1, Ch);
      return TextCompare("REPLACE(" + Quote(From) + " WITH " + Quote(To) + " IN " + N + ")",
                         "replace(" + Q + ", " + Quote(From) + ", " + Quote(To) + ")",
                         Chance(0.7) ? "=" : ">=", Replaced);
    }
    case 12: {  // OCCURS(s IN v), 0 for NULL
      string Sub = Chance(0.5) ? string(1, "aAb"[Int(0, 2)]) : "ab";
      TCol Count{"", ftInteger};
      TVal K;
      K.Null = false;
      K.I = Int(0, 2);
      // SQLite has no such function, so the oracle removes the text and divides the lost length by
      // its size: "ab" in "abcab" gives (5 - 1) / 2 = 2.
      return NumberCompare("OCCURS(" + Quote(Sub) + " IN " + N + ")",
                           "coalesce((length(" + Q + ") - length(replace(" + Q + ", " + Quote(Sub) + ", ''))) / " +
                               std::to_string(Sub.size()) + ", 0)",
                           Pick(kOps), Count, K);
    }
    case 13: {  // concatenation: a NULL text counts as empty
      string Tail(1, "xyz"[Int(0, 2)]);
      return TextCompare(N + " || " + Quote(Tail), "(coalesce(" + Q + ", '') || " + Quote(Tail) + ")",
                         Chance(0.6) ? "=" : "<", Value + Tail);
    }
    case 14: {  // IFNULL(x THEN a ELSE b)
      TCol I{"", ftInteger};
      TVal K;
      K.Null = false;
      K.I = Int(1, 2);
      return NumberCompare("IFNULL(" + N + " THEN 1 ELSE 2)", "(CASE WHEN " + Q + " IS NULL THEN 1 ELSE 2 END)", "=", I,
                           K);
    }
    default: {
      const bool Not = Chance(0.5);
      // A text test for NULL takes in the empty text too, in line with TextCompare; the number
      // fields in NumberLeaf use a plain IS NULL.
      return {N + (Not ? " IS NOT NULL" : " IS NULL"), "(coalesce(" + Q + ", '') " + (Not ? "<>" : "=") + " '')"};
    }
  }
}

TExpr TTorture::NumberLeaf(const TCol& C) {
  static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
  const string N = C.Name, Q = "\"" + C.Name + "\"";
  TVal V = SampleValue(C);
  // The draws 0 to 6 suit each field that comes here. The draws 7 to 9 leave the switch for the
  // functions of certain fields, and end in a plain comparison when none fits.
  switch (Int(0, 9)) {
    case 0:
    case 1:
    case 2: return NumberCompare(N, Q, Pick(kOps), C, V);
    case 3: {
      TVal None;
      return NumberCompare(N, Q, Pick(kOps), C, None);
    }
    case 4: {
      TVal W = SampleValue(C);
      // The two samples are put in order first, since BETWEEN with the larger bound in front would
      // select nothing.
      bool Swap = KindOf(C.Type) == kReal ? W.F < V.F : W.I < V.I;
      const TVal& Lo = Swap ? W : V;
      const TVal& Hi = Swap ? V : W;
      const bool Not = Chance(0.3);
      TExpr X{N + (Not ? " NOT BETWEEN " : " BETWEEN ") + ConstText(C, Lo) + " AND " + ConstText(C, Hi), ""};
      string Cond =
          "(coalesce(" + Q + " >= " + ConstSql(C, Lo) + ", 0) AND coalesce(" + Q + " <= " + ConstSql(C, Hi) + ", 0))";
      X.Q = Not ? "(NOT " + Cond + ")" : Cond;
      return X;
    }
    case 5: {
      vector<TVal> Items{V, SampleValue(C), SampleValue(C)};
      const bool Not = Chance(0.3);
      string E, Q2;
      for (const TVal& I : Items) {
        E += (E.empty() ? "" : ", ") + ConstText(C, I);
        Q2 += (Q2.empty() ? "" : ", ") + ConstSql(C, I);
      }
      TExpr X{N + (Not ? " NOT IN (" : " IN (") + E + ")", ""};
      string Cond = "coalesce(" + Q + " IN (" + Q2 + "), 0)";
      X.Q = Not ? "(NOT " + Cond + ")" : Cond;
      return X;
    }
    case 6: {
      const bool Not = Chance(0.5);
      return {N + (Not ? " IS NOT NULL" : " IS NULL"), "(" + Q + (Not ? " IS NOT NULL)" : " IS NULL)")};
    }
    default: break;
  }
  // Functions and arithmetic on the integer fields of a small range.
  if (C.Name == "n") {
    TCol I{"", ftInteger};
    TVal K;
    K.Null = false;
    K.I = Int(-50, 50);
    switch (Int(0, 4)) {
      // The constant is made non-negative, since a negative one could never equal an absolute
      // value.
      case 0: K.I = std::abs(K.I); return NumberCompare("ABS(n)", "abs(\"n\")", Pick(kOps), I, K);
      case 1: return NumberCompare("n + 7", "(\"n\" + 7)", Pick(kOps), I, K);
      case 2: return NumberCompare("n * 2 - 1", "(\"n\" * 2 - 1)", Pick(kOps), I, K);
      case 3:
        if (Chance(0.5))
          return TextCompare("CAST(n AS VARCHAR(12))", "CAST(\"n\" AS TEXT)", "=", V.Null ? "" : std::to_string(V.I));
        return NumberCompare("COALESCE(n, 0)", "coalesce(\"n\", 0)", Pick(kOps), I, K);
      default: {
        K.I = Int(0, 1);
        // A NULL n does not meet the condition and so yields 0, which the coalesce in the oracle's
        // CASE reproduces.
        return NumberCompare("IF(n > " + std::to_string(V.I) + " THEN 1 ELSE 0)",
                             "(CASE WHEN coalesce(\"n\" > " + std::to_string(V.I) + ", 0) THEN 1 ELSE 0 END)", "=", I,
                             K);
      }
    }
  }
  if (C.Type == ftFloat && !V.Null) {  // ROUND, halves away from zero
    const int Places = int(Int(0, 1));
    TVal R = V;
    // std::round takes halves away from zero: 2.25 to one place is round(22.5) / 10 = 2.3, and
    // -2.25 gives -2.3.
    R.F = std::round(V.F * (Places ? 10.0 : 1.0)) / (Places ? 10.0 : 1.0);
    return NumberCompare("ROUND(" + N + " TO " + std::to_string(Places) + ")",
                         "round(" + Q + ", " + std::to_string(Places) + ")", Pick(kOps), C, R);
  }
  if (C.Type == ftDate && !V.Null) {
    static const char* const kParts[] = {"YEAR", "MONTH", "DAY"};
    static const char* const kFns[] = {"vyear", "vmonth", "vday"};
    int P = int(Int(0, 2));
    int Y, M, D;
    // Takes the wanted part from the sampled date, so that at least its own record can match.
    // vyear, vmonth and vday decode with the same function.
    DecodeDayNumber(int32_t(V.I), Y, M, D);
    TCol I{"", ftInteger};
    TVal K;
    K.Null = false;
    K.I = P == 0 ? Y : P == 1 ? M : D;
    return NumberCompare("EXTRACT(" + string(kParts[P]) + " FROM " + N + ")", string(kFns[P]) + "(" + Q + ")",
                         Pick(kOps), I, K);
  }
  return NumberCompare(N, Q, Pick(kOps), C, V);
}

TExpr TTorture::Leaf() {
  // Fields of raw bytes are left out of filters. Formatted memos take part, but are tested for
  // NULL alone.
  vector<const TCol*> Usable;
  for (const TCol& C : Cols_)
    if (C.Type != ftBytes && C.Type != ftVarBytes && C.Type != ftBlob && C.Type != ftGraphic) Usable.push_back(&C);
  const TCol& C = *Pick(Usable);
  if (C.Type == ftFmtMemo) {
    const bool Not = Chance(0.5);
    return {C.Name + (Not ? " IS NOT NULL" : " IS NULL"), "(\"" + C.Name + (Not ? "\" IS NOT NULL)" : "\" IS NULL)")};
  }
  if (IsMemo(C.Type)) {
    static const char* const kSearches[] = {"reef",       "reef pilot", "REEF*",   "pilot* coral", "the",
                                            "the reef",   "seabed",     "sea-bed", "dont",         "wreck x1",
                                            "night boat", "",           "of",      "reefs dive*",  "coral*"};
    string S = Pick(kSearches);
    if (Chance(0.25)) {
      TCol Count{"", ftInteger};
      TVal K;
      K.Null = false;
      K.I = Int(0, 3);
      static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
      return NumberCompare("TEXTOCCURS(" + Quote(S) + " IN " + C.Name + ")",
                           "textoccurs(" + Quote(S) + ", \"" + C.Name + "\")", Pick(kOps), Count, K);
    }
    const bool Not = Chance(0.2);
    string E = string(Not ? "NOT " : "") + "TEXTSEARCH(" + Quote(S) + " IN " + C.Name + ")";
    // Tells the function whether a text index exists. The expected answer is the same either way,
    // so a search through the index and one without it are held to one rule.
    string Q = "textsearch(" + Quote(S) + ", \"" + C.Name + "\", " + (TextIndexed(C.Name) ? "1" : "0") + ")";
    return {E, Not ? "(NOT " + Q + ")" : Q};
  }
  if (IsTextField(C.Type)) return TextLeaf(C);
  if (C.Type == ftBoolean) {
    TVal V;
    V.Null = Chance(0.1);
    V.I = Int(0, 1);
    return NumberCompare(C.Name, "\"" + C.Name + "\"", Chance(0.7) ? "=" : "<>", C, V);
  }
  return NumberLeaf(C);
}

// Combines conditions, building both texts with the same shape and full parentheses, so that
// precedence cannot differ. The leaves' SQL gives 0 or 1 and never NULL; otherwise NOT would lose
// records on the oracle's side only.
TExpr TTorture::GenFilter(int Depth) {
  if (Depth <= 0 || Chance(0.45)) return Leaf();
  switch (Int(0, 2)) {
    case 0: {
      TExpr A = GenFilter(Depth - 1), B = GenFilter(Depth - 1);
      return {"(" + A.E + ") AND (" + B.E + ")", "(" + A.Q + " AND " + B.Q + ")"};
    }
    case 1: {
      TExpr A = GenFilter(Depth - 1), B = GenFilter(Depth - 1);
      return {"(" + A.E + ") OR (" + B.E + ")", "(" + A.Q + " OR " + B.Q + ")"};
    }
    default: {
      TExpr A = GenFilter(Depth - 1);
      return {"NOT (" + A.E + ")", "(NOT " + A.Q + ")"};
    }
  }
}

string TTorture::OrderBy(const TIdx* I, bool Backward) {
  // Keys: NULL first, strings byte by byte (upper-cased in a case-insensitive
  // index), ties by row id; a descending index reverses the whole order.
  const bool Desc = (I && I->Desc) != Backward;
  // Desc is true when exactly one of the two holds, so walking a descending index backward gives
  // ascending order. The direction goes on each term, the id included.
  const string Dir = Desc ? " DESC" : "";
  string O;
  if (I && !I->Name.empty()) {
    for (const string& F : I->Fields) {
      const TCol* C = Col(F);
      string Q = "\"" + F + "\"";
      if (C && IsTextField(C->Type) && I->CI) Q = "upper(" + Q + ")";
      // IS NOT NULL is 0 for NULL and 1 for a value, so sorting by it first puts NULL ahead of the
      // values, or behind them when descending.
      O += "(" + Q + " IS NOT NULL)" + Dir + ", " + Q + Dir + ", ";
    }
  }
  return O + "id" + Dir;
}

// Runs a filter on the engine and returns the ids in the order visited. Marks, if given, is filled
// in a forward walk only, parallel to the ids. The index stays selected afterwards, while the
// filter is switched off.
vector<int64_t> TTorture::Walk(const TExpr& F, const TIdx* I, bool Backward, vector<TBookmark>* Marks) {
  T_.SetIndexName(I ? I->Name : "");
  T_.SetFilterOptions(FilterOptions_);
  T_.SetFilter(F.E);
  T_.SetFiltered(!F.E.empty());
  vector<int64_t> Ids;
  if (Backward) {
    for (T_.Last(); !T_.Bof(); T_.Prior()) Ids.push_back(Id());
  } else {
    for (T_.First(); !T_.Eof(); T_.Next()) {
      Ids.push_back(Id());
      if (Marks) Marks->push_back(T_.GetBookmark());
    }
  }
  // Must be read while the filter is still on, since it is held against the number of records the
  // walk visited.
  const int Visible = T_.RecordCount();
  T_.SetFiltered(false);
  T_.SetFilter("");  // a filter text stays parsed while the table is open, and at its next open
  if (Visible != int(Ids.size()))
    throw TMismatch("the view of '" + F.E + "' counts " + std::to_string(Visible) + " records and shows " +
                    std::to_string(Ids.size()));
  return Ids;
}

// The oracle's answer to the same walk. Since OrderBy ends with the id, the order is complete, and
// the two lists can be compared position by position.
vector<int64_t> TTorture::Matching(const TExpr& F, const TIdx* I, bool Backward) {
  return Sql_.Ids("SELECT id FROM t" + (F.Q.empty() ? string() : " WHERE " + F.Q) + " ORDER BY " +
                  OrderBy(I, Backward));
}

string Ids(const vector<int64_t>& V) {
  string S;
  for (size_t K = 0; K < V.size() && K < 12; ++K) S += (K ? "," : "") + std::to_string(V[K]);
  if (V.size() > 12) S += ",...";
  return "[" + S + "] (" + std::to_string(V.size()) + ")";
}

// Compares order as well as content, and reports both lists from the first difference: for 1,2,4
// against 1,2,3,4 that is position 2, with 4 on one side and 3,4 on the other.
void ExpectSame(const vector<int64_t>& Engine, const vector<int64_t>& Oracle, const string& What) {
  if (Engine == Oracle) return;
  size_t K = 0;
  while (K < Engine.size() && K < Oracle.size() && Engine[K] == Oracle[K]) ++K;
  vector<int64_t> E(Engine.begin() + long(K), Engine.end()), O(Oracle.begin() + long(K), Oracle.end());
  throw TMismatch(What + ": from position " + std::to_string(K) + " the engine gives " + Ids(E) + ", the oracle " +
                  Ids(O));
}

// --- steps ---

void TTorture::CheckCount() {
  T_.SetFiltered(false);
  const int64_t E = T_.RecordCount(), Q = Sql_.Count();
  if (E != Q) throw TMismatch("the table counts " + std::to_string(E) + " records, the oracle " + std::to_string(Q));
}

// Walks both sides together by id and compares each field, then has the table's own structure
// verified. This reads the whole table, so Run does it now and then, while CheckCount follows each
// step.
void TTorture::CompareAll() {
  T_.SetIndexName("");
  T_.SetFiltered(false);
  string Q = "SELECT id";
  for (size_t K = 1; K < Cols_.size(); ++K) Q += ", \"" + Cols_[K].Name + "\"";
  sqlite3_stmt* S = Sql_.Prepare(Q + " FROM t ORDER BY id");
  vector<TField*> Fields;
  for (const TCol& C : Cols_) Fields.push_back(FieldOf(C));
  int64_t Rows = 0;
  T_.First();
  for (;; T_.Next()) {
    const bool More = sqlite3_step(S) == SQLITE_ROW;
    // Reached when either side has ended. If both ended together the comparison is complete;
    // otherwise one side holds more records. The statement is finalized first, as it is before
    // each throw in this loop.
    if (!More || T_.Eof()) {
      sqlite3_finalize(S);
      if (More != !T_.Eof()) throw TMismatch("after " + std::to_string(Rows) + " records one side has more");
      break;
    }
    ++Rows;
    const int64_t Rid = sqlite3_column_int64(S, 0), E = Id();
    if (Rid != E) {
      sqlite3_finalize(S);
      throw TMismatch("record " + std::to_string(Rows) + " is id " + std::to_string(E) + ", the oracle's " +
                      std::to_string(Rid));
    }
    for (size_t K = 1; K < Cols_.size(); ++K) {
      // The query selects the id and then the fields in the order of Cols_, so column K belongs to
      // field K.
      TVal Want = Column(S, int(K), KindOf(Cols_[K].Type)), Got = Load(Fields[K], Cols_[K]);
      if (!(Want == Got)) {
        sqlite3_finalize(S);
        throw TMismatch("id " + std::to_string(E) + " field " + Cols_[K].Name + ": engine " + Show(Got) + ", oracle " +
                        Show(Want));
      }
    }
  }
  // The check reads the blob file's bytes itself: what the exclusive cursor
  // still holds in its caches goes to the files first.
  T_.Handle()->Table()->FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
  string Fault = tool::VerifyTable(*T_.Handle());
  if (!Fault.empty()) throw TMismatch("verify: " + Fault);
}

void TTorture::InsertStep(int Count, bool Transaction) {
  // A planned duplicate needs a stored value to repeat, so it is not tried on an empty table.
  const bool Duplicate = Chance(0.04) && Sql_.Count() > 0;
  const bool Rollback = Transaction && !Duplicate && Chance(0.05);
  // The row of the batch that will repeat a unique value. With no duplicate planned it is -1,
  // which no row number equals.
  const int Bad = Duplicate ? int(Int(0, Count - 1)) : -1;
  StepName = "insert " + std::to_string(Count) + (Transaction ? " in a transaction" : "") +
             (Duplicate ? " with a duplicate at " + std::to_string(Bad) : "") + (Rollback ? ", rolled back" : "");
  vector<std::pair<int64_t, vector<TVal>>> Done;
  vector<TField*> Fields;
  for (const TCol& C : Cols_) Fields.push_back(FieldOf(C));
  if (Transaction) Db_.StartTransaction();
  bool Refused = false;
  for (int R = 0; R < Count && !Refused; ++R) {
    vector<TVal> Row;
    for (const TCol& C : Cols_) Row.push_back(Gen(C));
    if (R == Bad)
      for (size_t K = 0; K < Cols_.size(); ++K)
        if (Cols_[K].Unique) Row[K] = SampleValue(Cols_[K], true);  // one a record holds
    T_.Append();
    for (size_t K = 1; K < Cols_.size(); ++K) Store(Fields[K], Cols_[K], Row[K]);
    try {
      T_.Post();
    } catch (const EVDBEngineError& E) {
      T_.Cancel();
      // The one error expected is the duplicate key on the planned row. Any other code, or the
      // same code on another row, goes on to the caller after the transaction is rolled back.
      if (R != Bad || E.Code != kErrDuplicateKey) {
        if (Transaction) Db_.Rollback();
        throw;
      }
      Refused = true;
      break;
    }
    if (R == Bad) {
      if (Transaction) Db_.Rollback();
      throw TMismatch("a duplicate key in the unique index was accepted");
    }
    // The id is read after Post, when the engine has assigned it; the oracle has to store the row
    // under the same one.
    Done.push_back({Id(), std::move(Row)});
  }
  if (Transaction) {
    // In a transaction a refused row takes the whole batch with it, so nothing may reach the
    // oracle. Run gives every batch of more than one row a transaction.
    if (Refused || Rollback) {
      Db_.Rollback();
      Done.clear();
    } else {
      Db_.Commit();
    }
  }
  if (Duplicate && !Refused) throw TMismatch("the duplicate was not refused");
  Sql_.Exec("BEGIN");
  // The highest id may have changed, so SampleValue has to look it up again.
  MaxRid_ = 0;
  for (const auto& [Id, Row] : Done) SqlInsert(Id, Row);
  Sql_.Exec("COMMIT");
}

void TTorture::UpdateStep() {
  TExpr F = GenFilter(1);
  StepName = "update where " + F.E;
  vector<TBookmark> Marks;
  vector<int64_t> Got = Walk(F, nullptr, false, &Marks);
  // The selection is checked before anything is changed: a wrong filter is then reported as such
  // and not as damage done by the update.
  ExpectSame(Got, Matching(F, nullptr, false), "update selection " + F.E);
  // A few fields get new values; the unique field a fresh one.
  vector<size_t> Change;
  // Starts at 1 because the id is the key by which the two sides are matched and must not change.
  for (size_t K = 1; K < Cols_.size(); ++K)
    if (Chance(0.25)) Change.push_back(K);
  if (Change.empty()) Change.push_back(size_t(Int(1, int64_t(Cols_.size()) - 1)));
  const bool Rollback = Chance(0.05);
  vector<std::pair<int64_t, vector<std::pair<size_t, TVal>>>> Done;
  // Large updates are thinned to about 5,000 records, so that a step's cost
  // does not grow with the table.
  vector<size_t> Chosen;
  // With 20,000 selected records each is kept with a chance of 5000 / 20000 = 0.25. The indexes
  // are kept, not the marks, so that Marks and Got still go together.
  for (size_t M = 0; M < Marks.size(); ++M)
    if (Marks.size() <= 5000 || Chance(5000.0 / double(Marks.size()))) Chosen.push_back(M);
  T_.SetIndexName("");
  Db_.StartTransaction();
  try {
    for (size_t M : Chosen) {
      T_.GotoBookmark(Marks[M]);
      // The updates before this one may have moved index entries, so each bookmark is checked to
      // lead to its record still.
      if (Id() != Got[M])
        throw TMismatch("a bookmark led to id " + std::to_string(Id()) + " instead of " + std::to_string(Got[M]));
      T_.Edit();
      vector<std::pair<size_t, TVal>> Changes;
      for (size_t K : Change) {
        TVal V = Gen(Cols_[K]);
        Store(FieldOf(Cols_[K]), Cols_[K], V);
        Changes.push_back({K, V});
      }
      T_.Post();
      // Changes are gathered here and given to the oracle after the commit only, so a rollback or
      // an error leaves it as it was.
      Done.push_back({Got[M], std::move(Changes)});
    }
  } catch (...) {
    // An error may strike between Edit and Post, so the open edit is given up before the
    // transaction is rolled back.
    if (T_.State() == dsEdit) T_.Cancel();
    Db_.Rollback();
    throw;
  }
  StepName += " (" + std::to_string(Chosen.size()) + " records" + (Rollback ? ", rolled back)" : ")");
  if (Rollback) {
    Db_.Rollback();
    // The oracle is left untouched. The count check in Run and the next full comparison then show
    // whether the rollback really restored the table.
    return;
  }
  Db_.Commit();
  Sql_.Exec("BEGIN");
  for (const auto& [Id, Changes] : Done) SqlUpdate(Id, Changes);
  Sql_.Exec("COMMIT");
}

void TTorture::DeleteStep() {
  TExpr F = GenFilter(1);
  StepName = "delete where " + F.E;
  vector<TBookmark> Marks;
  // Works as UpdateStep does: check the selection, thin it, change the engine in a transaction,
  // and bring the oracle up to date after the commit.
  vector<int64_t> Got = Walk(F, nullptr, false, &Marks);
  ExpectSame(Got, Matching(F, nullptr, false), "delete selection " + F.E);
  // Large deletes are thinned to about 2,000 records, so that the table keeps growing.
  vector<size_t> Chosen;
  for (size_t M = 0; M < Marks.size(); ++M)
    if (Marks.size() <= 2000 || Chance(2000.0 / double(Marks.size()))) Chosen.push_back(M);
  const bool Rollback = Chance(0.05);
  T_.SetIndexName("");
  Db_.StartTransaction();
  try {
    for (size_t M : Chosen) {
      T_.GotoBookmark(Marks[M]);
      if (Id() != Got[M])
        throw TMismatch("a bookmark led to id " + std::to_string(Id()) + " instead of " + std::to_string(Got[M]));
      T_.Delete();
    }
  } catch (...) {
    Db_.Rollback();
    throw;
  }
  StepName += " (" + std::to_string(Chosen.size()) + " records" + (Rollback ? ", rolled back)" : ")");
  if (Rollback) {
    Db_.Rollback();
    return;
  }
  Db_.Commit();
  Sql_.Exec("BEGIN");
  // Deletes by id and not by the filter, since thinning may have spared some of the selected
  // records.
  for (size_t M : Chosen) Sql_.Exec("DELETE FROM t WHERE id = " + std::to_string(Got[M]));
  Sql_.Exec("COMMIT");
}

void TTorture::QueryStep() {
  // One query in twenty has no filter, so that Walk goes through the whole table with filtering
  // off.
  TExpr F = Chance(0.05) ? TExpr{} : GenFilter(2);
  const TIdx* I = Chance(0.5) ? &Pick(Idx_) : nullptr;
  const bool Backward = Chance(0.3);
  StepName = string("walk") + (Backward ? " backward" : "") + (I ? " by index '" + I->Name + "'" : "") +
             ((FilterOptions_ & foCaseInsensitive) ? " ci" : "") +
             ((FilterOptions_ & foNoPartialCompare) ? " nopartial" : "") + " where " + F.E;
  ExpectSame(Walk(F, I, Backward, nullptr), Matching(F, I, Backward), "the view of " + F.E);
}

// Value conversion of a restructure, as the oracle computes it. Returns false
// (and a zero value) where the conversion fails.
bool Convert(const TCol& From, const TCol& To, TVal& V) {
  if (V.Null) return true;
  auto Fits = [&](int64_t I) {
    switch (To.Type) {
      case ftSmallint: return I >= INT16_MIN && I <= INT16_MAX;
      case ftWord: return I >= 0 && I <= UINT16_MAX;
      case ftInteger: return I >= INT32_MIN && I <= INT32_MAX;
      default: return true;
    }
  };
  auto Zero = [&] {
    V = TVal();
    V.Null = false;
    // A failed conversion leaves 0 in a number field, but NULL in a text or byte field.
    if (KindOf(To.Type) == kText || KindOf(To.Type) == kBytes) V.Null = true;
    return false;
  };
  if (IsTextField(From.Type) && IsTextField(To.Type)) {
    // Shortening a text is not a failed conversion: the value is cut, trimmed of blanks at the
    // end, made NULL if nothing is left, and not counted as lost.
    if (int(V.S.size()) > To.Size) V.S.resize(size_t(To.Size));
    while (!V.S.empty() && V.S.back() == ' ') V.S.pop_back();
    if (V.S.empty()) V.Null = true;
    return true;
  }
  if (IsIntegerType(From.Type) && IsIntegerType(To.Type)) return Fits(V.I) ? true : Zero();
  if (IsIntegerType(From.Type) && To.Type == ftFloat) {
    V.F = double(V.I);
    V.I = 0;
    return true;
  }
  if (From.Type == ftFloat && IsIntegerType(To.Type)) {
    double T = std::trunc(V.F);
    // The range is tested before the cast, since casting a double outside the range of int64_t is
    // undefined. Written with the negation, the test turns away NaN as well, which fails every
    // comparison.
    if (!(T < 9223372036854775808.0 && T >= -9223372036854775808.0) || !Fits(int64_t(T))) return Zero();
    V.I = int64_t(T);
    V.F = 0;
    return true;
  }
  if (IsIntegerType(From.Type) && IsTextField(To.Type)) {
    // Digits past the field's size are cut off without counting as a loss: 12345 in a field of
    // size 3 becomes "123".
    V.S = std::to_string(V.I).substr(0, size_t(To.Size));
    V.I = 0;
    return true;
  }
  if (IsTextField(From.Type) && IsIntegerType(To.Type)) {
    // The engine's integer reader: blanks around, an optional '+', decimal digits.
    string S = V.S;
    size_t A = S.find_first_not_of(' '), B = S.find_last_not_of(' ');
    S = A == string::npos ? "" : S.substr(A, B - A + 1);
    const char* P = S.data();
    const char* End = P + S.size();
    if (P != End && *P == '+') ++P;
    int64_t I = 0;
    auto [Ptr, Ec] = std::from_chars(P, End, I);
    // from_chars reads a '-' itself but no '+', which is why that was skipped above; the second
    // test refuses "+-5". Ptr must have reached the end, so "12a" fails as well, and so does a
    // text that is empty or all blanks.
    const bool Ok = P != End && !(P != S.data() && *P == '-') && Ec == std::errc() && Ptr == End;
    V.S.clear();
    if (!Ok || !Fits(I)) return Zero();
    V.I = I;
    return true;
  }
  if (From.Type == ftFloat && IsTextField(To.Type)) {
    V.S = FloatToText(V.F).substr(0, size_t(To.Size));
    V.F = 0;
    return true;
  }
  if (From.Type == ftDate && IsTextField(To.Type)) {
    V.S = DateToText(int32_t(V.I)).substr(0, size_t(To.Size));
    V.I = 0;
    return true;
  }
  if (IsBlobField(From.Type) && IsBlobField(To.Type)) return true;
  return Zero();
}

// Draws one change of structure, applies it to the engine by a restructure and to the oracle by
// SQL, and compares the conversion losses. The new structure is prepared in copies; the members
// keep describing the old one until both sides have been changed.
void TTorture::RestructureStep() {
  TDataCursor& C = *T_.Handle();
  // A copy, because the cursor is closed below, before these values are handed back to the
  // restructure.
  const TTableHeader H = C.Table()->DataFile->Header;
  std::map<string, int> Numbers;
  int MaxNumber = 0;
  for (int N = 1; N <= C.FieldCount(); ++N) {
    // Field numbers tie a new definition to the old field that supplies its values. Kept fields
    // pass their old number on, and added ones get numbers above the highest in use.
    Numbers[C.FieldDescriptor(N).FieldName] = C.FieldDescriptor(N).FieldNumber;
    MaxNumber = std::max(MaxNumber, int(C.FieldDescriptor(N).FieldNumber));
  }
  vector<TCol> New = Cols_;
  vector<TIdx> NewIdx = Idx_;
  vector<string> NewText = TextFields_;
  int NewBlock = BlobBlockSize_;
  vector<int> Source(New.size());  // the old field each new field takes its values from (index into Cols), -1 none
  for (size_t K = 0; K < New.size(); ++K) Source[K] = int(K);
  auto Indexed = [&](const string& Name) {
    for (const TIdx& I : NewIdx)
      if (std::find(I.Fields.begin(), I.Fields.end(), Name) != I.Fields.end()) return true;
    return std::find(NewText.begin(), NewText.end(), Name) != NewText.end();
  };
  // Fields that may be dropped or retyped: none that an index uses.
  vector<size_t> Free;
  for (size_t K = 1; K < New.size(); ++K)
    if (!New[K].Unique && !Indexed(New[K].Name)) Free.push_back(K);
  // The draws 7 and 8 both end in the default case, so changes of the text index come twice as
  // often as any other kind.
  switch (Int(0, 8)) {
    case 0: {  // add a field
      static const TFieldType kTypes[] = {ftInteger, ftString, ftMemo, ftLargeint, ftDate,
                                          ftFloat,   ftBlob,   ftBCD,  ftSmallint};
      TCol A{"a" + std::to_string(++AddedFields_), Pick(kTypes), 0};
      if (A.Type == ftString) A.Size = int(Int(1, 30));
      if (A.Type == ftBCD) A.Size = int(Int(0, 4));
      New.push_back(A);
      Source.push_back(-1);
      StepName = "restructure: add " + A.Name;
      break;
    }
    case 1: {  // drop a field
      // Without a candidate another change is drawn from the start. Nothing has been altered up to
      // here, so the new call begins with the same structure; the other cases do likewise.
      if (Free.empty()) return RestructureStep();
      size_t K = Pick(Free);
      StepName = "restructure: drop " + New[K].Name;
      New.erase(New.begin() + long(K));
      Source.erase(Source.begin() + long(K));
      break;
    }
    case 2: {  // retype a field
      vector<size_t> Retypable;
      for (size_t K : Free)
        if (IsIntegerType(New[K].Type) || New[K].Type == ftFloat || IsTextField(New[K].Type) || New[K].Type == ftDate)
          Retypable.push_back(K);
      if (Retypable.empty()) return RestructureStep();
      size_t K = Pick(Retypable);
      TCol& F = New[K];
      const TFieldType Old = F.Type;
      static const TFieldType kFromNumber[] = {ftSmallint, ftInteger, ftLargeint, ftWord, ftFloat, ftString};
      static const TFieldType kFromText[] = {ftInteger, ftLargeint, ftSmallint};
      F.Type = IsTextField(Old) ? Pick(kFromText) : Old == ftDate ? ftString : Pick(kFromNumber);
      // Drawing the type the field already has would change nothing, so a string is taken instead.
      // Text fields draw from number types only and cannot end up here.
      if (F.Type == Old) F.Type = ftString;
      F.Size = F.Type == ftString ? int(Int(1, 25)) : 0;
      StepName = "restructure: retype " + F.Name + " to type " + std::to_string(int(F.Type)) + " size " +
                 std::to_string(F.Size);
      break;
    }
    case 3: {  // resize a string
      vector<size_t> Strings;
      for (size_t K : Free)
        if (New[K].Type == ftString) Strings.push_back(K);
      if (Strings.empty()) return RestructureStep();
      size_t K = Pick(Strings);
      New[K].Size = int(Int(1, 40));
      StepName = "restructure: resize " + New[K].Name + " to " + std::to_string(New[K].Size);
      break;
    }
    case 4: {  // add an index
      vector<string> Candidates;
      for (size_t K = 1; K < New.size(); ++K)
        if (!IsBlobField(New[K].Type) && New[K].Type != ftBytes && New[K].Type != ftVarBytes)
          Candidates.push_back(New[K].Name);
      if (NewIdx.size() >= 12) return RestructureStep();
      TIdx I{"ix" + std::to_string(++AddedIndexes_), {Pick(Candidates)}};
      if (Chance(0.3)) I.Fields.push_back(Pick(Candidates));
      // Both draws may give the same field, in which case the index keeps it once.
      if (I.Fields.size() == 2 && I.Fields[0] == I.Fields[1]) I.Fields.pop_back();
      I.Desc = Chance(0.3);
      I.CI = Chance(0.3);
      I.Compression = uint8_t(Int(0, 3));
      StepName =
          "restructure: add index " + I.Name + " on " + I.Fields[0] + (I.Fields.size() > 1 ? ";" + I.Fields[1] : "");
      NewIdx.push_back(I);
      break;
    }
    case 5: {  // drop an index
      vector<size_t> Secondary;
      // The primary index, at position 0, and the unique index are not offered: dropping them
      // would end the tests of ids and duplicates.
      for (size_t K = 1; K < NewIdx.size(); ++K)
        if (!NewIdx[K].Unique) Secondary.push_back(K);
      if (Secondary.empty()) return RestructureStep();
      size_t K = Pick(Secondary);
      StepName = "restructure: drop index " + NewIdx[K].Name;
      NewIdx.erase(NewIdx.begin() + long(K));
      break;
    }
    case 6: {  // blob block size
      static const int kSizes[] = {64, 128, 512, 1024, 4096};
      NewBlock = Pick(kSizes);
      // A blob file holds at most 4,000,000,000 bytes; past that the copy
      // leaves records out and inserts fail (9479), as they should. Large
      // blocks for many small values would cross it, so the size is one the
      // values fit in, also once the table has grown to its target.
      auto Bytes = [&](int Block) {
        double Blocks = 0;
        const string D = std::to_string(Block - 18);  // the data bytes of a block
        for (const TCol& F : New)
          if (IsBlobField(F.Type))
            Blocks += double(Sql_.Ids("SELECT coalesce(sum((length(\"" + F.Name + "\") + " + D + " - 1) / " + D +
                                      "), 0) FROM t")[0]);
        const double Grow = std::max(1.0, double(Opt_.Records) / double(std::max<int64_t>(1, Sql_.Count())));
        return 512 + Blocks * Block * Grow;
      };
      // Finds the position of the drawn size, then goes down to smaller ones while the estimate
      // exceeds 3.5e9 bytes. The smallest size is taken without a test.
      size_t K = 0;
      while (kSizes[K] != NewBlock) ++K;
      while (K > 0 && Bytes(kSizes[K]) > 3.5e9) --K;
      NewBlock = kSizes[K];
      StepName = "restructure: blob block size " + std::to_string(NewBlock);
      break;
    }
    default: {  // the text-indexed fields
      vector<string> Memos;
      for (const TCol& F : New)
        if (IsMemo(F.Type)) Memos.push_back(F.Name);
      NewText.clear();
      for (const string& M : Memos)
        if (Chance(0.5)) NewText.push_back(M);
      string L;
      for (const string& M : NewText) L += (L.empty() ? "" : ";") + M;
      StepName = "restructure: text index on '" + L + "'";
      break;
    }
  }
  // Indexes of dropped fields go too (none are chosen, but the structure must say so). The table is opened again in
  // its primary order: the order a walk left may be the index this step drops.
  T_.SetIndexName("");
  T_.Close();
  TRestructureFieldDefs& RF = T_.RestructureFieldDefs();
  RF.Clear();
  T_.RestructureIndexDefs().Clear();
  for (size_t K = 0; K < New.size(); ++K) {
    // A field that kept its place in the structure carries its old number even if its type or size
    // changed; that is what makes the restructure convert its values instead of starting it empty.
    int Number = Source[K] >= 0 ? Numbers[Cols_[size_t(Source[K])].Name] : ++MaxNumber;
    RF.Add(Number, New[K].Name, New[K].Type, uint16_t(New[K].Size), false);
  }
  for (const TIdx& I : NewIdx) {
    string Fields;
    for (const string& F : I.Fields) Fields += (Fields.empty() ? "" : ";") + F;
    TIndexOptions O = (I.Name.empty() ? TIndexOptions(ixPrimary) : 0u) | (I.Unique ? TIndexOptions(ixUnique) : 0u) |
                      (I.Desc ? TIndexOptions(ixDescending) : 0u) | (I.CI ? TIndexOptions(ixCaseInsensitive) : 0u);
    T_.RestructureIndexDefs().Add(I.Name, Fields, O, I.Compression);
  }
  string Text;
  for (const string& M : NewText) Text += (Text.empty() ? "" : ";") + M;
  std::map<string, int> Lost;
  int OtherLosses = 0;
  // Setting Continue lets the restructure run to its end, so that all losses can be counted. Lost
  // records go to OtherLosses, failed values to the count of their field. A field that the new
  // structure no longer has is not counted.
  T_.OnDataLost = [&](TObject*, TDataLossCause Cause, const string& Context, bool& Continue) {
    Continue = true;
    if (Cause == dlKeyViolation || Cause == dlValidityCheckFail || Context.empty())
      ++OtherLosses;
    else if (RF.IndexOf(Context) >= 0)
      ++Lost[Context];
  };
  T_.RestructureTable(H.LocaleLanguage, H.LocaleSort, H.TableVersionMajor, H.TableVersionMinor, false, "",
                      H.Description, uint16_t(NewBlock), -1, Text, nullptr, "", "", true);
  // The handler refers to local variables of this step, so it must be gone before they are.
  T_.OnDataLost = nullptr;
  if (OtherLosses) throw TMismatch(std::to_string(OtherLosses) + " records were left out");

  // The oracle: the same change, row by row.
  std::map<string, int> Want;
  for (size_t K = 0; K < New.size(); ++K) {
    if (Source[K] < 0) {
      Sql_.Exec("ALTER TABLE t ADD COLUMN \"" + New[K].Name + "\"");
      continue;
    }
    const TCol& From = Cols_[size_t(Source[K])];
    // A field with the same type and size keeps its values, so there is nothing to convert.
    if (From.Type == New[K].Type && From.Size == New[K].Size) continue;
    sqlite3_stmt* S = Sql_.Prepare("SELECT id, \"" + From.Name + "\" FROM t");
    // The rows are read in full before the first update, so that no query is open on the table
    // while it is being changed.
    vector<std::pair<int64_t, TVal>> Rows;
    while (sqlite3_step(S) == SQLITE_ROW) Rows.push_back({sqlite3_column_int64(S, 0), Column(S, 1, KindOf(From.Type))});
    sqlite3_finalize(S);
    Sql_.Exec("BEGIN");
    std::swap(Cols_, New);  // SqlUpdate binds by the new structure
    for (auto& [Rid, V] : Rows) {
      // Only failed conversions enter a field in Want. A field without losses is missing there as
      // it is in Lost, so the two maps can be compared as a whole.
      if (!Convert(From, Cols_[K], V)) ++Want[Cols_[K].Name];
      SqlUpdate(Rid, {{K, V}});
    }
    std::swap(Cols_, New);
    Sql_.Exec("COMMIT");
  }
  for (const TCol& C : Cols_) {
    bool Kept = false;
    // Looks for a new field that takes its values from this one. This must happen before Cols_ is
    // replaced, since Source holds positions in the old vector.
    for (size_t K = 0; K < New.size(); ++K)
      if (Source[K] >= 0 && Cols_[size_t(Source[K])].Name == C.Name) Kept = true;
    if (!Kept) Sql_.Exec("ALTER TABLE t DROP COLUMN \"" + C.Name + "\"");
  }
  Cols_ = New;
  Idx_ = NewIdx;
  TextFields_ = NewText;
  BlobBlockSize_ = NewBlock;
  OpenTable();
  // Both directions matter: a loss the engine kept quiet about and a loss it reported without need
  // are mismatches alike.
  if (Want != Lost) {
    string W, L;
    for (const auto& [N, K] : Want) W += " " + N + ":" + std::to_string(K);
    for (const auto& [N, K] : Lost) L += " " + N + ":" + std::to_string(K);
    throw TMismatch("conversion losses reported:" + L + "; expected:" + W);
  }
  const TTableHeader& After = T_.Handle()->Table()->DataFile->Header;
  if (int(After.EffectiveBlobBlockSize()) != NewBlock)
    throw TMismatch("blob block size " + std::to_string(After.EffectiveBlobBlockSize()) + " after the restructure");
}

void TTorture::Run() {
  Create();
  for (StepNo = 1; StepNo <= Opt_.Steps; ++StepNo) {
    const int64_t Count = Sql_.Count();
    FilterOptions_ = (Chance(0.25) ? TFilterOptions(foCaseInsensitive) : 0u) |
                     (Chance(0.15) ? TFilterOptions(foNoPartialCompare) : 0u);
    bool Restructured = false;
    // Grow to the target first, then keep the size steady.
    const double P = std::uniform_real_distribution<double>(0, 1)(Rng_);
    const bool Grow = Count < Opt_.Records;
    const int Remaining = int(std::max<int64_t>(1, Opt_.Records - Count));
    // Below the target 45 percent of the steps insert, 10 update, 5 delete, 35 query and 5
    // restructure. At the target the shares are 12, 18, 12, 53 and 5, so inserts and deletes come
    // equally often.
    if (P < (Grow ? 0.45 : 0.12)) {
      // One insert step in five adds a single row. The others add up to an eighth of the target
      // and one more, but not more than are missing.
      int Batch = Chance(0.2) ? 1 : int(Int(1, std::max(1, std::min(Remaining, Opt_.Records / 8 + 1))));
      InsertStep(Batch, Batch > 1 || Chance(0.5));
    } else if (P < (Grow ? 0.55 : 0.30)) {
      UpdateStep();
    } else if (P < (Grow ? 0.60 : 0.42)) {
      DeleteStep();
    } else if (P < 0.95) {
      QueryStep();
    } else {
      RestructureStep();
      Restructured = true;
    }
    if (Opt_.Verbose) std::cerr << "step " << StepNo << ": " << StepName << " (" << Sql_.Count() << " records)\n";
    CheckCount();
    // A restructure rewrites the table and is compared in full right away. The max keeps a setting
    // of 0 from becoming a division by zero.
    if (Restructured || StepNo % std::max(1, Opt_.VerifyEvery) == 0) CompareAll();
  }
  // Replaces the name of the last step, which would otherwise be blamed for a difference found
  // here.
  StepName = "the final comparison";
  CompareAll();
}

}  // namespace

// Returns an empty string when the run found no difference, otherwise one line with the step and
// the reason. W stands outside the try block so that the handler can still read the step's number
// and name.
string RunTorture(const TTortureOptions& Options) {
  TTorture W(Options);
  try {
    W.Run();
    return "";
  } catch (const std::exception& E) {
    return "step " + std::to_string(W.StepNo) + " (" + W.StepName + "): " + E.what();
  }
}

}  // namespace vdb::torture
