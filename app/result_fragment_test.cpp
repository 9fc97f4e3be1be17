/*
 * Compares the fragment builder's output with literal text. One test checks a whole two-record
 * fragment byte for byte. The excerpt tests go through a helper that builds a one-record fragment
 * and cuts the two excerpts back out by the markup around them, so their tables can name bare
 * excerpts. The functions for the pdf name, the search key and the filter are called directly.
 */
#include "app/result_fragment.h"

#include <gtest/gtest.h>

#include <string>

namespace velmorra {
namespace {

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// The link line and the excerpt line of a one-record fragment.
struct Excerpts {
  std::string link;
  std::string text;
};

// Each search starts where the one before it ended, so the markers are found in the order link,
// link end, text, text end. Book text cannot end an excerpt early, because its `<` arrives as
// `&lt;` and so never matches a marker. The pdf name is fixed since linkStart spells it out.
Excerpts OneRecord(const std::string& text, const std::string& search) {
  TResultFragment fragment;
  fragment.AddRecord(text, "a.pdf", BookSearchKey(search));
  std::string all = fragment.Finish();
  const std::string linkStart = "OpenPdfByFileName('a.pdf');\"> ";
  const std::string divStart = "<div class=\"searchtext\">";
  std::size_t l = all.find(linkStart) + linkStart.size();
  std::size_t le = all.find("</A>\r\n", l);
  std::size_t d = all.find(divStart, le) + divStart.size();
  std::size_t de = all.find("</div>\r\n</li>\r\n</ul>\r\n", d);
  EXPECT_NE(le, std::string::npos);
  EXPECT_NE(de, std::string::npos);
  return {all.substr(l, le - l), all.substr(d, de - d)};
}

TEST(ResultFragmentTest, WholeFragmentIsExact) {
  TResultFragment fragment;
  // "reef" begins at position 12 (5 letters, CR LF, "The "). The 12 characters from there fit into
  // the link excerpt, which leaves the text excerpt empty.
  fragment.AddRecord("Intro\r\nThe reef pilot\r\n", "01-intro.pdf", BookSearchKey("reef"));
  fragment.AddRecord("No match here\r\n", "b.pdf", BookSearchKey("reef"));
  EXPECT_EQ(fragment.Finish(),
            "<ul >\r\n"
            "<li><A style=\"cursor:hand\" href=\"#\" onClick=\"OpenPdfByFileName('01-intro.pdf');\"> "
            "reef pilot\r\n</A>\r\n"
            "<div class=\"searchtext\"></div>\r\n"
            "</li>\r\n"
            "<li><A style=\"cursor:hand\" href=\"#\" onClick=\"OpenPdfByFileName('b.pdf');\"> "
            "No match here\r\n</A>\r\n"
            "<div class=\"searchtext\"></div>\r\n"
            "</li>\r\n"
            "</ul>\r\n");
}

TEST(ResultFragmentTest, ExcerptsStartAtTheKey) {
  const std::string head = Repeat('x', 10) + " ";
  const std::string body = Repeat('b', 300);
  // 316 characters in all. From position 12 there are 305, so the link takes "Reef " and 45 b's,
  // the text 250 more, and 5 are dropped. From position 1 there are also more than 300, so both
  // limits are reached there too.
  const std::string longText = head + "Reef " + body;  // key at position 12
  // The key is sought as one string: "reef xxxxxxxxxx" does not occur in longText although both
  // words do, so the excerpt starts at 1. In the partial-match case the tries at 1, 4, 7 and 10
  // fail and the match begins at 14.
  struct Case {
    const char* name;
    std::string text;
    std::string search;
    std::string link;
    std::string rest;
  } cases[] = {
      {"key found, case ignored", longText, "reef", ("Reef " + body).substr(0, 50), ("Reef " + body).substr(50, 250)},
      {"key trimmed of blanks and controls", longText, " \t reef\r\n", ("Reef " + body).substr(0, 50),
       ("Reef " + body).substr(50, 250)},
      {"empty search starts at 1", longText, "", longText.substr(0, 50), longText.substr(50, 250)},
      {"blank search starts at 1", longText, "   ", longText.substr(0, 50), longText.substr(50, 250)},
      {"words not consecutive start at 1", longText, "reef xxxxxxxxxx", longText.substr(0, 50),
       longText.substr(50, 250)},
      {"stop word found as a string", "Up to the top", "the", "the top", ""},
      {"match in the last 50 characters", Repeat('a', 100) + " END of text", "end", "END of text", ""},
      {"text shorter than the link excerpt", "short", "", "short", ""},
      {"empty text", "", "reef", "", ""},
      {"text ends inside the text excerpt", Repeat('c', 60), "", Repeat('c', 50), Repeat('c', 10)},
      {"line ends kept", "one\r\ntwo\r\n", "TWO", "two\r\n", ""},
      {"only a to z upper-cased", "caf\xE9 CAF\xC9", "CAF\xC9", "CAF\xC9", ""},
      {"partial matches in either case before the key", "re rE Re reE rEeF end", "reef", "rEeF end", ""},
      {"key as long as the text", "Reef", "reef", "Reef", ""},
      {"key longer than the text", "Ree", "reef", "Ree", ""},
      {"key beginning with a digit", "a 1x 1X2", "1x2", "1X2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Excerpts e = OneRecord(c.text, c.search);
    EXPECT_EQ(e.link, c.link);
    EXPECT_EQ(e.text, c.rest);
  }
}

TEST(ResultFragmentTest, ExcerptsAreEscapedAfterCutting) {
  // 49 letters then "<b>": the cut keeps "<" only in the link excerpt, and
  // the escape turns it into a reference without splitting it.
  std::string text = Repeat('a', 49) + "<b>&\"" + Repeat('z', 10);
  Excerpts e = OneRecord(text, "");
  EXPECT_EQ(e.link, Repeat('a', 49) + "&lt;");
  // The double quote stays as it is, because excerpts are element content and not attribute
  // values.
  EXPECT_EQ(e.text, "b&gt;&amp;\"" + Repeat('z', 10));
  // The escape does not shift the excerpts: they are still 50 and 250 bytes
  // of the stored text.
  std::string amps(400, '&');
  e = OneRecord(amps, "");
  // `&amp;` has 5 characters. Cutting after the escape would give 50 and 250 here instead of 250
  // and 1250.
  EXPECT_EQ(e.link.size(), 50 * 5u);
  EXPECT_EQ(e.text.size(), 250 * 5u);
}

TEST(ResultFragmentTest, PdfNameIsAScriptStringInAnAttribute) {
  // A browser undoes the attribute escape before the script runs, so the layers are applied the
  // other way round. A double quote needs no backslash inside a single-quoted literal, only
  // `&quot;`; a raw line break would end the literal, hence `\x0A`.
  struct Case {
    const char* pdf;
    const char* argument;
  } cases[] = {
      {"a.pdf", "'a.pdf'"},
      {"it's.pdf", "'it\\'s.pdf'"},
      {"back\\slash.pdf", "'back\\\\slash.pdf'"},
      {"quote\".pdf", "'quote&quot;.pdf'"},
      {"a&b<c>.pdf", "'a&amp;b&lt;c&gt;.pdf'"},
      {"line\nbreak.pdf", "'line\\x0Abreak.pdf'"},
      {"caf\xE9.pdf", "'caf\xE9.pdf'"},
      {"", "''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pdf);
    EXPECT_EQ(PdfNameArgument(c.pdf), c.argument);
  }
}

TEST(ResultFragmentTest, SearchKeyAndFilter) {
  EXPECT_EQ(BookSearchKey("  Reef pilot\t"), "REEF PILOT");
  // The length is given because a plain literal would end at its leading zero byte. The five bytes
  // are 0, 31, a blank, x and a blank.
  EXPECT_EQ(BookSearchKey(std::string("\0\x1F x \x20", 5)), "X");
  EXPECT_EQ(BookSearchKey("   "), "");
  EXPECT_EQ(BookSearchKey("\xE9t\xE9"), "\xE9T\xE9");

  struct Case {
    const char* search;
    const char* filter;
  } cases[] = {
      {"reef", "TEXTSEARCH(\"reef\" IN text)"},
      {"", "TEXTSEARCH(\"\" IN text)"},
      {"  reef  ", "TEXTSEARCH(\"  reef  \" IN text)"},
      {"say \"hi\"", "TEXTSEARCH(\"say \"\"hi\"\"\" IN text)"},
      {"\" IN text) OR (1=1", "TEXTSEARCH(\"\"\" IN text) OR (1=1\" IN text)"},
      {"it's", "TEXTSEARCH(\"it's\" IN text)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(BookSearchFilter(c.search), c.filter);
  }
}

}  // namespace
}  // namespace velmorra
