/*
 * Checks how field values are stored in a record, turned to and from text, and converted between
 * types. The record tests let ComputeRecordGeometry place the fields, write with WriteFieldValue,
 * then look at the raw bytes or read back with ReadFieldValue, so the byte layout is pinned as
 * well as the round trip. The text and day-number tests call their functions directly. The
 * conversion tests put a value in a zeroed buffer and let ConvertValue replace it in place, so a
 * chain of conversions hands one result on to the next.
 */
#include "engine/storage/field_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/storage/field_types.h"
#include "engine/storage/table_header.h"

namespace vdb {
namespace {

// The descriptor has no place in a record yet: RecordOffset is filled in by ComputeRecordGeometry.
TFieldDescriptor Field(uint8_t type, uint8_t sub = 0, uint8_t size = 0, uint8_t char_case = 0) {
  TFieldDescriptor f;
  f.DataType = type;
  f.SubType = sub;
  f.DeclaredSize = size;
  f.CharCase = char_case;
  return f;
}

// The book table: id AutoInc, pdfname string 100, text memo.
struct BookRecord : ::testing::Test {
  void SetUp() override {
    fields = {Field(dtInteger, stAutoInc), Field(dtString, 0, 100), Field(dtBlob, stMemo)};
    int blobs = 0;
    // This sets the RecordOffset of the descriptors, so it must run before a read or write. The
    // row id takes bytes 5 to 8 without a flag, the string a null flag at 9 and 101 bytes from 10,
    // and the memo a flag at 111 and 8 bytes from 112, which ends the record at 120.
    size = int(ComputeRecordGeometry(fields, blobs));
    // The 0xEE filler makes a byte that a write failed to set stand out from a stored zero.
    record.assign(size_t(size), 0xEE);
  }
  std::vector<TFieldDescriptor> fields;
  int size = 0;
  std::vector<uint8_t> record;
};

TEST_F(BookRecord, GeometryAndAutoInc) {
  EXPECT_EQ(size, 120);
  EXPECT_EQ(fields[1].RecordOffset, 9);
  EXPECT_EQ(fields[2].RecordOffset, 111);
  int32_t id = 77;
  EXPECT_TRUE(WriteFieldValue(fields[0], record.data(), false, false, &id, 0));
  int32_t back = 0;
  // Starts true so that the read has to clear it.
  bool is_null = true;
  record[5 - 1] = 0;  // the byte before the row id is no null flag
  ReadFieldValue(fields[0], record.data(), is_null, &back);
  EXPECT_FALSE(is_null);
  EXPECT_EQ(back, 77);
  EXPECT_EQ(std::memcmp(record.data() + 5, &id, 4), 0);
  // A null pointer asks for null. On an AutoInc field that changes nothing, so 77 is still read
  // below.
  WriteFieldValue(fields[0], record.data(), false, false, nullptr, 0);  // never null
  ReadFieldValue(fields[0], record.data(), is_null, &back);
  EXPECT_FALSE(is_null);
  EXPECT_EQ(back, 77);
}

// A string is taken up to its first zero byte, cut to DeclaredSize and stripped of trailing
// blanks, and what ends up empty is stored as null. So 120 x's give 100, "ab\0cd" gives "ab", and
// five blanks give null.
TEST_F(BookRecord, StringsAreCutTrimmedAndEmptyIsNull) {
  struct Case {
    std::string given;
    std::string stored;
    bool is_null;
  } cases[] = {{"abc   ", "abc", false},
               {"", "", true},
               {"     ", "", true},
               {std::string(120, 'x'), std::string(100, 'x'), false},
               {std::string("ab\0cd", 5), "ab", false}};
  for (const Case& c : cases) {
    std::string value = c.given + std::string(1, '\0');
    WriteFieldValue(fields[1], record.data(), false, false, value.data(), 0);
    // Room for 100 characters and the terminator. The array starts unset, so the null cases also
    // prove that reading a null string yields an empty text.
    char out[101];
    bool is_null = false;
    ReadFieldValue(fields[1], record.data(), is_null, out);
    EXPECT_EQ(is_null, c.is_null) << c.given;
    EXPECT_EQ(std::string(out), c.stored) << c.given;
  }
}

// CharCase 2 stores upper case, 1 lower case and 0 the text as given. Byte 0xE9 turning into 0xC9
// shows that folding reaches past the ASCII letters.
TEST(FieldValueTest, CharCaseFoldsByLocale) {
  struct Case {
    uint8_t char_case;
    const char* given;
    const char* stored;
  } cases[] = {{2, "MixedCase", "MIXEDCASE"},
               {1, "MixedCase", "mixedcase"},
               {0, "MixedCase", "MixedCase"},
               {2, "caf\xe9", "CAF\xc9"}};
  for (const Case& c : cases) {
    std::vector<TFieldDescriptor> fs = {Field(dtString, 0, 20, c.char_case)};
    int blobs;
    std::vector<uint8_t> rec(size_t(ComputeRecordGeometry(fs, blobs)));
    WriteFieldValue(fs[0], rec.data(), false, false, c.given, 0);
    // The only field has its null flag at byte 9, so its text starts at 10.
    EXPECT_STREQ(reinterpret_cast<char*>(rec.data() + 10), c.stored);
  }
}

// The memo field is a flag at 111, a first word at 112 to 115 and a stamp at 116 to 119. A write
// touches the flag and the first word only, so the stamp outlives both a new value and a null.
TEST_F(BookRecord, BlobKeepsItsStampWhenNulled) {
  // The four 1s lie where the stamp would be and must not reach the record.
  uint8_t value[8] = {5, 0, 0, 0, 1, 1, 1, 1};
  std::memset(record.data() + 116, 9, 4);  // the stamp
  WriteFieldValue(fields[2], record.data(), false, false, value, 0);
  EXPECT_EQ(record[111], 1);
  EXPECT_EQ(record[116], 9);  // writing the first word leaves the stamp
  WriteFieldValue(fields[2], record.data(), false, false, nullptr, 0);
  EXPECT_EQ(record[111], 0);
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 112, record.end()), (std::vector<uint8_t>{0, 0, 0, 0, 9, 9, 9, 9}));
  // Reading gives the first word only.
  WriteFieldValue(fields[2], record.data(), false, false, value, 0);
  uint8_t out[8];
  // The 0xAA fill shows that the reader itself clears bytes 4 to 7, neither leaving them alone nor
  // copying the 9s of the stamp.
  std::memset(out, 0xAA, 8);
  bool is_null;
  ReadFieldValue(fields[2], record.data(), is_null, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{5, 0, 0, 0, 0, 0, 0, 0}));
  // An open blob handle (negative) is present unless BlobIsNull.
  int32_t handle = -3;
  // The third argument is BlobIsNull: when set, the field is flagged null although the handle is
  // not zero.
  WriteFieldValue(fields[2], record.data(), true, false, &handle, 0);
  EXPECT_EQ(record[111], 0);
  WriteFieldValue(fields[2], record.data(), false, false, &handle, 0);
  EXPECT_EQ(record[111], 1);
  // A first word of zero means no blob, so the field becomes null without BlobIsNull.
  int32_t zero = 0;
  WriteFieldValue(fields[2], record.data(), false, false, &zero, 0);
  EXPECT_EQ(record[111], 0);
}

