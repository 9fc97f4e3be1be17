/*
 * Runs both codecs over tables of cases. Each valid pair is converted in both directions, so that
 * encoder and decoder are held to the same bytes, and each invalid text must be refused by the
 * decoder.
 */
#include "tools/vdb/text_codec.h"

#include <gtest/gtest.h>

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

TEST(TextCodec, Base64RoundTripsAndRejectsNoise) {
  // The last pair passes its length because its first byte is NUL, which would end a plain
  // literal.
  const struct {
    std::string Bytes, Text;
  } Cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xFF", 2), "AP8="}};
  for (const auto& C : Cases) {
    EXPECT_EQ(Base64Encode(C.Bytes), C.Text);
    std::string Back;
    ASSERT_TRUE(Base64Decode(C.Text, Back));
    EXPECT_EQ(Back, C.Bytes);
  }
  std::string Out;
  // The texts fail for different reasons: a length not divisible by four, "=" as second character,
  // a character outside the alphabet, and padding before the last group.
  for (const char* Bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg=="})
    EXPECT_FALSE(Base64Decode(Bad, Out)) << Bad;
}

}  // namespace
}  // namespace vdb::tool
