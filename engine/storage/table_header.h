// clang-format off
// The head of a data file: the table header and the field descriptors, and the
// record geometry computed from them.
//
// Data file layout (all integers little-endian):
//
//   offset 0                      table header, 127 bytes
//   offset 127                    FieldCount field descriptors, 768 bytes each
//   offset 127 + 768*FieldCount   records, RecordSize bytes each; record n
//                                 (from 1) at 127 + 768*FieldCount + (n-1)*RecordSize
//
// Table header (127 bytes):
//
//   off  width  name               meaning
//   0    4      ChangeCount        int32; +1 on every header write; other sessions
//                                  compare it to learn that the table changed
//   4    4      BlobBlockSize      uint32; blob block size; 0 means 512
//   8    1      FormatVersion      always 5
//   9    4      FirstFreeRecord    int32; first deleted record slot, 0 when none
//   13   4      NextRecordNumber   int32; highest record number ever used + 1
//   17   4      LastAutoIncValue   int32; last AutoInc value given out
//   21   2      RecordSize         uint16; bytes per record image
//   23   2      FieldCount         uint16; 1 to 1024
//   25   2      BlobFieldCount     uint16; fields of type 3, at most 128
//   27   8      LastWriteTime      double; local time of the last header write as
//                                  days since 1899-12-30, minus 693594.0
//   35   51     Description        length byte + up to 50 characters
//   86   1      Encrypted          0 or 1
//   87   16     (password data)    0 for tables that are not encrypted
//   103  2      LocaleLanguage     uint16; 0 = byte order ("ANSI Standard")
//   105  2      LocaleSort         uint16
//   107  2      TableVersionMajor  uint16
//   109  2      TableVersionMinor  uint16
//   111  1      (dirty flag)       the writer's HeaderDirty; ignored when read
//   112  4      LastBlobStamp      int32; last stamp given to a changed blob
//   116  8      WriterVersion      int64, value * 10000; written as 33000
//   124  3      reserved           0
//
// Field descriptor (768 bytes):
//
//   off  width  name               meaning
//   0    2      FieldNumber        uint16; the descriptor's position, from 1
//   2    31     FieldName          length byte + up to 30 characters
//   33   51     FieldDescription   length byte + up to 50 characters
//   84   1      DataType           engine field type
//   85   1      SubType            sub-type
//   86   1      DeclaredSize       length of types 1, 9, 15 (1 to 250), else 0
//   87   1      DeclaredDecimals   decimals of type 8, else 0
//   88   1      StorageSize        value bytes in the record
//   89   1      StorageDecimals    copy of DeclaredDecimals
//   90   2      RecordOffset       uint16; offset of the null flag in the record
//                                  (5 for the AutoInc field: the row id)
//   92   1      Required           0 or 1
//   93   1      CharCase           0 as entered, 1 lower, 2 upper
//   94   51     MinValue           length byte + up to 50 characters
//   145  51     MaxValue           length byte + up to 50 characters
//   196  51     DefaultValue       length byte + up to 50 characters
//   247  1      Derived            must be 0 in stored tables
//   248  520    reserved           0 on file
//
// Record geometry: every record starts with a 9-byte prefix (deleted flag, link,
// row id). The AutoInc field lives in the row id (offset 5) and takes no room of
// its own; every other field gets, in descriptor order, a null-flag byte and
// StorageSize value bytes, the first at offset 9.
// clang-format on
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/sparse_text.h"

