// Locale case tables and comparison: the 1252 tables, and ICU for the rest.
//
// ICU is loaded with dlopen the first time a locale other than language 0
// needs it, not when the program starts: its libraries and data cost more
// than a small command's whole run, and most tables never use them. The
// headers give the types and the versioned entry names (ucol_open is
// ucol_open_72 for ICU 72), the library named by the same version.
#include "platform/locale.h"

#include <dlfcn.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uvernum.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

namespace {

#define VDB_ICU_NAME_(name) #name
// Two levels are needed: the outer macro lets ICU's renaming headers expand the argument first, so
// ucnv_open becomes its versioned name before # turns it into text. With one level dlsym would be
// asked for the plain name.
#define VDB_ICU_NAME(name) VDB_ICU_NAME_(name)

// The ICU functions this layer calls, resolved once.
struct IcuApi {
  // decltype does not evaluate its operand, so the signatures come from the headers without the
  // program having to link against ICU.
  decltype(&::ucnv_open) cnv_open = nullptr;
  decltype(&::ucnv_toUChars) cnv_to_uchars = nullptr;
  decltype(&::ucnv_close) cnv_close = nullptr;
  decltype(&::u_toupper) to_upper = nullptr;
  decltype(&::u_tolower) to_lower = nullptr;
  decltype(&::ucol_open) col_open = nullptr;
  decltype(&::ucol_setStrength) col_set_strength = nullptr;
  decltype(&::ucol_setAttribute) col_set_attribute = nullptr;
  decltype(&::ucol_close) col_close = nullptr;
  decltype(&::ucol_strcoll) col_strcoll = nullptr;
  bool loaded = false;
};

template <typename F>
bool Resolve(void* library, const char* name, F& function) {
  // A library that failed to open arrives as null and is reported like a missing symbol, so
  // LoadIcu needs no separate check of dlopen.
  function = library ? reinterpret_cast<F>(::dlsym(library, name)) : nullptr;
  return function != nullptr;
}

IcuApi LoadIcu() {
  IcuApi api;
  // Kept loaded for the life of the process.
  void* uc = ::dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
  void* i18n = ::dlopen("libicui18n.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
  // The chain stops at the first symbol not found and leaves the later pointers null, so callers
  // must test loaded before they use any of them.
  api.loaded =
      Resolve(uc, VDB_ICU_NAME(ucnv_open), api.cnv_open) &&
      Resolve(uc, VDB_ICU_NAME(ucnv_toUChars), api.cnv_to_uchars) &&
      Resolve(uc, VDB_ICU_NAME(ucnv_close), api.cnv_close) && Resolve(uc, VDB_ICU_NAME(u_toupper), api.to_upper) &&
      Resolve(uc, VDB_ICU_NAME(u_tolower), api.to_lower) && Resolve(i18n, VDB_ICU_NAME(ucol_open), api.col_open) &&
      Resolve(i18n, VDB_ICU_NAME(ucol_setStrength), api.col_set_strength) &&
      Resolve(i18n, VDB_ICU_NAME(ucol_setAttribute), api.col_set_attribute) &&
      Resolve(i18n, VDB_ICU_NAME(ucol_close), api.col_close) &&
      Resolve(i18n, VDB_ICU_NAME(ucol_strcoll), api.col_strcoll);
  return api;
}

const IcuApi& Icu() {
  // Initialised once even when several threads arrive together. A failed load is kept as well and
  // not tried again.
  static const IcuApi api = LoadIcu();
  return api;
}

struct CaseTables {
  uint8_t upper[256];
  uint8_t lower[256];
};

// Code page 1252: a-z, the accented letters 0xE0-0xFE (but 0xF7) and the pairs
// 0x9A/0x8A, 0x9C/0x8C, 0x9E/0x8E, 0xFF/0x9F map to upper case; the reverse to
// lower case. 0xDF and 0xB5 have no single-byte counterpart and stay.
CaseTables Make1252() {
  CaseTables t;
  // Starting from identity means that each byte not paired below maps to itself in both tables.
  for (int i = 0; i < 256; ++i) t.upper[i] = t.lower[i] = uint8_t(i);
  for (int c = 'a'; c <= 'z'; ++c) {
    t.upper[c] = uint8_t(c - 32);
    t.lower[c - 32] = uint8_t(c);
  }
  for (int c = 0xE0; c <= 0xFE; ++c) {
    // Upper and lower case lie 32 apart here, as 0xE9 and 0xC9 do. 0xF7 and 0xD7 are the division
    // and multiplication signs, not a letter pair, and skipping the one leaves both unchanged.
    if (c == 0xF7) continue;
    t.upper[c] = uint8_t(c - 32);
    t.lower[c - 32] = uint8_t(c);
  }
  const std::pair<uint8_t, uint8_t> pairs[] = {{0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xFF, 0x9F}};
  for (auto [lo, up] : pairs) {
    t.upper[lo] = up;
    t.lower[up] = lo;
  }
  return t;
}

const CaseTables& Tables1252() {
  static const CaseTables tables = Make1252();
  return tables;
}

struct LocaleInfo {
  uint32_t id;
  const char* icu_name;
  const char* code_page;
};

// The locales this layer maps (sort 0 each).
constexpr LocaleInfo kLocales[] = {
    {1033, "en_US", "windows-1252"}, {2057, "en_GB", "windows-1252"}, {1031, "de_DE", "windows-1252"},
    {1036, "fr_FR", "windows-1252"}, {3082, "es_ES", "windows-1252"}, {1040, "it_IT", "windows-1252"},
    {1043, "nl_NL", "windows-1252"}, {1046, "pt_BR", "windows-1252"}, {2070, "pt_PT", "windows-1252"},
    {1030, "da_DK", "windows-1252"}, {1035, "fi_FI", "windows-1252"}, {1044, "nb_NO", "windows-1252"},
    {1053, "sv_SE", "windows-1252"}, {1045, "pl_PL", "windows-1250"}, {1029, "cs_CZ", "windows-1250"},
    {1038, "hu_HU", "windows-1250"}, {1049, "ru_RU", "windows-1251"}, {1032, "el_GR", "windows-1253"},
    {1055, "tr_TR", "windows-1254"},
};

const LocaleInfo* FindLocale(uint32_t locale) {
  for (const LocaleInfo& info : kLocales)
    if (info.id == locale) return &info;
  return nullptr;
}

// The result always refers to an element of kLocales, the first one for an unmapped id;
// ResolvedFor relies on this to turn the reference into an index.
const LocaleInfo& LocaleOrDefault(uint32_t locale) {
  const LocaleInfo* info = FindLocale(locale);
  return info ? *info : kLocales[0];
}

// A single-byte code page decoded once into a table, so that decoding needs no
// (thread-unsafe) converter object; plus its case tables.
struct CodePage {
  std::array<UChar, 256> to_unicode{};
  CaseTables cases{};
};

// Calls through the ICU pointers without testing them, so ICU must be loaded before this runs;
// CasesFor and CompareStrings check that before they get here.
std::unique_ptr<CodePage> BuildCodePage(const char* name) {
  auto cp = std::make_unique<CodePage>();
  UErrorCode status = U_ZERO_ERROR;
  const IcuApi& icu = Icu();
  UConverter* cnv = icu.cnv_open(name, &status);
  for (int b = 0; b < 256; ++b) {
    // U+FFFD marks a byte that has no single-character decoding. If the converter cannot be
    // opened, every byte except 0 keeps this mark.
    UChar u = 0xFFFD;
    if (U_SUCCESS(status)) {
      char in = char(b);
      UChar out[4];
      UErrorCode s = U_ZERO_ERROR;
      int32_t n = icu.cnv_to_uchars(cnv, out, 4, &in, 1, &s);
      if (U_SUCCESS(s) && n == 1) u = out[0];
    }
    cp->to_unicode[size_t(b)] = b == 0 ? 0 : u;
  }
  if (cnv) icu.cnv_close(cnv);
  // Code page 1252 takes the fixed tables, so its case mapping is the same whether or not ICU is
  // in use.
  if (std::strcmp(name, "windows-1252") == 0) {
    cp->cases = Tables1252();
    return cp;
  }
  std::map<UChar, uint8_t> from_unicode;
  // Runs downwards so that the lowest byte is stored last and wins when several bytes decode to
  // the same character.
  for (int b = 255; b >= 0; --b) from_unicode[cp->to_unicode[size_t(b)]] = uint8_t(b);
  for (int b = 0; b < 256; ++b) {
    UChar u = cp->to_unicode[size_t(b)];
    auto up = from_unicode.find(UChar(icu.to_upper(u)));
    auto lo = from_unicode.find(UChar(icu.to_lower(u)));
    // A byte whose counterpart is not in the code page, or that did not decode, maps to itself. In
    // windows-1251, 0xE0 decodes to U+0430, whose upper case U+0410 is found at 0xC0.
    cp->cases.upper[b] = up != from_unicode.end() && u != 0xFFFD ? up->second : uint8_t(b);
    cp->cases.lower[b] = lo != from_unicode.end() && u != 0xFFFD ? lo->second : uint8_t(b);
  }
  return cp;
}

struct Collators {
  UCollator* case_level = nullptr;   // primary strength + case level
  UCollator* ignore_case = nullptr;  // primary strength
};

class Registry {
 public:
  const CodePage& Page(const char* name) {
    std::lock_guard<std::mutex> guard(Mutex_);
    // The map owns each page through a pointer and never drops one, so the returned reference
    // stays valid after the mutex is released, until the registry is destroyed.
    auto& page = Pages_[name];
    if (!page) page = BuildCodePage(name);
    return *page;
  }

  UCollator* Collator(const LocaleInfo& info, bool ignore_case) {
    std::lock_guard<std::mutex> guard(Mutex_);
    Collators& c = Collators_[info.id];
    UCollator*& collator = ignore_case ? c.ignore_case : c.case_level;
    if (!collator) {
      const IcuApi& icu = Icu();
      UErrorCode status = U_ZERO_ERROR;
      collator = icu.col_open(info.icu_name, &status);
      if (U_FAILURE(status)) {
        // ICU calls do nothing while the status holds a failure, so it has to be reset before the
        // second attempt.
        status = U_ZERO_ERROR;
        collator = icu.col_open("", &status);
      }
      // Primary strength looks at base letters only, dropping case and accent differences; the
      // case level brings back case but not accents. Non-ignorable handling makes spaces and
      // punctuation count, so "a b" and "ab" differ.
      icu.col_set_strength(collator, UCOL_PRIMARY);
      icu.col_set_attribute(collator, UCOL_CASE_LEVEL, ignore_case ? UCOL_OFF : UCOL_ON, &status);
      icu.col_set_attribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    }
    return collator;
  }

  ~Registry() {
    for (auto& [id, c] : Collators_) {
      // A collator exists only if ICU was loaded, and the libraries are never closed, so these
      // calls still work at program exit.
      if (c.case_level) Icu().col_close(c.case_level);
      if (c.ignore_case) Icu().col_close(c.ignore_case);
    }
  }

 private:
  std::mutex Mutex_;  // guards Pages_ and Collators_ (the objects are then read-only)
  std::map<std::string, std::unique_ptr<CodePage>> Pages_;
  std::map<uint32_t, Collators> Collators_;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

const CaseTables& CasesFor(uint32_t locale) {
  if (LanguageOf(locale) == 0) return Tables1252();
  const LocaleInfo& info = LocaleOrDefault(locale);
  // The code page is tested first so that case mapping for a 1252 locale such as 1031 never loads
  // ICU; 1045, on windows-1250, does. Without ICU the 1252 tables serve every locale.
  if (std::strcmp(info.code_page, "windows-1252") == 0 || !Icu().loaded) return Tables1252();
  return TheRegistry().Page(info.code_page).cases;
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// A mapped locale's code page and collators, looked up once.
struct Resolved {
  const CodePage* page = nullptr;
  UCollator* case_level = nullptr;
  UCollator* ignore_case = nullptr;
};

constexpr size_t kLocaleCount = sizeof kLocales / sizeof kLocales[0];

// Gives comparisons a path without the registry's mutex: each row of kLocales is filled once, and
// call_once makes the finished entry visible to every later caller. Unmapped ids share the entry
// of row 0. ICU must be loaded.
const Resolved& ResolvedFor(uint32_t locale) {
  static std::once_flag once[kLocaleCount];
  static Resolved resolved[kLocaleCount];  // each written once under its flag
  const LocaleInfo& info = LocaleOrDefault(locale);
  size_t index = size_t(&info - kLocales);
  std::call_once(once[index], [&] {
    Registry& registry = TheRegistry();
    resolved[index].page = &registry.Page(info.code_page);
    resolved[index].case_level = registry.Collator(info, false);
    resolved[index].ignore_case = registry.Collator(info, true);
  });
  return resolved[index];
}

}  // namespace

const uint8_t* UpperTable1252() { return Tables1252().upper; }
const uint8_t* LowerTable1252() { return Tables1252().lower; }

bool IsLocaleInstalled(uint32_t locale) {
  // The table is searched before ICU is touched, so asking about an unmapped locale does not load
  // the libraries.
  return LanguageOf(locale) == 0 || (FindLocale(locale) != nullptr && Icu().loaded);
}

void MapUpper(uint32_t locale, char* text, size_t count) {
  const uint8_t* table = CasesFor(locale).upper;
  // The cast matters where char is signed: byte 0xE9 would otherwise index the table at -23.
  for (size_t i = 0; i < count; ++i) text[i] = char(table[uint8_t(text[i])]);
}

void MapLower(uint32_t locale, char* text, size_t count) {
  const uint8_t* table = CasesFor(locale).lower;
  for (size_t i = 0; i < count; ++i) text[i] = char(table[uint8_t(text[i])]);
}

std::string ToUpper(uint32_t locale, std::string_view text) {
  std::string out(text);
  MapUpper(locale, out.data(), out.size());
  return out;
}

std::string ToLower(uint32_t locale, std::string_view text) {
  std::string out(text);
  MapLower(locale, out.data(), out.size());
  return out;
}

int CompareStrings(uint32_t locale, unsigned flags, std::string_view a, std::string_view b) {
  bool ignore_case = (flags & kCompareIgnoreCase) != 0;
  // Without ICU no other locale is installed; one asked for anyway compares
  // as language 0.
  if (LanguageOf(locale) == 0 || !Icu().loaded) {
    const uint8_t* up = Tables1252().upper;
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
      if (ignore_case) x = up[x], y = up[y];
      if (x != y) return x < y ? -1 : 1;
    }
    // With equal bytes up to the shorter length, the shorter text sorts first: "ab" comes before
    // "abc".
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }
  const Resolved& r = ResolvedFor(locale);
  UCollator* collator = ignore_case ? r.ignore_case : r.case_level;
  // Keys and words are short: decode them on the stack.
  UChar small_a[256], small_b[256];
  std::vector<UChar> big_a, big_b;
  UChar* ua = small_a;
  UChar* ub = small_b;
  // Each byte decodes to exactly one UChar, so the byte count is the needed size: 256 bytes still
  // fit the stack buffer, 257 move to the vector.
  if (a.size() > 256) big_a.resize(a.size()), ua = big_a.data();
  if (b.size() > 256) big_b.resize(b.size()), ub = big_b.data();
  for (size_t i = 0; i < a.size(); ++i) ua[i] = r.page->to_unicode[uint8_t(a[i])];
  for (size_t i = 0; i < b.size(); ++i) ub[i] = r.page->to_unicode[uint8_t(b[i])];
  return Sign(Icu().col_strcoll(collator, ua, int32_t(a.size()), ub, int32_t(b.size())));
}

namespace {

struct CharBounds {
  uint8_t lowest;
  uint8_t highest;
};

// Tries each byte from 1 to 255 as a one-character string under the locale's case-sensitive order;
// byte 0 is left out. Both tests are strict, so among characters that compare equal the smallest
// byte is kept. If ICU is not loaded the order is by byte and the result is 1 and 255.
CharBounds ComputeBounds(uint32_t locale) {
  CharBounds b{1, 1};
  for (int c = 2; c < 256; ++c) {
    std::string x(1, char(c));
    if (CompareStrings(locale, 0, x, std::string(1, char(b.lowest))) < 0) b.lowest = uint8_t(c);
    if (CompareStrings(locale, 0, x, std::string(1, char(b.highest))) > 0) b.highest = uint8_t(c);
  }
  return b;
}

CharBounds BoundsOf(uint32_t locale) {
  // Language 0 compares by byte value, so its bounds are known without a search.
  if (LanguageOf(locale) == 0) return {0, 255};
  static std::mutex mutex;
  static std::map<uint32_t, CharBounds> cache;  // guarded by mutex
  const LocaleInfo& info = LocaleOrDefault(locale);
  {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = cache.find(info.id);
    if (it != cache.end()) return it->second;
  }
  // Computed with the mutex released, so a slow first search does not hold up lookups of other
  // locales. Two threads may both do the work for one locale; they store the same result. The key
  // is the mapped id, so unmapped locales share one entry.
  CharBounds b = ComputeBounds(info.id);
  std::lock_guard<std::mutex> guard(mutex);
  cache[info.id] = b;
  return b;
}

}  // namespace

uint8_t LowestChar(uint32_t locale) { return BoundsOf(locale).lowest; }
uint8_t HighestChar(uint32_t locale) { return BoundsOf(locale).highest; }

}  // namespace platform
