// Field values between JSON and the table.
#include "tools/vdb/field_values.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/date_time.h"
#include "framework/field_types.h"
#include "tools/vdb/text_codec.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

// The questions PrepareValueOf asks of a JSON value, for each parser.
class TNlohmannValue {
 public:
  explicit TNlohmannValue(const TJson& V) : V_(V) {}
  bool IsNull() const { return V_.is_null(); }
  bool IsString() const { return V_.is_string(); }
  std::string_view String() const { return V_.get_ref<const std::string&>(); }
  bool IsBoolean() const { return V_.is_boolean(); }
  bool Boolean() const { return V_.get<bool>(); }
  bool IsInteger() const { return V_.is_number_integer(); }
  // The value is compared, not just its type, because this parser also keeps small non-negative
  // integers as unsigned. 9223372036854775808 is the first value beyond.
  bool BeyondInt64() const {
    return V_.is_number_unsigned() && V_.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  }
  int64_t Int() const { return V_.get<int64_t>(); }
  std::string IntegerText() const {
    // Reading an unsigned value as unsigned keeps numbers above the int64 maximum exact, which BCD
    // fields need.
    return V_.is_number_unsigned() ? std::to_string(V_.get<uint64_t>()) : std::to_string(V_.get<int64_t>());
  }
  bool IsNumber() const { return V_.is_number(); }
  double Double() const { return V_.get<double>(); }
  // An object of one member, "base64", a string: its text.
  bool Base64Member(std::string_view& Text) const {
    // The test for the key must come before the lookup: operator[] on a const object has no
    // defined result for a missing key.
    if (!V_.is_object() || V_.size() != 1 || !V_.contains("base64") || !V_["base64"].is_string()) return false;
    Text = V_["base64"].get_ref<const std::string&>();
    return true;
  }

 private:
  // A reference, not a copy: the JSON value must outlive this wrapper.
  const TJson& V_;
};

// Answers the same questions from the parser module's flat struct. Its text views point into
// memory the parser owns, so they hold only until the next parse.
class TModuleValue {
 public:
  explicit TModuleValue(const TJsonlValue& V) : V_(V) {}
  bool IsNull() const { return V_.Kind == kJsonlNull; }
  bool IsString() const { return V_.Kind == kJsonlString; }
  // The length travels with the pointer, so a NUL inside the text is kept and PrepareValueOf can
  // refuse it.
  std::string_view String() const { return {V_.Text, V_.Length}; }
  bool IsBoolean() const { return V_.Kind == kJsonlBoolean; }
  bool Boolean() const { return V_.Boolean; }
  bool IsInteger() const { return V_.Kind == kJsonlInt || V_.Kind == kJsonlUInt; }
  // The kind alone is enough, because Flatten turns each unsigned value that fits int64 into
  // kJsonlInt.
  bool BeyondInt64() const { return V_.Kind == kJsonlUInt; }
  int64_t Int() const { return V_.Int; }
  std::string IntegerText() const { return V_.Kind == kJsonlUInt ? std::to_string(V_.UInt) : std::to_string(V_.Int); }
  bool IsNumber() const { return IsInteger() || V_.Kind == kJsonlDouble; }
  double Double() const {
    return V_.Kind == kJsonlInt ? double(V_.Int) : V_.Kind == kJsonlUInt ? double(V_.UInt) : V_.Double;
  }
  bool Base64Member(std::string_view& Text) const {
    if (V_.Kind != kJsonlBase64) return false;
    Text = {V_.Text, V_.Length};
    return true;
  }

 private:
  const TJsonlValue& V_;
};