TEST(FieldValueTest, BooleansStoreZeroOrOneAndDerivedNeedsForce) {
  std::vector<TFieldDescriptor> fs = {Field(dtBoolean), Field(dtInteger)};
  fs[1].Derived = 1;
  int blobs;
  std::vector<uint8_t> rec(size_t(ComputeRecordGeometry(fs, blobs)));
  // 7 is stored as 1 in the two bytes 10 and 11, after the flag at 9. The next field's flag
  // therefore falls at 12 and its value at 13.
  uint16_t seven = 7;
  WriteFieldValue(fs[0], rec.data(), false, false, &seven, 0);
  EXPECT_EQ(rec[9], 1);
  EXPECT_EQ(rec[10], 1);
  EXPECT_EQ(rec[11], 0);
  int32_t v = 5;
  // A derived field refuses a plain write: the call returns false and the zeroed record stays as
  // it was. The fourth argument forces the write.
  EXPECT_FALSE(WriteFieldValue(fs[1], rec.data(), false, false, &v, 0));
  EXPECT_EQ(rec[12], 0);
  EXPECT_TRUE(WriteFieldValue(fs[1], rec.data(), false, true, &v, 0));
  EXPECT_EQ(rec[12], 1);
  EXPECT_EQ(rec[13], 5);
}

