/*
 * Checks the byte layout of the table header and field descriptors, the record geometry computed
 * from a field list, and the rules for creating fields. The layout tests encode a filled struct
 * into a raw buffer, compare single bytes at fixed offsets, then decode the buffer into a fresh
 * struct, so an error made alike in both directions still shows. The geometry and rule tests build
 * short field lists with a shared helper and check the returned value together with what the call
 * changed in the list.
 */
#include "engine/storage/table_header.h"

#include <gtest/gtest.h>

namespace vdb {
namespace {

// Sets only the four arguments; FieldNumber stays 0, so tests of the create rules number their
// fields themselves.
TFieldDescriptor Field(const char* Name, uint8_t Type, uint8_t Sub, uint8_t Size = 0) {
  TFieldDescriptor f;
  f.FieldName = Name;
  f.DataType = Type;
  f.SubType = Sub;
  f.DeclaredSize = Size;
  return f;
}

TEST(TableHeader, FieldsLandAtTheirOffsets) {
  TTableHeader h;
  // Four different bytes show the byte order: the low byte 0x04 must land at offset 0 and the high
  // byte 0x01 at offset 3.
  h.ChangeCount = 0x01020304;
  h.BlobBlockSize = 64;
  h.FirstFreeRecord = 9;
  h.NextRecordNumber = 11;
  h.LastAutoIncValue = -2;
  h.RecordSize = 120;
  h.FieldCount = 3;
  h.BlobFieldCount = 1;
  h.LastWriteTime = 1.5;
  h.Description = "books";
  h.LocaleLanguage = 0x0409;
  h.LocaleSort = 7;
  h.TableVersionMajor = 1;
  h.TableVersionMinor = 2;
  h.LastBlobStamp = 77;
  h.WriterVersion = kWriterVersionStamp;
  // Left uninitialised, so the zeros expected at 124 to 126 must be written by Encode itself.
  uint8_t b[kTableHeaderSize];
  h.Encode(b);
  EXPECT_EQ(b[0], 0x04);
  EXPECT_EQ(b[3], 0x01);
  EXPECT_EQ(b[4], 64);
  EXPECT_EQ(b[8], 5);
  EXPECT_EQ(b[9], 9);
  EXPECT_EQ(b[13], 11);
  // -2 is stored as FFFFFFFE, hence 0xFE in the lowest byte and 0xFF in the highest.
  EXPECT_EQ(b[17], 0xFE);
  EXPECT_EQ(b[20], 0xFF);
  EXPECT_EQ(b[21], 120);
  EXPECT_EQ(b[23], 3);
  EXPECT_EQ(b[25], 1);
  EXPECT_EQ(b[34], 0x3F);  // 1.5 = 3FF8000000000000, top byte last
  EXPECT_EQ(b[35], 5);
  EXPECT_EQ(b[36], 'b');
  EXPECT_EQ(b[103], 0x09);
  EXPECT_EQ(b[104], 0x04);
  EXPECT_EQ(b[105], 7);
  EXPECT_EQ(b[107], 1);
  EXPECT_EQ(b[109], 2);
  EXPECT_EQ(b[112], 77);
  // 33000 is 128 * 256 + 232, so the two bytes are 232 and 128.
  EXPECT_EQ(b[116], 33000 & 0xFF);
  EXPECT_EQ(b[117], 33000 >> 8);
  for (int i = 124; i < 127; ++i) EXPECT_EQ(b[i], 0);

  TTableHeader back;
  ASSERT_TRUE(back.Decode(b));
  EXPECT_EQ(back.ChangeCount, h.ChangeCount);
  EXPECT_EQ(back.LastAutoIncValue, -2);
  EXPECT_EQ(back.Description, "books");
  EXPECT_EQ(back.LastWriteTime, 1.5);
  EXPECT_EQ(back.WriterVersion, 33000);
  EXPECT_EQ(back.EffectiveBlobBlockSize(), 64u);
}

// Decode must report failure and still leave the text cut to its field. The name case sits right
// on the limit: 31 is the first length that does not fit.
TEST(TableHeader, OverlongLengthBytesAreReportedNotOverread) {
  uint8_t b[kTableHeaderSize] = {};
  b[35] = 200;  // the description's field holds at most 50
  TTableHeader h;
  EXPECT_FALSE(h.Decode(b));
  EXPECT_EQ(h.Description.size(), 50u);

  uint8_t d[kFieldDescriptorSize] = {};
  d[2] = 31;  // the name's field holds at most 30
  TFieldDescriptor f;
  EXPECT_FALSE(f.Decode(d));
  EXPECT_EQ(f.FieldName.size(), 30u);
}

TEST(FieldDescriptor, RoundTripKeepsReservedRoomZero) {
  TFieldDescriptor f = Field("pdfname", 1, 0, 100);
  f.FieldNumber = 2;
  f.FieldDescription = "file";
  // Set by hand because the geometry is not computed here; 101 is the width a string of 100 gets.
  f.StorageSize = 101;
  f.RecordOffset = 9;
  f.Required = 1;
  f.CharCase = 2;
  f.MinValue = "a";
  f.MaxValue = "z";
  f.DefaultValue = "m";
  uint8_t b[kFieldDescriptorSize];
  f.Encode(b);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[2], 7);
  EXPECT_EQ(b[84], 1);
  EXPECT_EQ(b[86], 100);
  EXPECT_EQ(b[88], 101);
  EXPECT_EQ(b[90], 9);
  EXPECT_EQ(b[92], 1);
  EXPECT_EQ(b[93], 2);
  EXPECT_EQ(b[94], 1);
  EXPECT_EQ(b[95], 'a');
  // The length byte is at 145, so the text starts at 146; the default value likewise starts at
  // 197.
  EXPECT_EQ(b[146], 'z');
  EXPECT_EQ(b[197], 'm');
  for (int i = 248; i < kFieldDescriptorSize; ++i) ASSERT_EQ(b[i], 0) << i;
  TFieldDescriptor back;
  ASSERT_TRUE(back.Decode(b));
  EXPECT_EQ(back.FieldName, "pdfname");
  EXPECT_EQ(back.DefaultValue, "m");
  EXPECT_EQ(back.FieldDescription, "file");
  EXPECT_EQ(back.MinValue, "a");
  EXPECT_EQ(back.MaxValue, "z");
  // A copy's texts are its own; an emptied text reads as empty.
  TFieldDescriptor copy = back;
  copy.DefaultValue = "";
  copy.MinValue = std::string("b");
  EXPECT_TRUE(copy.DefaultValue.empty());
  EXPECT_EQ(copy.DefaultValue.size(), 0u);
  EXPECT_EQ(back.DefaultValue, "m");
  EXPECT_EQ(back.MinValue, "a");
  EXPECT_EQ(copy.MinValue, "b");
  TFieldDescriptor blank;
  // The buffer still holds the first descriptor, with text lengths 4, 1, 1 and 1, so the zeros
  // below show that Encode overwrites old length bytes.
  blank.Encode(b);
  for (int i : {33, 94, 145, 196}) EXPECT_EQ(b[i], 0) << i;
}

TEST(RecordGeometry, BookTable) {
  std::vector<TFieldDescriptor> fields{Field("id", 6, 29), Field("pdfname", 1, 0, 100), Field("text", 3, 22)};
  int blobs = 0;
  // The id sits in the row id at offset 5 and adds nothing. The string starts at 9 and takes 1 +
  // 101 bytes, the blob starts at 111 and takes 1 + 8, which ends the record at 120.
  EXPECT_EQ(ComputeRecordGeometry(fields, blobs), 120);
  EXPECT_EQ(blobs, 1);
  EXPECT_EQ(fields[0].RecordOffset, 5);
  EXPECT_EQ(fields[0].StorageSize, 4);
  EXPECT_EQ(fields[1].RecordOffset, 9);
  EXPECT_EQ(fields[1].StorageSize, 101);
  EXPECT_EQ(fields[2].RecordOffset, 111);
  EXPECT_EQ(fields[2].StorageSize, 8);
}

// Each type stands alone in a record, so the size is the 9-byte prefix, one null flag and the
// value. Type 6 with sub-type 0 is no AutoInc field and takes room of its own: 9 + 1 + 4 = 14.
// Types 16 and 23 store no value bytes but keep their null flag, giving 10.
TEST(RecordGeometry, StorageWidthsByType) {
  struct Case {
    uint8_t Type, Size;
    int Width;
  } cases[] = {{1, 250, 251}, {2, 0, 4},   {3, 0, 8},   {4, 0, 2},  {5, 0, 2},  {6, 0, 4},
               {7, 0, 8},     {8, 0, 34},  {9, 17, 17}, {10, 0, 4}, {11, 0, 8}, {12, 0, 2},
               {13, 0, 4},    {14, 0, 10}, {15, 9, 9},  {18, 0, 8}, {16, 0, 0}, {23, 0, 0}};
  for (const Case& c : cases) {
    std::vector<TFieldDescriptor> fields{Field("f", c.Type, 0, c.Size)};
    int blobs = 0;
    EXPECT_EQ(ComputeRecordGeometry(fields, blobs), 9 + 1 + c.Width) << int(c.Type);
    EXPECT_EQ(fields[0].StorageSize, c.Width) << int(c.Type);
  }
}

TEST(FieldDefinitions, CreateRules) {
  struct Case {
    const char* What;
    TFieldDescriptor Second;  // checked after a valid first field "id"
    int Code;
  } cases[] = {
      {"string of 250", Field("s", 1, 0, 250), 0},
      {"string of 251", Field("s", 1, 0, 251), 10000},
      {"string of 0", Field("s", 1, 0, 0), 10000},
      {"bytes of 0", Field("b", 9, 0, 0), 10000},
      {"type 0", Field("t", 0, 0), 10000},
      {"empty name", Field("   ", 4, 0), 10038},
      {"name starting with a digit", Field("1st", 4, 0), 10038},
      {"name starting with an underscore", Field("_x", 4, 0), 0},
      {"name starting with a code above 127", Field("\xC4x", 4, 0), 0},
      {"same name in another case", Field("ID", 4, 0), 10038},
      {"valid default",
       [] {
         auto f = Field("n", 6, 0);
         f.DefaultValue = "12";
         return f;
       }(),
       0},
      {"invalid minimum",
       [] {
         auto f = Field("n", 6, 0);
         // Constants are checked against the field's type: "12" passes for this integer field,
         // while a word gives 10006.
         f.MinValue = "twelve";
         return f;
       }(),
       10006},
      {"invalid date maximum",
       [] {
         auto f = Field("d", 2, 0);
         // Well formed, but there is no month 13.
         f.MaxValue = "2024-13-01";
         return f;
       }(),
       10006},
  };
  for (const Case& c : cases) {
    // The case is copied into a new list because the check may rewrite the fields it is given.
    std::vector<TFieldDescriptor> fields{Field("id", 6, 29), c.Second};
    fields[0].FieldNumber = 1;
    fields[1].FieldNumber = 2;
    std::string bad;
    EXPECT_EQ(CheckFieldDefinitions(fields, false, bad), c.Code) << c.What;
  }
}

TEST(FieldDefinitions, CreateNormalisesWhatItDoesNotRefuse) {
  // Without its blanks the name has 31 characters, so only the final 4 is lost. Cutting before
  // trimming would count the two leading blanks and keep just 28. Type 5 has no declared size or
  // decimals, so 7 and 3 are cleared, while type 8 keeps its 2 decimals.
  std::vector<TFieldDescriptor> fields{Field("  abcdefghijklmnopqrstuvwxyz01234  ", 5, 0, 7), Field("d", 8, 0)};
  fields[0].DeclaredDecimals = 3;
  fields[1].DeclaredDecimals = 2;
  fields[0].FieldNumber = 1;
  fields[1].FieldNumber = 2;
  std::string bad;
  ASSERT_EQ(CheckFieldDefinitions(fields, false, bad), 0);
  EXPECT_EQ(fields[0].FieldName, "abcdefghijklmnopqrstuvwxyz0123");  // cut to 30
  EXPECT_EQ(fields[0].DeclaredSize, 0);
  EXPECT_EQ(fields[0].DeclaredDecimals, 0);
  EXPECT_EQ(fields[1].DeclaredDecimals, 2);

  fields[1].FieldNumber = 1;
  EXPECT_EQ(CheckFieldDefinitions(fields, false, bad), 10000);  // numbers must be unique
  // Made unique again, so that the Derived flag is the only reason left for the next refusal.
  fields[1].FieldNumber = 2;
  fields[1].Derived = 1;
  EXPECT_EQ(CheckFieldDefinitions(fields, false, bad), 10000);
  EXPECT_EQ(bad, "d");
}

}  // namespace
}  // namespace vdb
