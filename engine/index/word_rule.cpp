// The word rule: splitting texts into words, word comparison, and the
// precompiled search of TEXTSEARCH / TEXTOCCURS.
#include "engine/index/word_rule.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/locale.h"

namespace vdb {

namespace {

enum : std::uint8_t { kSeparator = 0, kInclude = 1, kDropped = 2 };

const char* const kDefaultStopWords[] = {"A",   "AN",   "AND",  "BE",    "FOR",  "HOW", "IN",   "IS",
                                         "IT",  "OF",   "ON",   "OR",    "THAT", "THE", "THIS", "TO",
                                         "WAS", "WHAT", "WHEN", "WHICH", "WHY",  "WILL"};

// Cuts a text at its first zero byte.
std::size_t TextLength(const char* Text, std::size_t Length) {
  if (Text == nullptr) return 0;
  const void* Zero = std::memchr(Text, 0, Length);
  return Zero ? std::size_t(static_cast<const char*>(Zero) - Text) : Length;
}

// Language 0 folds case by the US English map and compares bytes.
bool IsPlainLocale(std::uint32_t LocaleId) { return platform::LanguageOf(LocaleId) == 0; }

std::uint64_t NextSerial() {
  static std::atomic<std::uint64_t> Counter{0};
  return ++Counter;
}

}  // namespace

void TCharSet::AddRange(std::uint8_t First, std::uint8_t Last) {
  for (unsigned C = First; C <= Last; ++C) Add(std::uint8_t(C));
}

bool TCharSet::IsEmpty() const {
  for (std::uint8_t B : Bytes)
    if (B != 0) return false;
  return true;
}

bool TCharSet::operator==(const TCharSet& Other) const { return std::memcmp(Bytes, Other.Bytes, sizeof Bytes) == 0; }

TCharSet DefaultSpaceChars() {
  TCharSet S;
  S.AddRange(1, 32);
  S.AddRange(42, 47);
  S.AddRange(58, 62);
  S.Add(92);
  S.Add(96);
  return S;
}

TCharSet DefaultIncludeChars() {
  TCharSet S;
  S.AddRange(48, 57);
  S.AddRange(65, 90);
  S.Add(95);
  S.AddRange(97, 122);
  S.AddRange(128, 254);
  return S;
}

const std::vector<std::string>& DefaultStopWords() {
  static const std::vector<std::string> Words(std::begin(kDefaultStopWords), std::end(kDefaultStopWords));
  return Words;
}

// ---------------------------------------------------------------------------
// TWordRule

TWordRule::TWordRule() : TWordRule(0, DefaultSpaceChars(), DefaultIncludeChars(), DefaultStopWords()) {}

TWordRule::TWordRule(std::uint32_t LocaleId, const TCharSet& SpaceChars, const TCharSet& IncludeChars,
                     std::vector<std::string> StopWords)
    : LocaleId_(LocaleId), SpaceChars_(SpaceChars), IncludeChars_(IncludeChars), StopWords_(std::move(StopWords)) {
  Prepare();
}

TWordRule::~TWordRule() = default;
TWordRule::TWordRule(const TWordRule& Other) { *this = Other; }

TWordRule& TWordRule::operator=(const TWordRule& Other) {
  if (this == &Other) return *this;
  LocaleId_ = Other.LocaleId_;
  SpaceChars_ = Other.SpaceChars_;
  IncludeChars_ = Other.IncludeChars_;
  StopWords_ = Other.StopWords_;
  StopKeys_ = Other.StopKeys_;
  std::memcpy(Class_, Other.Class_, sizeof Class_);
  Plain_ = Other.Plain_;
  std::memcpy(Fold_, Other.Fold_, sizeof Fold_);
  Serial_ = NextSerial();
  return *this;
}

void TWordRule::Prepare() {
  Serial_ = NextSerial();
  Plain_ = IsPlainLocale(LocaleId_);
  std::memcpy(Fold_, platform::UpperTable1252(), sizeof Fold_);
  for (int W = 0; W < 2; ++W) {
    for (int C = 0; C < 256; ++C) {
      std::uint8_t K;
      if (W == 1 && C == '*')
        K = kInclude;
      else if (SpaceChars_.Contains(std::uint8_t(C)))
        K = kSeparator;
      else if (IncludeChars_.Contains(std::uint8_t(C)))
        K = kInclude;
      else
        K = kDropped;
      Class_[W][C] = K;
    }
  }
  // Stop words: sorted by the locale comparison, one entry per distinct word.
  std::stable_sort(StopWords_.begin(), StopWords_.end(),
                   [this](const std::string& A, const std::string& B) { return CompareWords(A, B) < 0; });
  StopWords_.erase(std::unique(StopWords_.begin(), StopWords_.end(),
                               [this](const std::string& A, const std::string& B) { return CompareWords(A, B) == 0; }),
                   StopWords_.end());
  StopKeys_.clear();
  StopKeys_.reserve(StopWords_.size());
  for (const std::string& W : StopWords_) {
    std::string Key;
    FoldKey(W, Key);
    StopKeys_.push_back(std::move(Key));
  }
}

void TWordRule::FoldKey(std::string_view Word, std::string& Key) const {
  Key.assign(Word.data(), Word.size());
  if (IsPlainLocale(LocaleId_)) {
    const std::uint8_t* Upper = platform::UpperTable1252();
    for (char& C : Key) C = char(Upper[std::uint8_t(C)]);
  } else if (!Key.empty()) {
    platform::MapUpper(LocaleId_, Key.data(), Key.size());
  }
}

int TWordRule::CompareWords(std::string_view A, std::string_view B) const {
  if (!IsPlainLocale(LocaleId_)) return platform::CompareStrings(LocaleId_, platform::kCompareIgnoreCase, A, B);
  const std::uint8_t* Upper = platform::UpperTable1252();
  const std::size_t N = std::min(A.size(), B.size());
  for (std::size_t I = 0; I < N; ++I) {
    std::uint8_t X = Upper[std::uint8_t(A[I])], Y = Upper[std::uint8_t(B[I])];
    if (X != Y) return X < Y ? -1 : 1;
  }
  return A.size() == B.size() ? 0 : A.size() < B.size() ? -1 : 1;
}

bool TWordRule::HasPrefix(std::string_view Word, std::string_view Prefix) const {
  if (Prefix.empty() || Word.size() < Prefix.size()) return false;
  return CompareWords(Word.substr(0, Prefix.size()), Prefix) == 0;
}

bool TWordRule::IsStopWord(std::string_view Word) const {
  if (StopWords_.empty()) return false;
  if (IsPlainLocale(LocaleId_)) {
    std::string Key;
    FoldKey(Word, Key);
    return std::binary_search(StopKeys_.begin(), StopKeys_.end(), Key);
  }
  auto It = std::lower_bound(StopWords_.begin(), StopWords_.end(), Word,
                             [this](const std::string& A, std::string_view B) { return CompareWords(A, B) < 0; });
  return It != StopWords_.end() && CompareWords(*It, Word) == 0;
}

bool TWordRule::IsFoldedStopWord(std::string_view Folded) const {
  auto It = std::lower_bound(StopKeys_.begin(), StopKeys_.end(), Folded,
                             [](const std::string& A, std::string_view B) { return std::string_view(A) < B; });
  return It != StopKeys_.end() && std::string_view(*It) == Folded;
}

void TWordRule::SplitWords(const char* Text, std::size_t Length, bool Wildcards, TWordList& Words) const {
  Words.clear();
  if (Text == nullptr) return;
  const std::uint8_t* Class = Class_[Wildcards ? 1 : 0];
  // Raw words in text order, each with its fold key.
  struct TRaw {
    std::string Key;
    std::size_t Start;
    std::uint8_t Len;
  };
  std::vector<TRaw> Raw;
  const bool Plain = IsPlainLocale(LocaleId_);
  std::string Collected;  // the words' characters, back to back
  char Word[kMaxTextWordLength];
  std::size_t Len = 0;
  auto Flush = [&] {
    if (Len == 0) return;
    TRaw R;
    R.Start = Collected.size();
    R.Len = std::uint8_t(Len);
    Collected.append(Word, Len);
    if (Plain) FoldKey(std::string_view(Word, Len), R.Key);
    Raw.push_back(std::move(R));
    Len = 0;
  };
  for (std::size_t I = 0; I < Length; ++I) {
    std::uint8_t C = std::uint8_t(Text[I]);
    switch (Class[C]) {
      case kSeparator: Flush(); break;
      case kInclude:
        if (Len < kMaxTextWordLength) Word[Len++] = char(C);
        break;
      default: break;
    }
  }
  Flush();
  // Sort by key, keeping text order among equal words so the first spelling
  // met is the one kept.
  std::vector<std::uint32_t> Order(Raw.size());
  std::iota(Order.begin(), Order.end(), 0u);
  auto WordOf = [&](const TRaw& R) { return std::string_view(Collected).substr(R.Start, R.Len); };
  auto Compare = [&](const TRaw& A, const TRaw& B) {
    if (Plain) return A.Key.compare(B.Key);
    return CompareWords(WordOf(A), WordOf(B));
  };
  std::stable_sort(Order.begin(), Order.end(),
                   [&](std::uint32_t A, std::uint32_t B) { return Compare(Raw[A], Raw[B]) < 0; });
  for (std::size_t I = 0; I < Order.size();) {
    const TRaw& First = Raw[Order[I]];
    std::size_t J = I + 1;
    while (J < Order.size() && Compare(Raw[Order[J]], First) == 0) ++J;
    TTextWord Entry;
    Entry.Text.assign(Collected, First.Start, First.Len);
    Entry.Count = std::uint32_t(std::min<std::size_t>(J - I, kMaxTextWordCount));
    Words.push_back(std::move(Entry));
    I = J;
  }
}

// ---------------------------------------------------------------------------
// Shared rules

namespace {

// One rule of SharedWordRule's list: the parameters it was asked with (the stop words as given, before the
// rule sorted them) and the rule while someone holds it.
struct TSharedRule {
  std::uint32_t LocaleId;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
  std::vector<std::string> StopWords;
  std::weak_ptr<const TWordRule> Rule;
};

struct TSharedRules {
  std::mutex Lock;                // guards List; a leaf lock (rules are built outside it)
  std::vector<TSharedRule> List;  // few entries: one per distinct set of parameters in use
};

TSharedRules& SharedRules() {
  static TSharedRules* Rules = new TSharedRules;  // never destroyed: rules may be let go during shutdown
  return *Rules;
}

}  // namespace

std::shared_ptr<const TWordRule> SharedWordRule(std::uint32_t LocaleId, const TCharSet& SpaceChars,
                                                const TCharSet& IncludeChars,
                                                const std::vector<std::string>& StopWords) {
  TSharedRules& Rules = SharedRules();
  auto Same = [&](const TSharedRule& E) {
    return E.LocaleId == LocaleId && E.SpaceChars == SpaceChars && E.IncludeChars == IncludeChars &&
           E.StopWords == StopWords;
  };
  auto Find = [&]() -> std::shared_ptr<const TWordRule> {
    for (const TSharedRule& E : Rules.List)
      if (Same(E))
        if (std::shared_ptr<const TWordRule> Held = E.Rule.lock()) return Held;
    return nullptr;
  };
  {
    std::lock_guard<std::mutex> Guard(Rules.Lock);
    if (std::shared_ptr<const TWordRule> Held = Find()) return Held;
  }
  // Built outside the lock: sorting the stop words of another locale goes through the locale service. Not
  // make_shared: a rule let go frees its memory although the list's weak reference stays until the next add.
  std::shared_ptr<const TWordRule> Made(new TWordRule(LocaleId, SpaceChars, IncludeChars, StopWords));
  std::lock_guard<std::mutex> Guard(Rules.Lock);
  if (std::shared_ptr<const TWordRule> Held = Find()) return Held;  // another thread was quicker
  std::erase_if(Rules.List, [](const TSharedRule& E) { return E.Rule.expired(); });
  Rules.List.push_back(TSharedRule{LocaleId, SpaceChars, IncludeChars, StopWords, Made});
  return Made;
}

// ---------------------------------------------------------------------------
// TTextMatcher

struct TTextMatcher::TTerm : TTextMatcher::TTermFilter {
  std::string Key;   // fold key of the word or of the prefix
  std::string Text;  // the word or prefix as written
  bool Prefix = false;
  std::size_t PrefixLength = 0;  // characters of the prefix (Prefix only)
};

namespace {

// The first of Count byte values in [P, End), or End. SSE2 compares sixteen
// bytes at a time against each value.
const std::uint8_t* FindAnyOf(const std::uint8_t* P, const std::uint8_t* End, const std::uint8_t* Values, int Count) {
#if defined(__SSE2__)
  if (Count >= 1 && Count <= 4) {
    __m128i V[4];
    for (int I = 0; I < 4; ++I) V[I] = _mm_set1_epi8(char(Values[I < Count ? I : 0]));
    while (End - P >= 16) {
      const __m128i Chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
      __m128i Hit = _mm_cmpeq_epi8(Chunk, V[0]);
      if (Count > 1) Hit = _mm_or_si128(Hit, _mm_cmpeq_epi8(Chunk, V[1]));
      if (Count > 2) Hit = _mm_or_si128(Hit, _mm_cmpeq_epi8(Chunk, V[2]));
      if (Count > 3) Hit = _mm_or_si128(Hit, _mm_cmpeq_epi8(Chunk, V[3]));
      const int Mask = _mm_movemask_epi8(Hit);
      if (Mask != 0) return P + __builtin_ctz(unsigned(Mask));
      P += 16;
    }
  }
#endif
  for (; P < End; ++P)
    for (int I = 0; I < Count; ++I)
      if (*P == Values[I]) return P;
  return End;
}

}  // namespace

TTextMatcher::TTextMatcher(const TWordRule& Rule, const char* SearchText, std::size_t Length) : Rule_(&Rule) {
  Rule.SplitWords(SearchText, TextLength(SearchText, Length), true, Search_);
  for (const TTextWord& W : Search_) {
    TTerm T;
    if (W.Text.back() == '*') {
      T.Prefix = true;
      T.Text = W.Text.substr(0, W.Text.size() - 1);
      T.PrefixLength = T.Text.size();
      if (T.Text.empty()) {
        // The empty prefix is compared as a whole word, and no word is empty.
        Never_ = true;
        continue;
      }
    } else {
      if (Rule.IsStopWord(W.Text)) continue;
      T.Text = W.Text;
    }
    Rule.FoldKey(T.Text, T.Key);
    if (IsPlainLocale(Rule.LocaleId())) {
      const std::uint8_t* Upper = platform::UpperTable1252();
      for (int C = 0; C < 256; ++C)
        if (Rule.Class_[0][C] == kInclude && Upper[C] == std::uint8_t(T.Key[0]) && T.FirstCount < 8)
          T.First[T.FirstCount++] = std::uint8_t(C);
      // The two-character filter needs every ASCII letter and digit to be an
      // include byte, at most four first and four second bytes, and a key of
      // two characters or more.
      bool AlnumInclude = true;
      for (int C = 0; C < 128; ++C)
        if (((C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z')) &&
            Rule.Class_[0][C] != kInclude)
          AlnumInclude = false;
      if (AlnumInclude && T.Key.size() >= 2 && T.FirstCount <= 4) {
        int N = 0;
        for (int C = 0; C < 256 && N <= 4; ++C)
          if (Rule.Class_[0][C] == kInclude && Upper[C] == std::uint8_t(T.Key[1])) {
            if (N < 4) T.Second[N] = std::uint8_t(C);
            ++N;
          }
        T.SecondCount = N <= 4 ? N : 0;
      }
    }
    Terms_.push_back(std::move(T));
  }
  Found_.resize(Terms_.size());
}

TTextMatcher::~TTextMatcher() = default;

// The two-character filter over sixteen (SSE2) or thirty-two (AVX2) start
// positions at a time: the byte must fold to the key's first character, and
// the next byte must not be a letter or digit that folds to something other
// than the second character (letters and digits are always include bytes when
// the filter is on; any other byte may be dropped or end the word, so it
// passes to the exact check). Advances P over the positions it has looked at;
// 1 when Check accepted a candidate, else 0.
template <class TCheck>
int ScanTwoCharactersSse2(const TTextMatcher::TTermFilter& T, const std::uint8_t*& P, const std::uint8_t* End,
                          TCheck& Check) {
#if defined(__SSE2__)
  __m128i F[4], S[4];
  for (int I = 0; I < 4; ++I) {
    F[I] = _mm_set1_epi8(char(T.First[I < T.FirstCount ? I : 0]));
    S[I] = _mm_set1_epi8(char(T.Second[I < T.SecondCount ? I : 0]));
  }
  const __m128i Below0 = _mm_set1_epi8('0' - 1), Above9 = _mm_set1_epi8('9' + 1);
  const __m128i BelowA = _mm_set1_epi8('A' - 1), AboveZ = _mm_set1_epi8('Z' + 1);
  const __m128i Belowa = _mm_set1_epi8('a' - 1), Abovez = _mm_set1_epi8('z' + 1);
  for (; End - P >= 17; P += 16) {
    const __m128i C0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
    const __m128i C1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 1));
    __m128i First = _mm_cmpeq_epi8(C0, F[0]);
    for (int I = 1; I < T.FirstCount; ++I) First = _mm_or_si128(First, _mm_cmpeq_epi8(C0, F[I]));
    if (_mm_movemask_epi8(First) == 0) continue;
    __m128i Second = _mm_cmpeq_epi8(C1, S[0]);
    for (int I = 1; I < T.SecondCount; ++I) Second = _mm_or_si128(Second, _mm_cmpeq_epi8(C1, S[I]));
    const __m128i Digit = _mm_and_si128(_mm_cmpgt_epi8(C1, Below0), _mm_cmpgt_epi8(Above9, C1));
    const __m128i Capital = _mm_and_si128(_mm_cmpgt_epi8(C1, BelowA), _mm_cmpgt_epi8(AboveZ, C1));
    const __m128i Small = _mm_and_si128(_mm_cmpgt_epi8(C1, Belowa), _mm_cmpgt_epi8(Abovez, C1));
    const __m128i Other = _mm_andnot_si128(Second, _mm_or_si128(Digit, _mm_or_si128(Capital, Small)));
    unsigned Mask = unsigned(_mm_movemask_epi8(_mm_andnot_si128(Other, First)));
    while (Mask != 0) {
      if (Check(P + __builtin_ctz(Mask))) return 1;
      Mask &= Mask - 1;
    }
  }
#endif
  return 0;
}

#if defined(__x86_64__)
template <class TCheck>
__attribute__((target("avx2"))) int ScanTwoCharactersAvx2(const TTextMatcher::TTermFilter& T, const std::uint8_t*& P,
                                                          const std::uint8_t* End, TCheck& Check) {
  __m256i F[4], S[4];
  for (int I = 0; I < 4; ++I) {
    F[I] = _mm256_set1_epi8(char(T.First[I < T.FirstCount ? I : 0]));
    S[I] = _mm256_set1_epi8(char(T.Second[I < T.SecondCount ? I : 0]));
  }
  const __m256i Below0 = _mm256_set1_epi8('0' - 1), Above9 = _mm256_set1_epi8('9' + 1);
  const __m256i BelowA = _mm256_set1_epi8('A' - 1), AboveZ = _mm256_set1_epi8('Z' + 1);
  const __m256i Belowa = _mm256_set1_epi8('a' - 1), Abovez = _mm256_set1_epi8('z' + 1);
  for (; End - P >= 33; P += 32) {
    const __m256i C0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P));
    const __m256i C1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + 1));
    __m256i First = _mm256_cmpeq_epi8(C0, F[0]);
    for (int I = 1; I < T.FirstCount; ++I) First = _mm256_or_si256(First, _mm256_cmpeq_epi8(C0, F[I]));
    if (_mm256_movemask_epi8(First) == 0) continue;
    __m256i Second = _mm256_cmpeq_epi8(C1, S[0]);
    for (int I = 1; I < T.SecondCount; ++I) Second = _mm256_or_si256(Second, _mm256_cmpeq_epi8(C1, S[I]));
    const __m256i Digit = _mm256_and_si256(_mm256_cmpgt_epi8(C1, Below0), _mm256_cmpgt_epi8(Above9, C1));
    const __m256i Capital = _mm256_and_si256(_mm256_cmpgt_epi8(C1, BelowA), _mm256_cmpgt_epi8(AboveZ, C1));
    const __m256i Small = _mm256_and_si256(_mm256_cmpgt_epi8(C1, Belowa), _mm256_cmpgt_epi8(Abovez, C1));
    const __m256i Other = _mm256_andnot_si256(Second, _mm256_or_si256(Digit, _mm256_or_si256(Capital, Small)));
    unsigned Mask = unsigned(_mm256_movemask_epi8(_mm256_andnot_si256(Other, First)));
    while (Mask != 0) {
      if (Check(P + __builtin_ctz(Mask))) return 1;
      Mask &= Mask - 1;
    }
  }
  return ScanTwoCharactersSse2(T, P, End, Check);
}