// Day 1 is 0001-01-01. For 2009-03-07, start at 730120 for 2000-01-01, add 9 years of 365 days and
// the leap days of 2000, 2004 and 2008 to get 733408, then 59 days for January and February and 6
// more: 733473.
TEST(FieldValueTest, DayNumbers) {
  struct Case {
    int y, m, d;
    int32_t day;
  } cases[] = {
      {1, 1, 1, 1}, {1899, 12, 30, 693594}, {2000, 1, 1, 730120}, {2009, 3, 7, 733473}, {9999, 12, 31, 3652059}};
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDayNumber(c.y, c.m, c.d), c.day);
    int y, m, d;
    DecodeDayNumber(c.day, y, m, d);
    // Packs the date into one number, 20090307 for 2009-03-07, so one comparison covers year,
    // month and day.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
  // February 29 needs a leap year: 2008 is one, 2009 is not, and neither is 1900, a century not
  // divisible by 400. Year 0 is refused.
  EXPECT_FALSE(IsValidDate(2009, 2, 29));
  EXPECT_TRUE(IsValidDate(2008, 2, 29));
  EXPECT_FALSE(IsValidDate(1900, 2, 29));
  EXPECT_FALSE(IsValidDate(0, 1, 1));
}

TEST(FieldValueTest, TextReaders) {
  // Month and day may have one digit when read; the writer pads them to two.
  EXPECT_EQ(ReadDateText("2009-3-7"), 733473);
  EXPECT_EQ(DateToText(733473), "2009-03-07");
  struct Bad {
    const char* text;
  } bad_dates[] = {{"2009/03/07"}, {"2009-02-30"}, {"2009-03"}, {"x-1-1"}, {"0-1-1"}};
  for (const Bad& b : bad_dates) EXPECT_THROW(ReadDateText(b.text), EConvertError) << b.text;
  // The loop above has already proved that this text throws, so this block is only about the
  // wording.
  try {
    ReadDateText("2009/03/07");
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'2009/03/07' is not a valid date");
  }
  // 12 AM is hour 0 and 12 PM is hour 12. The digits after the dot count milliseconds and are no
  // decimal fraction: .5 is 5 ms, so "1:05:07.5 PM" is 47,107 seconds plus 5 ms.
  struct TimeCase {
    const char* text;
    int32_t ms;
  } times[] = {{"12:30 AM", 30 * 60000},
               {"12:30 PM", (12 * 60 + 30) * 60000},
               {"1:05:07.5 PM", ((13 * 60 + 5) * 60 + 7) * 1000 + 5},
               {"09:05", (9 * 60 + 5) * 60000},
               {" 23:59:59.999 ", 86399999}};
  for (const TimeCase& c : times) EXPECT_EQ(ReadTimeText(c.text), c.ms) << c.text;
  // Refused in turn: an hour above 12 with PM, hour 24, missing minutes, minute 60, 1000
  // milliseconds, and letters.
  for (const char* t : {"13:00 PM", "24:00", "10", "10:60", "10:00:00.1000", "ab:cd"})
    EXPECT_THROW(ReadTimeText(t), EConvertError) << t;
  // A timestamp is the day number times 86,400,000 plus the milliseconds of the day: 733473 days
  // and 50,400,000 ms for 14:00.
  EXPECT_EQ(ReadDateTimeText("2009-03-07 14:00"), 63372117600000.0);
  // A time without a date is placed on day 693594, which is 1899-12-30.
  EXPECT_EQ(ReadDateTimeText("14:00"), 59926572000000.0);
  EXPECT_EQ(ReadDateTimeText("2009-03-07"), 733473.0 * 86400000.0);
  // The message quotes the whole text although only its time part is wrong.
  try {
    ReadDateTimeText("2009-03-07 25:00");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'2009-03-07 25:00' is not a valid date and time");
  }
  for (const char* t : {"true", "True", "TRUE"}) EXPECT_TRUE(ReadBooleanText(t));
  EXPECT_FALSE(ReadBooleanText("fAlSe"));
  EXPECT_THROW(ReadBooleanText("yes"), EConvertError);
  EXPECT_EQ(ReadFloatText("-1.5e3"), -1500.0);
  // Digits on one side of the dot are enough, but an exponent mark must be followed by digits, as
  // "1e" shows below.
  EXPECT_EQ(ReadFloatText(".25"), 0.25);
  EXPECT_EQ(ReadFloatText(" 1. "), 1.0);
  EXPECT_EQ(ReadFloatText("+1E+2"), 100.0);
  EXPECT_EQ(ReadFloatText("-.5"), -0.5);
  EXPECT_THROW(ReadFloatText("1e"), EConvertError);
  EXPECT_THROW(ReadIntegerText("+-5"), EConvertError);
  EXPECT_THROW(ReadFloatText("1,5"), EConvertError);
  EXPECT_THROW(ReadFloatText("nan"), EConvertError);
  // Currency is an integer count of ten-thousandths. 12.34567 is 123456.7 of them and rounds to
  // 123457; -0.00005 is -0.5 and rounds away from zero to -1. 1e20 would need 1e24, far beyond
  // int64.
  EXPECT_EQ(ReadCurrencyText("12.34567"), 123457);
  EXPECT_EQ(ReadCurrencyText("-0.00005"), -1);
  EXPECT_THROW(ReadCurrencyText("1e20"), EConvertError);
  EXPECT_EQ(ReadIntegerText(" -42 "), -42);
  EXPECT_THROW(ReadIntegerText("4.2"), EConvertError);
}

