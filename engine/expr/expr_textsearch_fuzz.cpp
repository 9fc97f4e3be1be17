// Fuzz target: TEXTSEARCH and TEXTOCCURS against the word lists of the word
// rule. The input is a search text, a zero byte, and a record text; the first
// byte picks the default rule or one with "-" and "'" as include bytes. The
// matcher's vector scan must give exactly what the word lists say.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/index/word_rule.h"

namespace {

const vdb::TWordRule& Rule(bool Odd) {
  static const vdb::TWordRule Default;
  static const vdb::TWordRule Other = [] {
    vdb::TCharSet Space = vdb::DefaultSpaceChars(), Include = vdb::DefaultIncludeChars();
    Space.Remove('-');
    Include.Add('-');
    Include.Add('\'');
    return vdb::TWordRule(0, Space, Include, {"a", "the"});
  }();
  return Odd ? Other : Default;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  const vdb::TWordRule& R = Rule(Data[0] & 1);
  const char* Rest = reinterpret_cast<const char*>(Data + 1);
  const std::size_t RestSize = Size - 1;
  const void* Zero = std::memchr(Rest, 0, RestSize);
  const std::size_t SearchSize = Zero ? std::size_t(static_cast<const char*>(Zero) - Rest) : RestSize;
  const std::string Search(Rest, SearchSize);
  const std::string Text = Zero ? std::string(Rest + SearchSize + 1, RestSize - SearchSize - 1) : std::string();

  vdb::TWordList S, W;
  R.SplitWords(Search.data(), Search.size(), true, S);
  const void* TextZero = std::memchr(Text.data(), 0, Text.size());
  const std::size_t TextSize = TextZero ? std::size_t(static_cast<const char*>(TextZero) - Text.data()) : Text.size();
  R.SplitWords(Text.data(), TextSize, false, W);
  bool Expected = true;
  std::uint32_t Count = 0;
  for (const vdb::TTextWord& Word : S) {
    bool Found = false;
    if (Word.Text.back() == '*') {
      const std::string Prefix = Word.Text.substr(0, Word.Text.size() - 1);
      for (const vdb::TTextWord& T : W)
        if (R.HasPrefix(T.Text, Prefix)) {
          Found = true;
          Count += T.Count;
        }
    } else if (R.IsStopWord(Word.Text)) {
      continue;
    } else {
      for (const vdb::TTextWord& T : W)
        if (R.CompareWords(T.Text, Word.Text) == 0) {
          Found = true;
          Count += T.Count;
        }
    }
    if (!Found) Expected = false;
  }
  vdb::TTextMatcher M(R, Search.data(), Search.size());
  if (M.Matches(Text.data(), Text.size()) != Expected) __builtin_trap();
  if (M.Occurrences(Text.data(), Text.size()) != Count) __builtin_trap();
  return 0;
}