bool Avx2Supported() {
  static const bool Supported = __builtin_cpu_supports("avx2");
  return Supported;
}
#else
template <class TCheck>
int ScanTwoCharactersAvx2(const TTextMatcher::TTermFilter& T, const std::uint8_t*& P, const std::uint8_t* End,
                          TCheck& Check) {
  return ScanTwoCharactersSse2(T, P, End, Check);
}
bool Avx2Supported() { return false; }
#endif

bool TTextMatcher::FindTerm(const TTerm& Term, const char* Text, std::size_t Length) const {
  const std::uint8_t* Class = Rule_->Class_[0];
  const std::uint8_t* Upper = platform::UpperTable1252();
  const std::uint8_t* Begin = reinterpret_cast<const std::uint8_t*>(Text);
  const std::uint8_t* End = Begin + Length;
  const std::uint8_t* Key = reinterpret_cast<const std::uint8_t*>(Term.Key.data());
  const std::size_t KeyLength = Term.Key.size();
  // True when a word starts at P (the last byte before it that is not
  // dropped is a separator, or there is none) and its characters (dropped
  // bytes skipped, cut at the word length limit) are the key, or begin with
  // it for a prefix.
  auto WordAt = [&](const std::uint8_t* P) {
    const std::uint8_t* Q = P;
    while (Q > Begin && Class[Q[-1]] == kDropped) --Q;
    if (Q > Begin && Class[Q[-1]] != kSeparator) return false;
    std::size_t K = 0;
    for (const std::uint8_t* R = P; R < End; ++R) {
      const std::uint8_t C = *R;
      const std::uint8_t Kind = Class[C];
      if (Kind == kSeparator) break;
      if (Kind == kDropped) continue;
      if (K == kMaxTextWordLength) continue;  // beyond the cut
      if (Term.Prefix && K == KeyLength) break;
      if (K == KeyLength || Upper[C] != Key[K]) return false;
      ++K;
    }
    return K == KeyLength;
  };
  const std::uint8_t* P = Begin;
  if (Term.SecondCount > 0) {
    const int Hit =
        Avx2Supported() ? ScanTwoCharactersAvx2(Term, P, End, WordAt) : ScanTwoCharactersSse2(Term, P, End, WordAt);
    if (Hit > 0) return true;
  }
  for (P = FindAnyOf(P, End, Term.First, Term.FirstCount); P < End;
       P = FindAnyOf(P + 1, End, Term.First, Term.FirstCount))
    if (WordAt(P)) return true;
  return false;
}