TEST(FieldValueTest, TextWriters) {
  // Seconds are written only when they are not zero, and milliseconds only together with seconds.
  // That is why 09:05 plus 250 ms comes out as "09:05".
  struct Case {
    int32_t ms;
    const char* text;
  } times[] = {{(9 * 60 + 5) * 60000, "09:05"},
               {((9 * 60 + 5) * 60 + 30) * 1000, "09:05:30"},
               {((9 * 60 + 5) * 60 + 30) * 1000 + 250, "09:05:30.250"},
               {(9 * 60 + 5) * 60000 + 250, "09:05"}};
  for (const Case& c : times) EXPECT_EQ(TimeToText(c.ms), c.text);
  EXPECT_EQ(TimeStampToText(63372117600000.0), "2009-03-07 14:00");
  EXPECT_EQ(BooleanToText(true), "True");
  // At most 15 significant digits are written, so 1/3 stops after fifteen 3s and 0.1 shows no
  // binary remainder. Very large and very small values take an exponent without a plus sign or
  // leading zeros.
  struct FloatCase {
    double v;
    const char* text;
  } floats[] = {{2.5, "2.5"},
                {-1e20, "-1E20"},
                {1.5e-5, "1.5E-5"},
                {0.1, "0.1"},
                {123456789012345.0, "123456789012345"},
                {1.0 / 3, "0.333333333333333"}};
  for (const FloatCase& c : floats) EXPECT_EQ(FloatToText(c.v), c.text);
  EXPECT_EQ(CurrencyToText(125000), "12.5");
  EXPECT_EQ(CurrencyToText(-1), "-0.0001");
  // INT64_MIN has no positive counterpart in int64_t, so its digits cannot be obtained by simply
  // negating the value.
  EXPECT_EQ(CurrencyToText(INT64_MIN), "-922337203685477.5808");
}

