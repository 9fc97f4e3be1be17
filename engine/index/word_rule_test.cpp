/*
 * Pins how text is cut into words, counted and matched against search strings, both for locale 0
 * and for a locale that compares by collation. Bytes pass through the rule's space and include
 * sets to become words, and stop words and trailing wildcards then decide a match and its count.
 * The table tests fix single cases by hand, while two randomized tests compare TTextMatcher with
 * slow reference models written here. Those models borrow folding or comparison from the rule
 * under test, so they check splitting and searching but not the folding itself.
 */
#include "engine/index/word_rule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

namespace vdb {
namespace {

// Keeps the order of the rule's word list, so the expected lists in the tests fix the order of
// words as well as their counts.
std::vector<std::pair<std::string, std::uint32_t>> Split(const TWordRule& Rule, std::string_view Text,
                                                         bool Wildcards = false) {
  TWordList Words;
  Rule.SplitWords(Text.data(), Text.size(), Wildcards, Words);
  std::vector<std::pair<std::string, std::uint32_t>> Out;
  for (auto& W : Words) Out.emplace_back(W.Text, W.Count);
  return Out;
}

using WordCounts = std::vector<std::pair<std::string, std::uint32_t>>;

TEST(WordRule, DefaultSets) {
  TCharSet Space = DefaultSpaceChars(), Include = DefaultIncludeChars();
  // The list type is spelled out because a braced mix of int and char has no single type to
  // deduce.
  for (int C : std::initializer_list<int>{1, 9, 32, '*', '+', ',', '-', '.', '/', ':', ';', '<', '=', '>', '\\', '`'})
    EXPECT_TRUE(Space.Contains(std::uint8_t(C))) << C;
  for (int C : std::initializer_list<int>{'0', '9', 'A', 'Z', '_', 'a', 'z', 128, 233, 254})
    EXPECT_TRUE(Include.Contains(std::uint8_t(C))) << C;
  // A byte in neither set is dropped without ending the word, which is how "bed's" becomes "beds"
  // in the next test.
  for (int C : std::initializer_list<int>{0, 255, '\'', '"', '!', '?', '(', ')', '&'}) {
    EXPECT_FALSE(Space.Contains(std::uint8_t(C))) << C;
    EXPECT_FALSE(Include.Contains(std::uint8_t(C))) << C;
  }
  EXPECT_EQ(DefaultStopWords().size(), 22u);
  EXPECT_EQ(DefaultStopWords().front(), "A");
  EXPECT_EQ(DefaultStopWords().back(), "WILL");
}

// The expected order ignores case: "beds" comes before "REEFS", where plain byte order would put
// the capitals first. Words that differ only in case merge under the first spelling, so "reef Reef
// REEF" gives "reef" with 3. Stop words are still listed, as "The" shows; they matter only to a
// search.
TEST(WordRule, SplitWords) {
  TWordRule Rule;
  struct Case {
    std::string Text;
    bool Wildcards;
    WordCounts Words;
  } Cases[] = {
      {"The sea-bed's REEFS", false, {{"beds", 1}, {"REEFS", 1}, {"sea", 1}, {"The", 1}}},
      {"reef Reef REEF", false, {{"reef", 3}}},
      {"", false, {}},
      {"  ,,.. ", false, {}},
      {"it's (ok)", false, {{"its", 1}, {"ok", 1}}},
      {"reef* pi*lot", true, {{"pi*lot", 1}, {"reef*", 1}}},
      {"reef* pi*lot", false, {{"lot", 1}, {"pi", 1}, {"reef", 1}}},
      {"caf\xe9 CAF\xc9", false, {{"caf\xe9", 2}}},
      {std::string("a\0b", 3), false, {{"ab", 1}}},  // zero is in neither set
  };
  for (const Case& C : Cases) EXPECT_EQ(Split(Rule, C.Text, C.Wildcards), C.Words) << C.Text;
}

// Equal parameters share one rule; a difference in the locale, either set or the stop words gives another,
// and a rule nobody holds any more is not kept alive by the sharing.
TEST(WordRule, SharedRulesOnlyForEqualParameters) {
  const TCharSet Space = DefaultSpaceChars(), Include = DefaultIncludeChars();
  const std::vector<std::string> Stops = DefaultStopWords();
  std::shared_ptr<const TWordRule> A = SharedWordRule(0, Space, Include, Stops);
  // Comparing shared pointers compares addresses, so this asks for the very same object and not
  // just an equal rule.
  EXPECT_EQ(SharedWordRule(0, Space, Include, Stops), A);
  EXPECT_TRUE(A->IsStopWord("the"));
  TCharSet OtherSpace = Space;
  OtherSpace.Add('!');
  const std::vector<std::string> OtherStops = {"REEF"};
  // Each entry changes one parameter: locale, space set, include set, stop words, and no stop
  // words at all. The array keeps all five alive, so a freed rule's address cannot be reused and
  // make two different rules look the same.
  std::shared_ptr<const TWordRule> Others[] = {
      SharedWordRule(1033, Space, Include, Stops), SharedWordRule(0, OtherSpace, Include, Stops),
      SharedWordRule(0, Space, OtherSpace, Stops), SharedWordRule(0, Space, Include, OtherStops),
      SharedWordRule(0, Space, Include, {})};
  for (size_t I = 0; I < std::size(Others); ++I) {
    EXPECT_NE(Others[I], A) << I;
    for (size_t J = 0; J < I; ++J) EXPECT_NE(Others[I], Others[J]) << I << " " << J;
  }
  EXPECT_TRUE(Others[3]->IsStopWord("reef"));
  EXPECT_FALSE(Others[3]->IsStopWord("the"));
  EXPECT_FALSE(Others[4]->IsStopWord("the"));
  // The weak pointer watches the rule without owning it; Again and Others[3] are the owners the
  // test holds, and both must let go before it can expire.
  std::weak_ptr<const TWordRule> Gone = Others[3];
  std::shared_ptr<const TWordRule> Again = SharedWordRule(0, Space, Include, OtherStops);
  EXPECT_EQ(Again, Others[3]);
  Again.reset();
  Others[3].reset();
  EXPECT_TRUE(Gone.expired());
  // Asking again after the rule has expired must build a working one, not hand back the dead
  // entry.
  EXPECT_TRUE(SharedWordRule(0, Space, Include, OtherStops)->IsStopWord("reef"));
}

TEST(WordRule, LongWordsAreCut) {
  TWordRule Rule;
  std::string Long(70, 'x');
  // Both words come down to the same 61 letters: 70 are cut by 9, and "yy" falls past the cut.
  // They count as one word seen twice, and the letters cut off do not start a word of their own.
  auto Words = Split(Rule, Long + " " + Long.substr(0, 61) + "yy");
  ASSERT_EQ(Words.size(), 1u);
  EXPECT_EQ(Words[0].first, std::string(61, 'x'));
  EXPECT_EQ(Words[0].second, 2u);
  // A search word is cut the same way, so the 70 letters find the text.
  TTextMatcher M(Rule, Long.data(), Long.size());
  EXPECT_TRUE(M.Matches(Long.data(), Long.size()));
}

TEST(WordRule, CountsStopAtLimit) {
  TWordRule Rule;
  std::string Text;
  // 70000 repeats go past the 65535 at which Model::Words below stops counting. A count that
  // wrapped at 16 bits would show 4464 instead of the limit.
  for (int I = 0; I < 70000; ++I) Text += "ab ";
  auto Words = Split(Rule, Text);
  ASSERT_EQ(Words.size(), 1u);
  EXPECT_EQ(Words[0].second, kMaxTextWordCount);
}

TEST(WordRule, ByteInBothSetsSeparates) {
  TCharSet Space = DefaultSpaceChars(), Include = DefaultIncludeChars();
  // The byte "-" is already in the default space set, so it is now in both sets, and separating
  // wins.
  Include.Add('-');
  TWordRule Rule(0, Space, Include, {});
  EXPECT_EQ(Split(Rule, "sea-bed"), (WordCounts{{"bed", 1}, {"sea", 1}}));
  // With "-" left only in the include set, it becomes an ordinary letter of the word.
  Space.Remove('-');
  TWordRule Joined(0, Space, Include, {});
  EXPECT_EQ(Split(Joined, "sea-bed"), (WordCounts{{"sea-bed", 1}}));
}

TEST(WordRule, StopWords) {
  TWordRule Rule;
  EXPECT_TRUE(Rule.IsStopWord("the"));
  EXPECT_TRUE(Rule.IsStopWord("WiLL"));
  EXPECT_FALSE(Rule.IsStopWord("reef"));
  TWordRule None(0, DefaultSpaceChars(), DefaultIncludeChars(), {});
  EXPECT_FALSE(None.IsStopWord("the"));
  // Duplicates are found without regard to case and the first spelling stays: "b" beats the later
  // "B", and "A" beats "a". The result comes back sorted.
  TWordRule Dup(0, DefaultSpaceChars(), DefaultIncludeChars(), {"b", "A", "a", "B"});
  EXPECT_EQ(Dup.StopWords(), (std::vector<std::string>{"A", "b"}));
}

// Each search word that is not a stop word must be found as a whole word, or as a prefix when it
// ends in "*". A search with nothing left to find matches even an empty text, but "*" alone has an
// empty prefix and matches nothing. For "reef**" the prefix is "reef*", which the text cannot hold
// because there "*" separates "reef" from "x".
TEST(TextMatcher, SearchCases) {
  TWordRule Rule;
  struct Case {
    const char* Search;
    const char* Text;
    bool Match;
  } Cases[] = {
      {"reef pilot", "A Pilot found the REEFS", false},
      {"reef* pilot", "A Pilot found the REEFS", true},
      {"reef pilot", "pilot, reef.", true},
      {"the", "", true},
      {"the", "anything", true},
      {"", "", true},
      {"", "text", true},
      {"*", "anything at all", false},
      {"*", "", false},
      {"sea-bed", "the seabed", false},  // "-" separates by default: sea AND bed
      {"sea-bed", "sea and bed", true},
      {"bed's", "the beds", true},
      {"r*ef", "reef", false},  // "*" inside a word is literal with wildcards on
      {"re*", "reef", true},
      {"reef**", "reef*x", false},
      {"reef", "reefreef", false},
      {"caf\xc9", "le caf\xe9", true},
      {"ree*", "re", false},
  };
  for (const Case& C : Cases) {
    TTextMatcher M(Rule, C.Search, std::strlen(C.Search));
    EXPECT_EQ(M.Matches(C.Text, std::strlen(C.Text)), C.Match) << C.Search << " / " << C.Text;
  }
}

TEST(TextMatcher, NullTextAndZeroBytes) {
  TWordRule Rule;
  // Both words of "the a" are stop words, so nothing is left to look for and even a null text
  // matches.
  TTextMatcher Words(Rule, "reef", 4), Stop(Rule, "the a", 5);
  EXPECT_FALSE(Words.Matches(nullptr, 0));
  EXPECT_TRUE(Stop.Matches(nullptr, 0));
  // The length is passed because a literal taken as a C string would end at the zero; 5 + 1 + 4
  // bytes make 10.
  std::string Text("coral\0reef", 10);  // only the part before the zero counts
  EXPECT_FALSE(Words.Matches(Text.data(), Text.size()));
}

// The result adds up the counts for each distinct search word. In "reef reefs reef", "reef*"
// brings 3 and "reef" brings 2, so the two together give 5; a stop word adds nothing.
TEST(TextMatcher, Occurrences) {
  TWordRule Rule;
  struct Case {
    const char* Search;
    const char* Text;
    std::uint32_t Count;
  } Cases[] = {
      {"reef*", "reef reefs reef", 3},
      {"reef", "reef reefs reef", 2},
      {"reef reef", "reef reefs reef", 2},  // search words are distinct
      {"reef* reef", "reef reefs reef", 5},
      {"the reef", "the reef the", 1},
      {"*", "a b c", 0},
      {"", "a b c", 0},
  };
  for (const Case& C : Cases) {
    TTextMatcher M(Rule, C.Search, std::strlen(C.Search));
    EXPECT_EQ(M.Occurrences(C.Text, std::strlen(C.Text)), C.Count) << C.Search << " / " << C.Text;
  }
}

TEST(WordRule, LocaleComparesByCollation) {
  // US English: case and accents are ignored; the first spelling is kept.
  TWordRule Rule(1033, DefaultSpaceChars(), DefaultIncludeChars(), DefaultStopWords());
  EXPECT_EQ(Split(Rule, "caf\xe9 CAFE cafe reef"), (WordCounts{{"caf\xe9", 3}, {"reef", 1}}));
  EXPECT_TRUE(Rule.IsStopWord("The"));
  // By bytes "a" (97) would come after "B" (66); collation puts it first.
  EXPECT_EQ(Rule.CompareWords("a", "B"), -1);
  TTextMatcher M(Rule, "CAFE ree*", 9);
  // The literal is split because "ef" right after \xe9 would be read as more hex digits of the
  // same escape.
  EXPECT_TRUE(
      M.Matches("un caf\xe9 sur le r\xe9"
                "ef",
                21));
  // The first search word is found, but no word starts with "ree", and one missing word is enough
  // to fail.
  EXPECT_FALSE(M.Matches("un caf\xe9", 9));
}

// A plain model of the rule, written from its statement and nothing else.
struct Model {
  TCharSet Space, Include;
  std::vector<std::string> Stop;
  // Not owned, so the rule must outlive the model. It is used only for FoldKey.
  const TWordRule* Rule;