// Checks and converts without touching the field. The field's type decides which member of TValue
// is filled, and StoreValue reads that same member, so a type added here may need a case there
// too.
template <typename J>
TValue PrepareValueOf(TField* F, const J& V, const std::string& Where) {
  std::string Name = Quoted(F->FieldName());
  // Builds the error but leaves the throw to the caller, so each refusal visibly ends its path.
  auto Fail = [&](const std::string& Why) -> TDataError { return TDataError(Where + "field " + Name + ": " + Why); };
  TValue Out;
  Out.Field = F;
  // Comes before the null test, so even an explicit null is refused for an AutoInc field.
  if (F->DataType() == ftAutoInc) throw Fail("an AutoInc field takes the next value; leave it out");
  // Null is accepted here for any other type, even one the switch below refuses. Whether the field
  // may be empty is not checked.
  if (V.IsNull()) {
    Out.Null = true;
    return Out;
  }
  switch (F->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftMemo:
    case ftFmtMemo: {
      if (!V.IsString()) throw Fail("a string is expected");
      if (!Utf8ToCp1252(V.String(), Out.Bytes)) throw Fail("the text is not one Windows-1252 can hold");
      if (Out.Bytes.find('\0') != std::string::npos) throw Fail("the text holds a NUL character");
      // The length is taken after conversion, so an "é" of two UTF-8 bytes counts as one
      // character. Memos have no limit here.
      if (!F->IsBlob() && static_cast<int>(Out.Bytes.size()) > F->Size())
        throw Fail("longer than " + std::to_string(F->Size()) + " characters");
      return Out;
    }
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary: {
      std::string_view Text;
      if (!V.Base64Member(Text)) throw Fail("an object {\"base64\": \"...\"} is expected");
      if (!Base64Decode(std::string(Text), Out.Bytes)) throw Fail("the base64 text is not valid");
      // A VarBytes size includes two bytes that are not data: a size of 12 accepts 10 bytes. -1
      // means no limit, for the blob types.
      int Limit = F->DataType() == ftBytes ? F->Size() : F->DataType() == ftVarBytes ? F->Size() - 2 : -1;
      if (Limit >= 0 && static_cast<int>(Out.Bytes.size()) > Limit)
        throw Fail("longer than " + std::to_string(Limit) + " bytes");
      return Out;
    }
    case ftBoolean:
      if (!V.IsBoolean()) throw Fail("true or false is expected");
      Out.Bool = V.Boolean();
      return Out;
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftLargeint: {
      if (!V.IsInteger()) throw Fail("an integer is expected");
      // Must come before Int(), which cannot represent such a value.
      if (V.BeyondInt64()) throw Fail("out of range");
      Out.Int = V.Int();
      // The full int64 range stays in force for ftLargeint; the narrower types replace it. 70000
      // fits an ftInteger field but is refused for ftWord.
      int64_t Lo = std::numeric_limits<int64_t>::min(), Hi = std::numeric_limits<int64_t>::max();
      if (F->DataType() == ftSmallint) Lo = -32768, Hi = 32767;
      if (F->DataType() == ftWord) Lo = 0, Hi = 65535;
      if (F->DataType() == ftInteger)
        Lo = std::numeric_limits<int32_t>::min(), Hi = std::numeric_limits<int32_t>::max();
      if (Out.Int < Lo || Out.Int > Hi) throw Fail(std::to_string(Out.Int) + " is out of range");
      return Out;
    }
    case ftBCD: {
      // Exact decimal text, or a JSON integer: a number with a fraction has
      // already passed through binary floating point when JSON hands it over.
      if (V.IsInteger())
        Out.Bytes = V.IntegerText();
      else if (V.IsString())
        Out.Bytes = std::string(V.String());
      else
        throw Fail("a decimal text such as \"12.50\" or an integer is expected");
      int64_t Currency;
      int Places;
      // The conversion serves only as a check. Currency is dropped, and the text in Out.Bytes is
      // what gets stored.
      if (!DecimalTextToCurrency(Out.Bytes, Currency, Places))
        throw Fail("'" + Out.Bytes + "' is not a decimal number that fits");
      // A field of size 2 refuses "12.505"; one of size 6 still takes no more than four decimals.
      const int Kept = std::min(F->Size(), 4);  // values pass through four decimals
      if (Places > Kept) throw Fail("'" + Out.Bytes + "' has more than " + std::to_string(Kept) + " decimals");
      return Out;
    }
    case ftFloat:
    case ftCurrency:
      if (!V.IsNumber()) throw Fail("a number is expected");
      Out.Float = V.Double();
      // Keeps infinities and NaN, which JSON cannot express, out of the table.
      if (!std::isfinite(Out.Float)) throw Fail("out of range");
      return Out;
    case ftDate:
    case ftTime:
    case ftDateTime: {
      if (!V.IsString()) throw Fail("a string is expected");
      std::string T(V.String());
      bool Ok;
      if (F->DataType() == ftDate) {
        // The exact length refuses shortened dates and trailing text, whatever the parser would
        // accept.
        Ok = T.size() == 10 && TextToDayNumber(T, Out.Native32);
      } else if (F->DataType() == ftTime) {
        // Eight characters are HH:MM:SS, so "12:30" without seconds is refused.
        Ok = T.size() >= 8 && TextToMSecs(T, Out.Native32);
      } else {
        TDateTime D;
        Ok = T.size() >= 19 && TextToDateTime(T, D);
        int32_t Days, Ms;
        // D is split only after a successful parse; otherwise it holds no usable time.
        if (Ok) {
          DateTimeToParts(D, Days, Ms);
          // Milliseconds counted from day 0: day 2 at 01:00 is 2 * 86400000 + 3600000 = 176400000.
          // The product is taken in double because 32 bits would overflow from day 25 on.
          Out.Native64 = static_cast<double>(Days) * kMSecsPerDay + Ms;
        }
      }
      if (!Ok)
        throw Fail("'" + T + "' is not a " +
                   (F->DataType() == ftDate   ? "date (YYYY-MM-DD)"
                    : F->DataType() == ftTime ? "time (HH:MM:SS[.mmm])"
                                              : "timestamp (YYYY-MM-DD HH:MM:SS[.mmm])"));
      return Out;
    }
    default: throw Fail("values of this type cannot be given");
  }
}

}  // namespace