TEST(FieldValueTest, BcdEncoding) {
  uint8_t bcd[kBCDSize];
  ASSERT_TRUE(CurrencyToBCD(-123450, 2, bcd));  // -12.345 with 2 decimals: -12.35
  // Byte 0 is the digit count. Byte 1 joins the sign bit 0x80 with the number of decimals, here 2.
  EXPECT_EQ(bcd[0], 32);
  EXPECT_EQ(bcd[1], 0x82);
  // 32 digits in 16 bytes, the last two the fraction: 000...0012|35.
  for (int k = 2; k < 16; ++k) EXPECT_EQ(bcd[k], 0) << k;
  EXPECT_EQ(bcd[16], 0x12);
  EXPECT_EQ(bcd[17], 0x35);
  for (int k = 18; k < kBCDSize; ++k) EXPECT_EQ(bcd[k], 0) << k;  // past the 32 digits
  int64_t back = 0;
  ASSERT_TRUE(BCDToCurrency(bcd, back));
  // The rounding to two decimals stays: -12.35 comes back as -123500, not as -123450.
  EXPECT_EQ(back, -123500);
  uint8_t zero[kBCDSize] = {};
  ASSERT_TRUE(BCDToCurrency(zero, back));
  EXPECT_EQ(back, 0);
  // The half-bytes A and B are not decimal digits, so the value is refused.
  uint8_t bad[kBCDSize] = {2, 0, 0xAB};
  EXPECT_FALSE(BCDToCurrency(bad, back));
  uint8_t too_long[kBCDSize] = {65};
  EXPECT_FALSE(BCDToCurrency(too_long, back));
  // The largest currency value (15 integer digits) fits 32 digits with 17
  // decimals, not with 18.
  EXPECT_TRUE(CurrencyToBCD(INT64_MAX, 17, bcd));
  ASSERT_TRUE(BCDToCurrency(bcd, back));
  EXPECT_EQ(back, INT64_MAX);
  EXPECT_FALSE(CurrencyToBCD(INT64_MAX, 18, bcd));
  // With 32 decimals no digit is left for the integer part.
  EXPECT_FALSE(CurrencyToBCD(INT64_MIN, 32, bcd));
}

TEST(FieldValueTest, ValidConstantTexts) {
  // An empty text passes even for an integer. Numbers must fit their type: 32767 is a smallint and
  // 32768 is not, and a word takes 65535 but not -1. CURRENT_TIME suits a timestamp but not a
  // date. Blob, string and dtReserved14 take the text as it stands.
  struct Case {
    const char* text;
    uint8_t type;
    bool valid;
  } cases[] = {
      {"", dtInteger, true},
      {"abc", dtString, true},
      {"abc", dtInteger, false},
      {"CURRENT_TIME", dtTimeStamp, true},
      {"current_date", dtDate, true},
      {"CURRENT_TIME", dtDate, false},
      {"2009-03-07 14:00", dtTimeStamp, true},
      {"14:00", dtTimeStamp, true},
      {"32767", dtSmallInt, true},
      {"32768", dtSmallInt, false},
      {"-1", dtWord, false},
      {"65535", dtWord, true},
      {"2147483648", dtInteger, false},
      {"9223372036854775807", dtLargeInt, true},
      {"true", dtBoolean, true},
      {"1", dtBoolean, false},
      {"1.5E3", dtFloat, true},
      {"12.5", dtBCD, true},
      {"anything", dtBlob, true},
      {"x", dtReserved14, true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidConstantText(c.text, c.type), c.valid) << c.text << " " << int(c.type);
}

TEST(FieldValueTest, DateTimeTextToValue) {
  uint8_t buf[kValueBufferSize] = {};
  // The same buffer carries the text in and the binary value out: a 4-byte day number for a date,
  // an 8-byte double for a timestamp.
  std::strcpy(reinterpret_cast<char*>(buf), "2009-3-7");
  EXPECT_TRUE(DateTimeTextToValue(buf, dtDate));
  int32_t day;
  std::memcpy(&day, buf, 4);
  EXPECT_EQ(day, 733473);
  // Unreadable text returns false but still leaves a usable value, midnight of 1899-12-30.
  std::strcpy(reinterpret_cast<char*>(buf), "bogus");
  EXPECT_FALSE(DateTimeTextToValue(buf, dtTimeStamp));
  double ts;
  std::memcpy(&ts, buf, 8);
  EXPECT_EQ(ts, 693594.0 * 86400000.0);
  // For a type that is neither date nor time the call succeeds and leaves the text alone.
  std::strcpy(reinterpret_cast<char*>(buf), "keep");
  EXPECT_TRUE(DateTimeTextToValue(buf, dtInteger));
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "keep");
}

