#include "tools/vdb/text_codec.h"

#include <gtest/gtest.h>

#include <random>

namespace vdb::tool {
namespace {

TEST(TextCodec, Utf8AndWindows1252) {
  const struct {
    std::string Utf8, Cp1252;
  } Cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xE9"},        // é
      {"\xE2\x82\xAC", "\x80"},          // euro sign
      {"\xC5\xA0\xC5\xBE", "\x8A\x9E"},  // Š ž
      {"\xC3\xBF", "\xFF"},              // ÿ
      {"\xC2\x81", "\x81"},              // a code without a character keeps its number
  };
  for (const auto& C : Cases) {
    std::string Out;
    ASSERT_TRUE(Utf8ToCp1252(C.Utf8, Out)) << C.Utf8;
    EXPECT_EQ(Out, C.Cp1252);
    EXPECT_EQ(Cp1252ToUtf8(C.Cp1252), C.Utf8);
  }
  const char* Bad[] = {"\xE4\xB8\xAD",  // a character Windows-1252 lacks
                       "\xC3",          // cut short
                       "\xC0\xAF",      // overlong
                       "\xED\xA0\x80",  // surrogate
                       "\xFF"};
  for (const char* B : Bad) {
    std::string Out;
    EXPECT_FALSE(Utf8ToCp1252(B, Out)) << B;
  }
}

TEST(TextCodec, EveryByteRoundTrips) {
  for (int B = 1; B < 256; ++B) {
    const std::string Byte(1, char(B));
    std::string Back;
    ASSERT_TRUE(Utf8ToCp1252(Cp1252ToUtf8(Byte), Back)) << B;
    EXPECT_EQ(Back, Byte) << B;
  }
}

TEST(TextCodec, LongTextsConvertAtEveryAlignment) {
  // Pieces joined at random, so that ASCII runs end and characters of two to
  // four bytes start at every offset of an eight-byte word.
  const struct {
    std::string Utf8, Cp1252;
  } Pieces[] = {{"a", "a"},           {"word ", "word "},       {"ASCII only run!!", "ASCII only run!!"},
                {"\xC3\xA9", "\xE9"}, {"\xE2\x82\xAC", "\x80"}, {"\xE2\x80\x94", "\x97"},
                {"\xC2\xA0", "\xA0"}, {"\r\n", "\r\n"}};
  const uint32_t Seed = 17;
  std::mt19937 Rng(Seed);
  for (int Round = 0; Round < 200; ++Round) {
    std::string In, Expected;
    int Count = int(Rng() % 40);
    for (int K = 0; K < Count; ++K) {
      const auto& P = Pieces[Rng() % (sizeof Pieces / sizeof Pieces[0])];
      In += P.Utf8;
      Expected += P.Cp1252;
    }
    std::string Out = "left over";
    ASSERT_TRUE(Utf8ToCp1252(In, Out)) << "seed " << Seed << " round " << Round;
    ASSERT_EQ(Out, Expected) << "seed " << Seed << " round " << Round;
    // A character the code page lacks fails the whole text wherever it
    // stands (inside another character, it breaks that one).
    std::string Bad = In;
    Bad.insert(Rng() % (Bad.size() + 1), "\xF0\x9F\x98\x80");
    EXPECT_FALSE(Utf8ToCp1252(Bad, Out)) << "seed " << Seed << " round " << Round;
  }
}

TEST(TextCodec, Base64RoundTripsAndRejectsNoise) {
  const struct {
    std::string Bytes, Text;
  } Cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xFF", 2), "AP8="}};
  for (const auto& C : Cases) {
    EXPECT_EQ(Base64Encode(C.Bytes), C.Text);
    std::string Back;
    ASSERT_TRUE(Base64Decode(C.Text, Back));
    EXPECT_EQ(Back, C.Bytes);
  }
  std::string Out;
  for (const char* Bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg=="}) EXPECT_FALSE(Base64Decode(Bad, Out)) << Bad;
}

}  // namespace
}  // namespace vdb::tool
