/*
 * Holds the case tables, the comparisons and the padding bytes to expectations worked out here,
 * from single bytes up to eight threads sharing several locales. Language 0 is held to byte order,
 * the other locales to what ICU collation gives. The death test needs a process in which ICU is
 * not loaded yet, so its checks run in a child that reports the verdict through its exit code.
 */
#include "platform/locale.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unicode/uvernum.h>

#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(LocaleTest, Table1252UpperAndLower) {
  const uint8_t* up = UpperTable1252();
  const uint8_t* lo = LowerTable1252();
  for (int c = 0; c < 256; ++c) {
    int expected_up = c, expected_lo = c;
    if (c >= 'a' && c <= 'z') expected_up = c - 32;
    if (c >= 'A' && c <= 'Z') expected_lo = c + 32;
    // The division sign 0xF7 and the multiplication sign 0xD7 sit inside the letter ranges but
    // have no case, so both are left out. A letter moves by 32: 0xE9 becomes 0xC9.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) expected_up = c - 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) expected_lo = c + 32;
    if (c == 0x9A || c == 0x9C || c == 0x9E) expected_up = c - 16;
    if (c == 0x8A || c == 0x8C || c == 0x8E) expected_lo = c + 16;
    if (c == 0xFF) expected_up = 0x9F;
    if (c == 0x9F) expected_lo = 0xFF;
    EXPECT_EQ(up[c], expected_up) << c;
    EXPECT_EQ(lo[c], expected_lo) << c;
  }
  // Sharp s and the micro sign have no capital in code page 1252, so they must map to themselves.
  EXPECT_EQ(up[0xDF], 0xDF);
  EXPECT_EQ(up[0xB5], 0xB5);
}

TEST(LocaleTest, CaseMappingOfLanguageZeroAnd1033) {
  EXPECT_EQ(ToUpper(0, "caf\xe9 \xff"), "CAF\xc9 \x9f");
  // The literal is split after \xdf because a hex escape swallows every hex digit behind it, and
  // the 'e' is one.
  EXPECT_EQ(ToUpper(1033,
                    "stra\xdf"
                    "e"),
            "STRA\xdf"
            "E");
  EXPECT_EQ(ToLower(0, "MIXED\xc0"), "mixed\xe0");
}

TEST(LocaleTest, LanguageZeroComparesBytes) {
  struct Case {
    const char* a;
    const char* b;
    unsigned flags;
    int result;
  } cases[] = {{"a", "B", 0, 1},  // 'a' (0x61) after 'B' (0x42)
               {"a", "B", kCompareIgnoreCase, -1},
               {"abc", "ABC", kCompareIgnoreCase, 0},
               {"ab", "abc", 0, -1},
               {"\xe9", "z", 0, 1}};
  for (const Case& c : cases) EXPECT_EQ(CompareStrings(0, c.flags, c.a, c.b), c.result) << c.a << " " << c.b;
}

TEST(LocaleTest, InstalledLocalesCollateThroughIcu) {
  EXPECT_TRUE(IsLocaleInstalled(0));
  EXPECT_TRUE(IsLocaleInstalled(1033));
  EXPECT_TRUE(IsLocaleInstalled(1031));
  EXPECT_FALSE(IsLocaleInstalled(9999));
  // A known language with an unknown sort is not installed; the id here is 5 * 65536 + 1033 =
  // 328713.
  EXPECT_FALSE(IsLocaleInstalled(MakeLocaleId(1033, 5)));
  // Non-spacing marks ignored, case significant unless ignored.
  EXPECT_EQ(CompareStrings(1033, 0, "a", "B"), -1);
  EXPECT_EQ(CompareStrings(1033, 0, "caf\xe9", "cafe"), 0);
  EXPECT_NE(CompareStrings(1033, 0, "abc", "ABC"), 0);
  EXPECT_EQ(CompareStrings(1033, kCompareIgnoreCase, "abc", "ABC"), 0);
  EXPECT_EQ(CompareStrings(1033, kCompareIgnoreCase, "\xe9t\xe9", "ETE"), 0);
  // Code page 1251: Cyrillic a (0xE0) and A (0xC0) differ only by case.
  EXPECT_EQ(CompareStrings(1049, kCompareIgnoreCase, "\xe0", "\xc0"), 0);
  EXPECT_EQ(ToUpper(1049, "\xe0"), "\xc0");
}

TEST(LocaleTest, LowestAndHighestCharBoundEveryByte) {
  EXPECT_EQ(LowestChar(0), 0);
  EXPECT_EQ(HighestChar(0), 255);
  for (uint32_t locale : {1033u, 1049u}) {
    std::string low(1, char(LowestChar(locale))), high(1, char(HighestChar(locale)));
    for (int c = 1; c < 256; ++c) {
      std::string x(1, char(c));
      EXPECT_LE(CompareStrings(locale, 0, low, x), 0) << locale << " " << c;
      EXPECT_GE(CompareStrings(locale, 0, high, x), 0) << locale << " " << c;
    }
    // Padding a word with the highest byte keeps it after every longer word.
    EXPECT_GT(CompareStrings(locale, 0, "abc" + std::string(4, high[0]), "abczzzz"), 0);
  }
}

TEST(LocaleTest, FirstUsesFromManyThreadsAgree) {
  // Several locales come into use at once on several threads.
  const uint32_t locales[] = {1031, 1036, 1045, 1032, 1055, 2057};
  std::vector<std::thread> threads;
  // One counter for each thread, written by that thread alone and read after the joins, so the
  // counting needs no lock.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Thread t starts at entry t % 6, so different locales see their first use at the same
        // time, and threads 0 and 6 start on the same one.
        uint32_t locale = locales[size_t(i + t) % 6];
        if (CompareStrings(locale, kCompareIgnoreCase, "abc", "ABC") != 0) ++wrong[size_t(t)];
        if (CompareStrings(locale, 0, "a", "b") != -1) ++wrong[size_t(t)];
        if (ToUpper(locale, "a") != "A") ++wrong[size_t(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

bool IcuLoaded() {
  // RTLD_NOLOAD yields a handle only when the library is already in the process, so the probe
  // cannot load ICU itself. A handle it does get adds a reference, which dlclose gives back.
  void* library = ::dlopen("libicui18n.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_NOLOAD);
  if (library) ::dlclose(library);
  return library != nullptr;
}

// In a fresh process (the death test re-runs the binary): language 0 never
// loads ICU, the first comparison under another locale does.
TEST(LocaleDeathTest, IcuIsLoadedOnlyWhenALocaleNeedsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool before = IcuLoaded();
        CompareStrings(0, kCompareIgnoreCase, "abc", "ABD");
        bool language_zero = IcuLoaded();
        bool installed = IsLocaleInstalled(kLocaleUsEnglish);
        int order = CompareStrings(kLocaleUsEnglish, 0, "a", "B");
        std::exit(!before && !language_zero && installed && order < 0 && IcuLoaded() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