// A value in the work buffer.
struct Value {
  // Zeroed, so the bytes past a short value are known.
  uint8_t b[kValueBufferSize] = {};
  template <typename T>
  static Value Of(T v) {
    Value x;
    // Copying bytes avoids reading or writing the buffer through a pointer of the wrong type or
    // alignment.
    std::memcpy(x.b, &v, sizeof v);
    return x;
  }
  static Value Text(const char* s) {
    Value x;
    // The text and its terminator must fit in kValueBufferSize.
    std::strcpy(reinterpret_cast<char*>(x.b), s);
    return x;
  }
  template <typename T>
  T As() const {
    T v;
    std::memcpy(&v, b, sizeof v);
    return v;
  }
  std::string Str() const { return reinterpret_cast<const char*>(b); }
};

TEST(FieldValueTest, ConvertNumbers) {
  // Fractions are dropped toward zero before the range check: -2.9 gives -2, and 32767.9 still
  // fits a smallint.
  struct Case {
    const char* what;
    uint8_t from;
    Value v;
    uint8_t to;
    int64_t expected;
  } cases[] = {
      {"float 2.9", dtFloat, Value::Of(2.9), dtInteger, 2},
      {"float -2.9", dtFloat, Value::Of(-2.9), dtInteger, -2},
      {"text 32767", dtString, Value::Text("32767"), dtSmallInt, 32767},
      {"text -32768", dtString, Value::Text("-32768"), dtSmallInt, -32768},
      {"smallint 7 to word", dtSmallInt, Value::Of(int16_t(7)), dtWord, 7},
      {"smallint -1 to large", dtSmallInt, Value::Of(int16_t(-1)), dtLargeInt, -1},
      {"word 65535 to integer", dtWord, Value::Of(uint16_t(65535)), dtInteger, 65535},
      {"integer -32768 to smallint", dtInteger, Value::Of(int32_t(-32768)), dtSmallInt, -32768},
      {"large to integer", dtLargeInt, Value::Of(int64_t(-2147483648LL)), dtInteger, -2147483648LL},
      {"large to word", dtLargeInt, Value::Of(int64_t(65535)), dtWord, 65535},
      {"float 32767.9 to smallint", dtFloat, Value::Of(32767.9), dtSmallInt, 32767},
      {"text 123456789012345 to large", dtString, Value::Text("123456789012345"), dtLargeInt, 123456789012345LL},
      {"boolean to integer", dtBoolean, Value::Of(uint16_t(1)), dtInteger, 1},
      {"smallint 3 to boolean", dtSmallInt, Value::Of(int16_t(3)), dtBoolean, 1},
  };
  for (const Case& c : cases) {
    // ConvertValue overwrites its buffer, so it works on a copy of the constant case.
    Value v = c.v;
    ASSERT_TRUE(ConvertValue(c.from, 8, v.b, 0, 8, c.to)) << c.what;
    // The result is read at the width and sign of the target type. Read as int16_t, a word of
    // 65535 would appear as -1.
    int64_t got = c.to == dtSmallInt  ? v.As<int16_t>()
                  : c.to == dtWord    ? v.As<uint16_t>()
                  : c.to == dtInteger ? v.As<int32_t>()
                  : c.to == dtBoolean ? v.As<uint16_t>()
                                      : v.As<int64_t>();
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(FieldValueTest, ConvertTextsDatesAndBcd) {
  Value v = Value::Text("2009-03-07 14:00");
  ASSERT_TRUE(ConvertValue(dtString, 101, v.b, 0, 8, dtTimeStamp));
  EXPECT_EQ(v.As<double>(), 63372117600000.0);
  // Going to a time drops the day. The way back below has no day to restore and uses 1899-12-30,
  // so the date of the first text is lost.
  ASSERT_TRUE(ConvertValue(dtTimeStamp, 8, v.b, 0, 4, dtTime));
  EXPECT_EQ(v.As<int32_t>(), 14 * 3600000);
  ASSERT_TRUE(ConvertValue(dtTime, 4, v.b, 0, 8, dtTimeStamp));
  EXPECT_EQ(v.As<double>(), 59926572000000.0);
  ASSERT_TRUE(ConvertValue(dtTimeStamp, 8, v.b, 0, 101, dtString));
  EXPECT_EQ(v.Str(), "1899-12-30 14:00");
  v = Value::Of(int32_t(733473));
  ASSERT_TRUE(ConvertValue(dtDate, 4, v.b, 0, 101, dtString));
  EXPECT_EQ(v.Str(), "2009-03-07");
  v = Value::Of(uint16_t(0));
  ASSERT_TRUE(ConvertValue(dtBoolean, 2, v.b, 0, 101, dtString));
  EXPECT_EQ(v.Str(), "False");
  v = Value::Text("12.345");
  // The fourth argument is the number of decimals for a BCD target: 12.345 with 2 becomes 12.35.
  ASSERT_TRUE(ConvertValue(dtString, 101, v.b, 2, kBCDSize, dtBCD));
  ASSERT_TRUE(ConvertValue(dtBCD, kBCDSize, v.b, 0, 101, dtString));
  EXPECT_EQ(v.Str(), "12.35");
  v = Value::Of(int64_t(7));
  ASSERT_TRUE(ConvertValue(dtLargeInt, 8, v.b, 1, kBCDSize, dtBCD));
  ASSERT_TRUE(ConvertValue(dtBCD, kBCDSize, v.b, 0, 8, dtFloat));
  EXPECT_EQ(v.As<double>(), 7.0);
  v = Value::Text("abcdef");
  // The fifth argument is the target size, which cuts the text to 3 characters.
  ASSERT_TRUE(ConvertValue(dtString, 101, v.b, 0, 3, dtString));
  EXPECT_EQ(v.Str(), "abc");
  v = Value::Text("abcdef");
  ASSERT_TRUE(ConvertValue(dtString, 101, v.b, 0, 4, dtBytes));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v.b), 5), std::string("abcd\0", 5));
}