namespace vdb {

constexpr int kTableHeaderSize = 127;
constexpr int kFieldDescriptorSize = 768;
constexpr uint8_t kTableFormatVersion = 5;
constexpr int kMaxFieldCount = 1024;
constexpr int kMaxBlobFieldCount = 128;
constexpr int kMinBlobBlockSize = 64;
constexpr int kMaxBlobBlockSize = 65535;
constexpr uint32_t kDefaultBlobBlockSize = 512;
constexpr int kRecordPrefixSize = 9;
// Offsets of the header fields that the tools read or patch in place.
constexpr int kFirstFreeRecordOffset = 9;
constexpr int kNextRecordNumberOffset = 13;
constexpr int kRecordSizeOffset = 21;
constexpr int kFieldCountOffset = 23;
// The record image's prefix (data_file.h): the deleted flag, the link (an
// active record's own number) and the RowId (the AutoInc field's value).
constexpr int kRecordDeletedOffset = 0;
constexpr int kRecordLinkOffset = 1;
constexpr int kAutoIncRecordOffset = 5;
// Values of the deleted flag.
constexpr uint8_t kRecordActive = 0;
constexpr uint8_t kRecordDeleted = 1;
// Values of a field's null flag (the byte at its RecordOffset).
constexpr uint8_t kFieldIsNull = 0;
constexpr uint8_t kFieldHasValue = 1;
// A string field's CharCase: how its values are folded when written.
enum : uint8_t { ccAsEntered = 0, ccLower = 1, ccUpper = 2 };
// A blob field in a record: null flag, then FirstBlock and Stamp.
constexpr int kBlobFirstBlockOffset = 1;
constexpr int kBlobStampOffset = 5;
constexpr int kMaxRecordSize = 65535;
// Names and texts in the header and the descriptors: a length byte and up to
// this many characters.
constexpr int kMaxNameLength = 30;       // field names (and index names in the index file)
constexpr int kMaxShortTextLength = 50;  // descriptions, minimum, maximum and default values
constexpr int kNameWidth = kMaxNameLength + 1;
constexpr int kShortTextWidth = kMaxShortTextLength + 1;
// Longest short string (a length byte and its characters).
constexpr int kMaxShortStringLength = 255;
constexpr int64_t kWriterVersionStamp = 33000;
constexpr double kLastWriteTimeBias = 693594.0;

// Little-endian access to stored bytes. Callers bound-check the buffer.
namespace layout {
inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t GetI32(const uint8_t* p) { return int32_t(GetU32(p)); }
inline uint64_t GetU64(const uint8_t* p) { return uint64_t(GetU32(p)) | (uint64_t(GetU32(p + 4)) << 32); }
inline int64_t GetI64(const uint8_t* p) { return int64_t(GetU64(p)); }
inline double GetF64(const uint8_t* p) {
  uint64_t u = GetU64(p);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, uint32_t(v)); }
inline void PutU64(uint8_t* p, uint64_t v) {
  PutU32(p, uint32_t(v));
  PutU32(p + 4, uint32_t(v >> 32));
}
inline void PutI64(uint8_t* p, int64_t v) { PutU64(p, uint64_t(v)); }
inline void PutF64(uint8_t* p, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  PutU64(p, u);
}
// A short string in a field of `width` bytes: a length byte and up to width-1
// characters. Get returns false when the length byte does not fit the field
// (the text is then cut to the field).
bool GetShortString(const uint8_t* p, int width, std::string& out);
void PutShortString(uint8_t* p, int width, const std::string& s);
std::string TrimBlanks(const std::string& s);
}  // namespace layout

// Names of fields, tables and files compare blank-trimmed and ignoring case.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

// The 127-byte table header, decoded.
struct TTableHeader {
  int32_t ChangeCount = 0;
  uint32_t BlobBlockSize = 0;
  uint8_t FormatVersion = kTableFormatVersion;
  int32_t FirstFreeRecord = 0;
  int32_t NextRecordNumber = 1;
  int32_t LastAutoIncValue = 0;
  uint16_t RecordSize = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  double LastWriteTime = 0;
  std::string Description;
  uint8_t Encrypted = 0;
  uint8_t PasswordData[16] = {};
  uint16_t LocaleLanguage = 0;
  uint16_t LocaleSort = 0;
  uint16_t TableVersionMajor = 0;
  uint16_t TableVersionMinor = 0;
  uint8_t DirtyFlag = 0;  // byte 111: written as the writer's state, ignored when read
  int32_t LastBlobStamp = 0;
  int64_t WriterVersion = 0;

