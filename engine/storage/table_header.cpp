// Encodes and decodes the table header and field descriptors, and lays out the
// record. The byte layout is documented in table_header.h.
#include "engine/storage/table_header.h"

#include <algorithm>

#include "engine/base/engine_error.h"
#include "engine/storage/field_types.h"
#include "engine/storage/field_value.h"
#include "platform/locale.h"

namespace vdb {

namespace layout {

// Converts the table header and the field descriptors to and from fixed byte blocks, checks field
// definitions and places the fields in a record. Encode and Decode of a type use the same offsets,
// so a change to one needs the same change in the other. PutShortString cuts a text that is too
// long, while GetShortString reports a length that cannot be right, and Decode passes that on as
// its result. ComputeRecordGeometry fills in the storage sizes and offsets that a descriptor's
// Encode writes as they stand.
bool GetShortString(const uint8_t* p, int width, std::string& out) {
  int n = p[0];
  // The width includes the length byte, so a width of 51 holds 50 characters. A stored length of
  // 200 gives false and a text cut to 50, and the read stays inside the field.
  bool ok = n <= width - 1;
  n = std::min(n, width - 1);
  out.assign(reinterpret_cast<const char*>(p + 1), size_t(n));
  return ok;
}

void PutShortString(uint8_t* p, int width, const std::string& s) {
  size_t n = std::min(s.size(), size_t(width - 1));
  // Clears the whole width first, so nothing of an older, longer text stays behind: "abc" in a
  // width of 51 becomes the byte 3, three characters and 47 zeros.
  std::memset(p, 0, size_t(width));
  p[0] = uint8_t(n);
  std::memcpy(p + 1, s.data(), n);
}

// Trims spaces only; tabs and other white space stay. A text of blanks becomes empty.
std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace layout

using namespace layout;

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  std::string x = TrimBlanks(a), y = TrimBlanks(b);
  if (x.size() != y.size()) return false;
  const uint8_t* up = platform::UpperTable1252();
  // The cast keeps characters from 128 up from indexing the table with a negative number where
  // char is signed.
  for (size_t i = 0; i < x.size(); ++i)
    if (up[uint8_t(x[i])] != up[uint8_t(y[i])]) return false;
  return true;
}

namespace {

// Expects a trimmed name and tests the upper-case form of its first byte, so "a" passes as "A"
// while a digit or a blank fails.
bool ValidNameStart(const std::string& Name) {
  if (Name.empty()) return false;
  uint8_t c = platform::UpperTable1252()[uint8_t(Name[0])];
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 128 && c <= 254);
}

bool KnownType(uint8_t DataType) { return DataType > dtUnknown && DataType <= kLastDataType; }

}  // namespace