bool TTextMatcher::Matches(const char* Text, std::size_t Length) const {
  if (Never_) return false;
  if (Terms_.empty()) return true;
  Length = TextLength(Text, Length);
  if (IsPlainLocale(Rule_->LocaleId())) {
    // Every term must occur: look for each in turn, the first missing one
    // ends the search.
    for (const TTerm& Term : Terms_)
      if (!FindTerm(Term, Text, Length)) return false;
    return true;
  }
  // Other locales compare by collation: split the text word by word and
  // compare each word (as written) with the terms still missing.
  const std::uint8_t* Class = Rule_->Class_[0];
  const std::size_t TermCount = Terms_.size();
  std::fill(Found_.begin(), Found_.end(), 0);
  std::size_t Missing = TermCount;
  char Word[kMaxTextWordLength];
  std::size_t Len = 0;
  auto Check = [&]() -> bool {  // true when the last missing term was found
    for (std::size_t T = 0; T < TermCount; ++T) {
      if (Found_[T]) continue;
      const TTerm& Term = Terms_[T];
      std::string_view W(Word, Len);
      if (Term.Prefix) {
        if (Len < Term.PrefixLength) continue;
        W = W.substr(0, Term.PrefixLength);
      }
      if (Rule_->CompareWords(W, Term.Text) != 0) continue;
      Found_[T] = 1;
      if (--Missing == 0) return true;
    }
    return false;
  };
  const std::uint8_t* P = reinterpret_cast<const std::uint8_t*>(Text);
  const std::uint8_t* End = P + Length;
  for (; P < End; ++P) {
    const std::uint8_t K = Class[*P];
    if (K == kInclude) {
      if (Len < kMaxTextWordLength) Word[Len++] = char(*P);
    } else if (K == kSeparator && Len != 0) {
      if (Check()) return true;
      Len = 0;
    }
  }
  return Len != 0 && Check();
}

std::uint32_t TTextMatcher::Occurrences(const char* Text, std::size_t Length) const {
  if (Terms_.empty()) return 0;
  Rule_->SplitWords(Text, TextLength(Text, Length), false, Scratch_);
  std::uint32_t Sum = 0;
  for (const TTerm& Term : Terms_) {
    for (const TTextWord& W : Scratch_) {
      bool Hit = Term.Prefix ? Rule_->HasPrefix(W.Text, Term.Text) : Rule_->CompareWords(W.Text, Term.Text) == 0;
      if (Hit) Sum += W.Count;
    }
  }
  return Sum;
}

}  // namespace vdb