  std::string Up(std::string_view W) const {
    std::string K;
    Rule->FoldKey(W, K);
    return K;
  }
  // Upper-cased word -> count, and upper-cased word -> first spelling.
  std::map<std::string, std::uint32_t> Words(const std::string& Text, bool Wild) const {
    // Keyed by the folded word, so spellings that fold alike share one count.
    std::map<std::string, std::uint32_t> Out;
    std::string W;
    auto End = [&] {
      if (!W.empty()) {
        auto& N = Out[Up(W)];
        // Stops at 65535 instead of wrapping, as the rule's own counts do.
        if (N < 65535) ++N;
      }
      W.clear();
    };
    for (char Ch : Text) {
      auto C = std::uint8_t(Ch);
      if (C == 0) break;
      // The space set is asked first, so a byte in both sets separates. With wildcards on, "*"
      // skips that test and joins the word. Past 61 bytes, further word bytes are swallowed
      // without ending the word.
      if (Space.Contains(C) && !(Wild && C == '*'))
        End();
      else if ((Include.Contains(C) || (Wild && C == '*')) && W.size() < 61)
        W += Ch;
    }
    // The last word has no separator after it, so it is closed here.
    End();
    return Out;
  }
  bool IsStop(const std::string& UpWord) const {
    // UpWord must already be folded; only the stop words are folded here.
    for (auto& S : Stop)
      if (Up(S) == UpWord) return true;
    return false;
  }
  bool Search(const std::string& S, const std::string& R, std::uint32_t* Occ) const {
    // Only the search is split with wildcards on; in the text a "*" is treated as the two sets
    // say.
    auto SW = Words(S, true), RW = Words(R, false);
    bool Ok = true;
    // Counting goes on after a word is missing, because the occurrences are compared even when the
    // search does not match.
    std::uint32_t N = 0;
    for (auto& [W, Count] : SW) {
      (void)Count;
      // Words are never empty, so back() is valid. A prefix is looked up without the stop word
      // test, so "a*" is searched for even where "a" is a stop word.
      if (W.back() == '*') {
        std::string P = W.substr(0, W.size() - 1);
        bool Any = false;
        for (auto& [RWord, RCount] : RW)
          if (!P.empty() && RWord.compare(0, P.size(), P) == 0 && RWord.size() >= P.size()) {
            Any = true;
            N += RCount;
          }
        if (!Any) Ok = false;
      } else if (!IsStop(W)) {
        auto It = RW.find(W);
        if (It == RW.end())
          Ok = false;
        else
          N += It->second;
      }
    }
    *Occ = N;
    return Ok;
  }
};

TEST(TextMatcher, AgreesWithPlainModel) {
  const unsigned Seed = 20091207;
  std::mt19937 Gen(Seed);
  // A small alphabet with both cases, accents and separators makes search words and text words
  // coincide often.
  const char Alphabet[] = "abAB\xe9\xc9 -'*.x0\t";
  auto RandomText = [&](int MaxLen) {
    std::string T;
    int N = std::uniform_int_distribution<int>(0, MaxLen)(Gen);
    // The bounds are inclusive and sizeof counts the closing zero, so the last real character is
    // at sizeof - 2 and no zero byte is drawn.
    for (int I = 0; I < N; ++I) T += Alphabet[std::uniform_int_distribution<int>(0, sizeof Alphabet - 2)(Gen)];
    return T;
  };
  TCharSet OddSpace = DefaultSpaceChars(), OddInclude = DefaultIncludeChars();
  OddSpace.Remove('-');
  OddInclude.Add('\'');
  // This puts "*" in both sets: it separates in a text but is part of the word in a search.
  OddInclude.Add('*');
  TWordRule Rules[] = {TWordRule(0, DefaultSpaceChars(), DefaultIncludeChars(), {"a", "AB", "x"}),
                       TWordRule(0, OddSpace, OddInclude, {"b"})};
  for (const TWordRule& Rule : Rules) {
    Model M{Rule.SpaceChars(), Rule.IncludeChars(), Rule.StopWords(), &Rule};
    for (int Round = 0; Round < 4000; ++Round) {
      // Every fourth round uses long texts whose words run past the cut.
      const bool Long = Round % 4 == 3;
      std::string S = RandomText(Long ? 140 : 8), R = RandomText(Long ? 400 : 40);
      if (Long) {
        // Round 3 keeps its spaces, while round 7 turns them into letters, which leaves fewer
        // separators and so longer words.
        for (char& C : S) C = C == ' ' ? (Round % 8 == 3 ? ' ' : 'a') : C;
        for (char& C : R) C = C == ' ' ? (Round % 8 == 3 ? ' ' : 'b') : C;
      }
      std::uint32_t Expected = 0;
      bool Match = M.Search(S, R, &Expected);
      TTextMatcher T(Rule, S.data(), S.size());
      ASSERT_EQ(T.Matches(R.data(), R.size()), Match) << "seed " << Seed << " search '" << S << "' text '" << R << "'";
      ASSERT_EQ(T.Occurrences(R.data(), R.size()), Expected)
          << "seed " << Seed << " search '" << S << "' text '" << R << "'";
    }
  }
}

// The same statement of the rule for a locale that compares by collation:
// words are equal when the locale says so, not when their bytes are.
TEST(TextMatcher, AgreesWithModelUnderALocale) {
  const unsigned Seed = 1033;
  std::mt19937 Gen(Seed);
  const char Alphabet[] = "aeAE\xe9\xc9\xe8 -'*.";
  auto RandomText = [&](int MaxLen) {
    std::string T;
    int N = std::uniform_int_distribution<int>(0, MaxLen)(Gen);
    for (int I = 0; I < N; ++I) T += Alphabet[std::uniform_int_distribution<int>(0, sizeof Alphabet - 2)(Gen)];
    return T;
  };
  TWordRule Rule(1033, DefaultSpaceChars(), DefaultIncludeChars(), {"a", "ee"});
  // Words of a text in order, the rule's bytes applied.
  auto Words = [&](const std::string& Text, bool Wild) {
    // A list searched with CompareWords, since words equal under the locale may differ in their
    // bytes and a map keyed by bytes would keep them apart. Texts here have at most 30 bytes, so
    // the count needs no upper limit.
    std::vector<std::pair<std::string, std::uint32_t>> Out;
    std::string W;
    auto End = [&] {
      if (W.empty()) return;
      bool Merged = false;
      for (auto& [Seen, Count] : Out)
        if (Rule.CompareWords(Seen, W) == 0) {
          ++Count;
          Merged = true;
          break;
        }
      if (!Merged) Out.emplace_back(W, 1);
      W.clear();
    };
    for (char Ch : Text) {
      auto C = std::uint8_t(Ch);
      if (Rule.SpaceChars().Contains(C) && !(Wild && C == '*'))
        End();
      else if ((Rule.IncludeChars().Contains(C) || (Wild && C == '*')) && W.size() < 61)
        W += Ch;
    }
    End();
    return Out;
  };
  for (int Round = 0; Round < 600; ++Round) {
    std::string S = RandomText(8), R = RandomText(30);
    bool Expected = true;
    std::uint32_t Occurrences = 0;
    const auto RW = Words(R, false);
    for (auto& [W, Count] : Words(S, true)) {
      (void)Count;
      bool Any = false;
      if (W.back() == '*') {
        std::string P = W.substr(0, W.size() - 1);
        // The text word is cut to the prefix's length and then compared by collation, so the
        // prefix "ea" also finds a word that starts with an accented e and "a".
        for (auto& [T, N] : RW)
          if (!P.empty() && T.size() >= P.size() && Rule.CompareWords(T.substr(0, P.size()), P) == 0) {
            Any = true;
            Occurrences += N;
          }
      } else {
        bool Stop = false;
        for (const std::string& X : Rule.StopWords()) Stop = Stop || Rule.CompareWords(X, W) == 0;
        // A stop word neither adds to the count nor makes the search fail.
        if (Stop) continue;
        for (auto& [T, N] : RW)
          if (Rule.CompareWords(T, W) == 0) {
            Any = true;
            Occurrences += N;
          }
      }
      if (!Any) Expected = false;
    }
    TTextMatcher M(Rule, S.data(), S.size());
    ASSERT_EQ(M.Matches(R.data(), R.size()), Expected) << "seed " << Seed << " search '" << S << "' text '" << R << "'";
    ASSERT_EQ(M.Occurrences(R.data(), R.size()), Occurrences)
        << "seed " << Seed << " search '" << S << "' text '" << R << "'";
  }
}

}  // namespace
}  // namespace vdb