TValue PrepareValue(TField* F, const TJson& V, const std::string& Where) {
  return PrepareValueOf(F, TNlohmannValue(V), Where);
}

TValue PrepareValue(TField* F, const TJsonlValue& V, const std::string& Where) {
  return PrepareValueOf(F, TModuleValue(V), Where);
}

// Expects a value from PrepareValue and checks nothing again; the field pointer must still be
// valid.
void StoreValue(const TValue& V) {
  TField* F = V.Field;
  if (V.Null) {
    F->Clear();
    return;
  }
  switch (F->DataType()) {
    case ftBoolean: F->SetAsBoolean(V.Bool); break;
    case ftSmallint:
    case ftWord:
    case ftInteger:
    // One setter serves the four integer types, since the range was checked for the field's own
    // type.
    case ftLargeint: F->SetAsLargeInt(V.Int); break;
    case ftFloat:
    case ftCurrency: F->SetAsFloat(V.Float); break;
    case ftBCD:
      F->SetAsString(V.Bytes);  // checked decimal text, stored exactly
      break;
    case ftDate:
    // Hands over the address of the 32-bit day number or millisecond count, so no text is parsed a
    // second time.
    case ftTime: F->SetData(&V.Native32); break;
    case ftDateTime: F->SetData(&V.Native64); break;
    // Text and binary values both land here; the string carries its length, so zero bytes in
    // binary data stay part of it.
    default: F->SetAsString(V.Bytes); break;
  }
}

TJson FieldToJson(TField* F) {
  // Tested first, so that a null field does not come out as an empty string or a zero.
  if (F->IsNull()) return nullptr;
  switch (F->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftMemo:
    case ftFmtMemo: return Cp1252ToUtf8(F->AsString());
    case ftBoolean: return F->AsBoolean();
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint: return F->AsLargeInt();
    case ftFloat:
    case ftCurrency: return F->AsFloat();
    case ftBCD: return F->AsString();  // exact decimal text
    case ftDate:
    case ftTime:
    case ftDateTime: return F->AsString();
    // Binary data takes the same one-member object that PrepareValue accepts, so exported values
    // can be read in again.
    default: return TJson{{"base64", Base64Encode(F->AsString())}};
  }
}

}  // namespace vdb::tool