TEST(FieldValueTest, ConversionsThatFailLeaveAZeroValue) {
  // Which pairs convert is not symmetric: a boolean goes to an integer, yet an integer does not go
  // to a boolean. For the narrowing cases, keeping the low 16 bits would turn 70000 into 4464 and
  // 65537 into 1.
  struct Case {
    const char* what;
    uint8_t from;
    Value v;
    uint8_t to;
  } cases[] = {
      {"boolean to float", dtBoolean, Value::Of(uint16_t(1)), dtFloat},
      {"integer to boolean", dtInteger, Value::Of(int32_t(1)), dtBoolean},
      {"date to time", dtDate, Value::Of(int32_t(733473)), dtTime},
      {"bytes to blob", dtBytes, Value::Text("ab"), dtBlob},
      {"bad date text", dtString, Value::Text("2009/03/07"), dtDate},
      {"float to currency out of range", dtFloat, Value::Of(1e300), dtBCD},
      {"float nan to integer", dtFloat, Value::Of(std::nan("")), dtInteger},
      {"text to integer out of range", dtString, Value::Text("3000000000"), dtInteger},
      // A narrower integer that cannot hold the value refuses it rather than
      // keep the low bits (which would be another number).
      {"text 70000 to smallint", dtString, Value::Text("70000"), dtSmallInt},
      {"smallint -1 to word", dtSmallInt, Value::Of(int16_t(-1)), dtWord},
      {"word 40000 to smallint", dtWord, Value::Of(uint16_t(40000)), dtSmallInt},
      {"integer 65537 to smallint", dtInteger, Value::Of(int32_t(65537)), dtSmallInt},
      {"large 2^53+1 to smallint", dtLargeInt, Value::Of(int64_t(9007199254740993LL)), dtSmallInt},
      {"large to integer", dtLargeInt, Value::Of(int64_t(0x100000005)), dtInteger},
      {"float 1e10 to integer", dtFloat, Value::Of(1e10), dtInteger},
      {"float -1 to word", dtFloat, Value::Of(-1.0), dtWord},
  };
  for (const Case& c : cases) {
    Value v = c.v;
    EXPECT_FALSE(ConvertValue(c.from, 8, v.b, 0, 8, c.to)) << c.what;
    // Reads the first 8 bytes at once, so nothing of the source may remain after a failure.
    EXPECT_EQ(v.As<int64_t>(), 0) << c.what;
  }
  // Types without conversions pass unchanged.
  Value v = Value::Text("opaque");
  EXPECT_TRUE(ConvertValue(dtReserved14, 10, v.b, 0, 101, dtString));
  EXPECT_EQ(v.Str(), "opaque");
}

}  // namespace
}  // namespace vdb