  // The block size the blob file uses: BlobBlockSize, or 512 when it is 0.
  uint32_t EffectiveBlobBlockSize() const { return BlobBlockSize ? BlobBlockSize : kDefaultBlobBlockSize; }

  void Encode(uint8_t* out) const;  // writes kTableHeaderSize bytes
  // Reads kTableHeaderSize bytes; false when a length byte is out of range.
  bool Decode(const uint8_t* in);
};

// One field descriptor. The named members are the stored ones; the cursor's
// bookkeeping members after them never reach the file.
struct TFieldDescriptor {
  uint16_t FieldNumber = 0;
  std::string FieldName;
  TSparseText FieldDescription;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t DeclaredSize = 0;
  uint8_t DeclaredDecimals = 0;
  uint8_t StorageSize = 0;
  uint8_t StorageDecimals = 0;
  uint16_t RecordOffset = 0;
  uint8_t Required = 0;
  uint8_t CharCase = ccAsEntered;
  TSparseText MinValue;
  TSparseText MaxValue;
  TSparseText DefaultValue;
  uint8_t Derived = 0;

  bool IsAutoInc() const;  // type 6, sub-type 29
  bool IsBlob() const;     // type 3

  void Encode(uint8_t* out) const;  // writes kFieldDescriptorSize bytes; reserved room zero
  // Reads kFieldDescriptorSize bytes; false when a length byte is out of range.
  bool Decode(const uint8_t* in);
};

// The field descriptors of an open table, shared by its data file and the
// cursors on it, and never changed in place: the data file replaces the whole
// list when its descriptors change, and a cursor keeps the list it took until
// it loads the descriptors again. An empty list costs no allocation.
class TSharedFieldList {
 public:
  TSharedFieldList() = default;
  TSharedFieldList(std::vector<TFieldDescriptor> Fields)  // NOLINT: a list converts
      : List_(std::make_shared<const std::vector<TFieldDescriptor>>(std::move(Fields))) {}

  const std::vector<TFieldDescriptor>& List() const { return List_ ? *List_ : Empty(); }
  operator const std::vector<TFieldDescriptor>&() const { return List(); }  // NOLINT: reads as the list
  size_t size() const { return List().size(); }
  bool empty() const { return List().empty(); }
  const TFieldDescriptor& operator[](size_t I) const { return List()[I]; }
  const TFieldDescriptor& at(size_t I) const { return List().at(I); }
  const TFieldDescriptor& front() const { return List().front(); }
  const TFieldDescriptor& back() const { return List().back(); }
  std::vector<TFieldDescriptor>::const_iterator begin() const { return List().begin(); }
  std::vector<TFieldDescriptor>::const_iterator end() const { return List().end(); }

 private:
  static const std::vector<TFieldDescriptor>& Empty();
  std::shared_ptr<const std::vector<TFieldDescriptor>> List_;
};

// Record geometry of a field list: assigns StorageSize, StorageDecimals and
// RecordOffset to every descriptor in order and returns the record size (which
// may exceed kMaxRecordSize; the caller decides). Counts the blob fields.
// REQUIRES: DataType, SubType, DeclaredSize and DeclaredDecimals are set.
int64_t ComputeRecordGeometry(std::vector<TFieldDescriptor>& Fields, int& BlobFieldCount);

// Checks a field list against the create rules. With Stored false (create),
// names are blank-trimmed and cut to 30 characters, DeclaredSize is cleared for
// types without one and DeclaredDecimals unless the type is BCD; with Stored
// true (verification of a stored table) nothing is changed and the stored
// values must already be in that form. Returns 0, or the code of the first
// failure (10000 definition, 10006 constant, 10038 name) with BadField naming
// the field.
int CheckFieldDefinitions(std::vector<TFieldDescriptor>& Fields, bool Stored, std::string& BadField);

// Byte offset of the first record in a data file with FieldCount descriptors.
inline int64_t RecordAreaOffset(int FieldCount) {
  return int64_t(kTableHeaderSize) + int64_t(kFieldDescriptorSize) * FieldCount;
}

}  // namespace vdb
