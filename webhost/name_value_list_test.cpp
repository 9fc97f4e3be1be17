/*
 * Checks how encoded query strings and form bodies become field lists, and how those lists are
 * searched. Most cases run text through DecodeFields and compare the resulting lines or look-ups
 * with literals. The last test follows the same decoding through TWebRequest, where the content
 * type decides whether a body is split into fields.
 */
#include "webhost/name_value_list.h"

#include <gtest/gtest.h>

#include "webhost/web_request.h"

namespace webframe {
namespace {

struct DecodeCase {
  const char* encoded;
  std::vector<std::string> lines;
};

// Expected lines that hold a NUL need an explicit length, since a plain literal would stop at it.
TEST(DecodeFieldsTest, DecodesPiecesAsSent) {
  const DecodeCase cases[] = {
      {"a=1&b=2", {"a=1", "b=2"}},
      {"q=caf%E9+au+lait", {"q=caf\xE9 au lait"}},  // non-UTF-8 byte kept
      {"q=%41%62%2B", {"q=Ab+"}},
      {"q=100%&r=%zz&s=%4", {"q=100%", "r=%zz", "s=%4"}},  // bad escapes stay
      {"q=a%00b", {std::string("q=a\0b", 5)}},             // NUL kept inside
      {"&&a=1&&", {"a=1"}},                                // empty pieces skipped
      {"flag&x=", {"flag", "x="}},                         // no '=' / empty value
      {"a=b=c", {"a=b=c"}},
      {"k%3Dx=v", {"k=x=v"}},  // '=' decoded in a name
      {"", {}},
  };
  for (const auto& c : cases) {
    TNameValueList list = DecodeFields(c.encoded);
    EXPECT_EQ(list.Lines(), c.lines) << c.encoded;
  }
}

TEST(DecodeFieldsTest, KeepsAtMostMaxFields) {
  std::string many;
  for (int i = 0; i < 50; ++i) many += "f=" + std::to_string(i) + "&";
  TNameValueList list = DecodeFields(many, 10);
  EXPECT_EQ(list.Count(), 10u);
  // The first pieces win: of f=0 to f=49, the lines f=0 to f=9 remain.
  EXPECT_EQ(list[9], "f=9");
}

TEST(NameValueListTest, ValuesTakesFirstMatchIgnoringCase) {
  TNameValueList list = DecodeFields("flag&Oper=first&OPER=second&empty=&eq=a=b");
  struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"oper", "first"}, {"OPER", "first"}, {"empty", ""},
      {"eq", "a=b"},     {"flag", ""},  // a line without '=' has no name
      {"missing", ""},   {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(list.Values(c.name), c.value) << c.name;
  // "flag" takes index 0 although it has no name, so "Oper" is at 1.
  EXPECT_EQ(list.IndexOfName("OpEr"), 1);
  EXPECT_EQ(list.IndexOfName("flag"), -1);
}

// Covers all 256 byte values, among them '+', '%' and NUL, which would not survive if left
// unencoded.
TEST(UrlEncodeTest, RoundTripsAnyBytes) {
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes.push_back(static_cast<char>(c));
  EXPECT_EQ(UrlDecode(UrlEncode(bytes)), bytes);
  EXPECT_EQ(UrlEncode("a b&c=d"), "a+b%26c%3Dd");
}

TEST(WebRequestTest, ContentFieldsOnlyForFormBodies) {
  TWebRequest request;
  request.SetContent("Application/X-WWW-Form-Urlencoded; charset=windows-1252", "a=1&b=2");
  EXPECT_EQ(request.ContentFields().Values("b"), "2");
  // Reuses the request to show that a new body drops the fields of the one before.
  request.SetContent("text/plain", "a=1&b=2");
  EXPECT_TRUE(request.ContentFields().Empty());
  EXPECT_EQ(request.Content(), "a=1&b=2");
  request.SetQuery("x=%20y");
  EXPECT_EQ(request.QueryFields().Values("X"), " y");
  EXPECT_EQ(request.Query(), "x=%20y");
}

}  // namespace
}  // namespace webframe