// With Stored the definitions are judged as they are and left unchanged; without it names are
// trimmed and cut, and sizes or decimals that the type does not use are set to 0. The first error
// ends the check with BadField naming the field, and earlier fields may have been changed by then.
// On success BadField is empty.
int CheckFieldDefinitions(std::vector<TFieldDescriptor>& Fields, bool Stored, std::string& BadField) {
  for (size_t i = 0; i < Fields.size(); ++i) {
    TFieldDescriptor& f = Fields[i];
    if (!Stored) {
      f.FieldName = TrimBlanks(f.FieldName);
      // Cut before the duplicate check, so two long names that differ only past kMaxNameLength
      // count as the same name.
      if (f.FieldName.size() > kMaxNameLength) f.FieldName.resize(kMaxNameLength);
    } else if (f.FieldName != TrimBlanks(f.FieldName)) {
      BadField = f.FieldName;
      return kErrInvalidFieldName;
    }
    BadField = f.FieldName;
    if (!ValidNameStart(f.FieldName)) return kErrInvalidFieldName;
    // Looking at earlier fields only still compares each pair once, and their names are already in
    // final form.
    for (size_t j = 0; j < i; ++j) {
      if (SameNameIgnoringCase(Fields[j].FieldName, f.FieldName)) return kErrInvalidFieldName;
      if (Fields[j].FieldNumber == f.FieldNumber) return kErrInvalidFieldDefinition;
    }
    // Comes before the checks below, which depend on the type.
    if (!KnownType(f.DataType)) return kErrInvalidFieldDefinition;
    if (HasDeclaredSize(f.DataType)) {
      if (f.DeclaredSize < 1 || f.DeclaredSize > kMaxDeclaredSize) return kErrInvalidFieldDefinition;
    } else if (f.DeclaredSize != 0) {
      if (Stored) return kErrInvalidFieldDefinition;
      f.DeclaredSize = 0;
    }
    if (f.DataType != dtBCD && f.DeclaredDecimals != 0) {
      if (Stored) return kErrInvalidFieldDefinition;
      f.DeclaredDecimals = 0;
    }
    if (f.Derived) return kErrInvalidFieldDefinition;
    // An empty text sets no default or limit and is skipped. The pointers stay valid through the
    // loop because str() returns a reference to a stored string, not a temporary.
    for (const std::string* text : {&f.DefaultValue.str(), &f.MinValue.str(), &f.MaxValue.str()})
      if (!text->empty() && !IsValidConstantText(*text, f.DataType)) return kErrInvalidFieldCheck;
  }
  BadField.clear();
  return 0;
}

void TTableHeader::Encode(uint8_t* out) const {
  // Bytes that no field below covers are written as 0; out must have room for kTableHeaderSize
  // bytes.
  std::memset(out, 0, kTableHeaderSize);
  PutI32(out + 0, ChangeCount);
  PutU32(out + 4, BlobBlockSize);
  out[8] = FormatVersion;
  PutI32(out + kFirstFreeRecordOffset, FirstFreeRecord);
  PutI32(out + kNextRecordNumberOffset, NextRecordNumber);
  PutI32(out + 17, LastAutoIncValue);
  PutU16(out + kRecordSizeOffset, RecordSize);
  PutU16(out + kFieldCountOffset, FieldCount);
  PutU16(out + 25, BlobFieldCount);
  PutF64(out + 27, LastWriteTime);
  // Takes bytes 35 to 85, one for the length and 50 for text, right up to Encrypted at 86.
  PutShortString(out + 35, kShortTextWidth, Description);
  out[86] = Encrypted;
  std::memcpy(out + 87, PasswordData, 16);
  PutU16(out + 103, LocaleLanguage);
  PutU16(out + 105, LocaleSort);
  PutU16(out + 107, TableVersionMajor);
  PutU16(out + 109, TableVersionMinor);
  out[111] = DirtyFlag;
  PutI32(out + 112, LastBlobStamp);
  PutI64(out + 116, WriterVersion);
}

// False means only that the length byte of Description exceeds its width; the fields are filled in
// even then. The other values come out as stored, for the caller to judge.
bool TTableHeader::Decode(const uint8_t* in) {
  ChangeCount = GetI32(in + 0);
  BlobBlockSize = GetU32(in + 4);
  FormatVersion = in[8];
  FirstFreeRecord = GetI32(in + kFirstFreeRecordOffset);
  NextRecordNumber = GetI32(in + kNextRecordNumberOffset);
  LastAutoIncValue = GetI32(in + 17);
  RecordSize = GetU16(in + kRecordSizeOffset);
  FieldCount = GetU16(in + kFieldCountOffset);
  BlobFieldCount = GetU16(in + 25);
  LastWriteTime = GetF64(in + 27);
  bool ok = GetShortString(in + 35, kShortTextWidth, Description);
  Encrypted = in[86];
  std::memcpy(PasswordData, in + 87, 16);
  LocaleLanguage = GetU16(in + 103);
  LocaleSort = GetU16(in + 105);
  TableVersionMajor = GetU16(in + 107);
  TableVersionMinor = GetU16(in + 109);
  DirtyFlag = 0;  // the writer's flag means nothing to a reader
  LastBlobStamp = GetI32(in + 112);
  WriterVersion = GetI64(in + 116);
  return ok;
}

// The vdb:: is needed: inside the class the plain name finds this member, which hides the free
// function.
bool TFieldDescriptor::IsAutoInc() const { return vdb::IsAutoInc(DataType, SubType); }
bool TFieldDescriptor::IsBlob() const { return DataType == dtBlob; }

void TFieldDescriptor::Encode(uint8_t* out) const {
  std::memset(out, 0, kFieldDescriptorSize);
  PutU16(out + 0, FieldNumber);
  PutShortString(out + 2, kNameWidth, FieldName);
  PutShortString(out + 33, kShortTextWidth, FieldDescription);
  out[84] = DataType;
  out[85] = SubType;
  out[86] = DeclaredSize;
  out[87] = DeclaredDecimals;
  out[88] = StorageSize;
  out[89] = StorageDecimals;
  PutU16(out + 90, RecordOffset);
  out[92] = Required;
  out[93] = CharCase;
  // Three texts of 51 bytes follow each other at 94, 145 and 196 and end just before Derived at
  // 247.
  PutShortString(out + 94, kShortTextWidth, MinValue);
  PutShortString(out + 145, kShortTextWidth, MaxValue);
  PutShortString(out + 196, kShortTextWidth, DefaultValue);
  out[247] = Derived;
}

bool TFieldDescriptor::Decode(const uint8_t* in) {
  FieldNumber = GetU16(in + 0);
  bool ok = GetShortString(in + 2, kNameWidth, FieldName);
  std::string text;
  // Uses &= and not &&, so the remaining texts are still read after a bad one. The string text is
  // reused, so each value must be copied out before the next read.
  ok &= GetShortString(in + 33, kShortTextWidth, text);
  FieldDescription = text;
  DataType = in[84];
  SubType = in[85];
  DeclaredSize = in[86];
  DeclaredDecimals = in[87];
  StorageSize = in[88];
  StorageDecimals = in[89];
  RecordOffset = GetU16(in + 90);
  Required = in[92];
  CharCase = in[93];
  ok &= GetShortString(in + 94, kShortTextWidth, text);
  MinValue = text;
  ok &= GetShortString(in + 145, kShortTextWidth, text);
  MaxValue = text;
  ok &= GetShortString(in + 196, kShortTextWidth, text);
  DefaultValue = text;
  Derived = in[247];
  return ok;
}

const std::vector<TFieldDescriptor>& TSharedFieldList::Empty() {
  // Built once, at the first call, and shared by all callers.
  static const std::vector<TFieldDescriptor> empty;
  return empty;
}

// Lays the fields out in list order after the record prefix and returns the full record length.
// With sizes 4 and 20 the fields start at the prefix size and 5 bytes after it, and the record
// ends 26 bytes after the prefix.
int64_t ComputeRecordGeometry(std::vector<TFieldDescriptor>& Fields, int& BlobFieldCount) {
  int64_t offset = kRecordPrefixSize;
  BlobFieldCount = 0;
  for (TFieldDescriptor& f : Fields) {
    f.StorageSize = uint8_t(StorageSizeOf(f.DataType, f.DeclaredSize));
    f.StorageDecimals = f.DeclaredDecimals;
    if (f.IsBlob()) ++BlobFieldCount;
    if (f.IsAutoInc()) {
      // These fields have a fixed place and do not move offset, so they add nothing to the length.
      f.RecordOffset = kAutoIncRecordOffset;
      continue;
    }
    // Held at 65535 because a plain cast would wrap, turning 65540 into 4. The 64-bit result still
    // carries the true length, so a caller can see that the record is too long.
    f.RecordOffset = uint16_t(std::min<int64_t>(offset, 65535));
    offset += 1 + f.StorageSize;
  }
  return offset;
}

}  // namespace vdb
