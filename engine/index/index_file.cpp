// clang-format off
// The index file: header and slot descriptors, definition checks, and the per-slot page caches.
//
// Index header (page 0, 4096 bytes; integers little-endian):
//
//   Offset Width    Name                 Meaning
//   0      4        ChangeCount          +1 on every header write; other sessions compare it
//   4      4        reserved             0
//   8      1        FormatVersion        always 5
//   9      4        PageCount            the number of the next page to append; 1 in a new file
//   13     1        SecondaryIndexCount  secondary slots in use (slots 1 to this count)
//   14     31 x 120 slots 0 to 30        slot descriptors (below); slot 0 is the primary index
//   3734   120      slot 31              "Sys Deleted": one key per record slot
//   3854   120      slot 32              "Sys Text": the full-text index
//   3974   4        ActiveRecordCount    records not deleted
//   3978   1        NoPrimaryIndex       1 when slot 0 is unused
//   3979   1        (flag)               the writer's dirty flag; meaningless on file
//   3980   116      reserved             0
//
// Slot descriptor (120 bytes; slot i at 14 + 120 * i):
//
//   Offset Width Name                Meaning
//   0      31    IndexName           length byte + up to 30 characters; empty for slot 0
//   31     2     KeyLength           bytes per key, row-id suffix of a non-unique slot included
//   33     1     Descending          whole index descending
//   34     1     CaseInsensitive     string key fields upper-cased
//   35     1     Unique              no row-id suffix; always 1 for slot 0
//   36     1     Compression         leaf compression 0 to 3
//   37     1     IndexFieldCount     0 to 16
//   38     16    FieldDescending     one flag per key field
//   54     32    IndexFields         16 field numbers (16-bit), the unused ones 0
//   86     4     RootPage            0 when the tree is empty
//   90     4     FirstFreePage       head of the slot's free chain, 0 when none
//   94     2     reserved            0
//   96     4     FirstParameterPage  parameter chain of the text slot, 0 when none
//   100    1     NoKeyCounts         interior entries carry no subtree key count
//   101    1     TemporaryIndex      pages live in the private temporary page file
//   102    18    reserved            0
// clang-format on
#include "engine/index/index_file.h"

#include <algorithm>
#include <cctype>

#include "engine/base/invariant.h"
#include "engine/base/start_again.h"
#include "engine/index/index_error.h"
#include "engine/storage/cursor_link.h"
#include "engine/storage/table_header.h"
#include "engine/storage/table_journal.h"
#include "engine/storage/use_list.h"

namespace vdb {

namespace {

// Offsets in a slot descriptor (the table above).
constexpr int32_t kDescKeyLength = 31;
constexpr int32_t kDescDescending = 33;
constexpr int32_t kDescUnique = 35;
constexpr int32_t kDescCompression = 36;
constexpr int32_t kDescRootPage = 86;
constexpr int32_t kDescFirstFreePage = 90;
constexpr int32_t kDescFirstParameterPage = 96;
constexpr int32_t kDescNoKeyCounts = 100;
constexpr int32_t kDescTemporaryIndex = 101;

std::string Trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

// The cast to unsigned char matters: std::toupper is undefined for a negative value, which a plain
// char above 127 can be.
std::string UpperAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Judges the first byte only. Bytes 128 to 254 pass as letters of an 8-bit character set; digits,
// spaces and 255 do not.
bool ValidNameStart(const std::string& name) {
  if (name.empty()) return false;
  unsigned char c = static_cast<unsigned char>(UpperAscii(name.substr(0, 1))[0]);
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 128 && c <= 254);
}

// Names are equal without regard to case or outer spaces, so " Abc " matches "ABC".
bool SameName(const std::string& a, const std::string& b) { return UpperAscii(Trimmed(a)) == UpperAscii(Trimmed(b)); }

// The checks a header page read from file must pass before anything walks its slots: the format version, a
// secondary count that stays below slot 31, and no slot marked temporary (temporary slots live only in the
// image of the session that made them and are never written). 0, or the index error code.
int32_t HeaderPageFault(const uint8_t* Page) {
  if (Page[kHdrFormatVersion] != kIndexFormatVersion) return kErrWrongVersion;
  if (Page[kHdrSecondaryCount] > kMaxSecondaryIndexes) return kErrHeaderCorrupt;
  for (int32_t s = 0; s < kSlotCount; ++s)
    if (Page[kHdrSlots + kSlotDescriptorSize * s + kDescTemporaryIndex] != 0) return kErrHeaderCorrupt;
  return 0;
}

}  // namespace

// ---- TIndexDefinition

void TIndexDefinition::Decode(const uint8_t* p) {
  int n = std::min<int>(p[0], kMaxNameLength);
  IndexName.assign(reinterpret_cast<const char*>(p + 1), n);
  KeyLength = static_cast<uint16_t>(p[31] | p[32] << 8);
  Descending = p[33] != 0;
  CaseInsensitive = p[34] != 0;
  Unique = p[35] != 0;
  Compression = p[36];
  IndexFieldCount = p[37];
  std::memcpy(FieldDescending, p + 38, 16);
  for (int i = 0; i < 16; ++i) IndexFields[i] = static_cast<uint16_t>(p[54 + 2 * i] | p[55 + 2 * i] << 8);
  RootPage = GetLE32(p + 86);
  FirstFreePage = GetLE32(p + 90);
  FirstParameterPage = GetLE32(p + 96);
  NoKeyCounts = p[100] != 0;
  TemporaryIndex = p[101] != 0;
}

void TIndexDefinition::Encode(uint8_t* p) const {
  std::memset(p, 0, kSlotDescriptorSize);
  size_t n = std::min<size_t>(IndexName.size(), kMaxNameLength);
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, IndexName.data(), n);
  PutLE16(p + 31, KeyLength);
  p[33] = Descending, p[34] = CaseInsensitive, p[35] = Unique, p[36] = Compression, p[37] = IndexFieldCount;
  for (int i = 0; i < 16; ++i) p[38 + i] = FieldDescending[i] ? 1 : 0;
  for (int i = 0; i < 16; ++i) PutLE16(p + 54 + 2 * i, IndexFields[i]);
  PutLE32(p + 86, RootPage);
  PutLE32(p + 90, FirstFreePage);
  PutLE32(p + 96, FirstParameterPage);
  p[100] = NoKeyCounts, p[101] = TemporaryIndex;
}

// ---- TIndexFile: the file and its header

namespace {

// Page images on their way to and from the file, kept by the thread rather than by each open index file (a
// server holds one index file per live session). A write goes out in runs of at most kWriteRunPages pages.
constexpr size_t kWriteRunPages = 16;
// One page per thread, overwritten by the next read on that thread. It is separate from
// WriteScratch because GetPage still holds undecoded bytes here while TakePageObject may write
// modified pages out.
uint8_t* ReadScratch() {
  thread_local std::unique_ptr<uint8_t[]> bytes(new uint8_t[kIndexPageSize]);
  return bytes.get();
}
// Grows to the largest run asked for and stays that size. Growing frees the old block without
// copying it, so a pointer from an earlier call must not be used after a later one.
uint8_t* WriteScratch(size_t Pages) {
  thread_local std::unique_ptr<uint8_t[]> bytes;
  thread_local size_t held = 0;
  if (Pages > held) {
    bytes.reset(new uint8_t[Pages * kIndexPageSize]);
    held = Pages;
  }
  return bytes.get();
}

}  // namespace

TIndexFile::TIndexFile(TDataTable* Table) : TFileHandler(Table) {}

TIndexFile::~TIndexFile() {
  for (auto& c : Caches_)
    if (c)
      for (TPage* p : CachedPages(*c)) delete p;
}

// Does not return. It names the table and database only; a check that knows the index or field
// calls RaiseIndexError itself.
void TIndexFile::Fail(int32_t Code) const { RaiseIndexError(Code, ErrorName(), {}, {}, DatabaseName); }

void TIndexFile::CreateIndexFile() {
  DropPages(false);
  DropPages(true);
  TFileHandler::CreateFile();
  std::memset(HeaderHead_, 0, sizeof HeaderHead_);
  std::memset(HeaderTail_, 0, sizeof HeaderTail_);
  Secondary_.reset();
  HeaderHead_[kHdrFormatVersion] = kIndexFormatVersion;
  SetPageCount(1);
  TIndexDefinition deleted;
  deleted.IndexName = "Sys Deleted";
  deleted.KeyLength = kSlotKeyLength;
  deleted.Encode(SlotBytes(kSlotIndexSlot));
  TIndexDefinition text;
  text.IndexName = "Sys Text";
  text.KeyLength = kTextKeyLength;
  text.Compression = kCompressBoth;
  text.Encode(SlotBytes(kTextSlot));
  TempFile_.clear();
  TempPageCount_ = 1;
  HeaderDirty_ = true;
}

void TIndexFile::OpenIndexFile() {
  TFileHandler::Open();
  ReadIndexHeader();
}

// This is not a flush. DropPages discards modified pages and waiting keys, so a caller that wants
// them kept runs FlushPages and WriteIndexHeader before closing.
void TIndexFile::CloseIndexFile() {
  RemoveTemporarySlots();
  DropPages(false);
  DropPages(true);
  TFileHandler::Close();
}

// Splits the page into the parts held in memory. The secondary descriptors get a block of their
// own only when one of their bytes is non-zero, so an open file without secondary indexes does not
// carry that area.
void TIndexFile::LoadHeader(const uint8_t* Page) {
  std::memcpy(HeaderHead_, Page, sizeof HeaderHead_);
  std::memcpy(HeaderTail_, Page + kHeaderTail, sizeof HeaderTail_);
  const uint8_t* secondary = Page + kSecondaryFirst;
  if (std::any_of(secondary, secondary + kSecondaryBytes, [](uint8_t b) { return b != 0; })) {
    if (!Secondary_) Secondary_ = std::make_unique<uint8_t[]>(kSecondaryBytes);
    std::memcpy(Secondary_.get(), secondary, kSecondaryBytes);
  } else {
    Secondary_.reset();
  }
}

// The inverse of LoadHeader. An absent Secondary_ has to be written as zeros, since the scratch
// page still holds whatever was written through it last.
void TIndexFile::StoreHeader(uint8_t* Page) const {
  std::memcpy(Page, HeaderHead_, sizeof HeaderHead_);
  if (Secondary_) {
    std::memcpy(Page + kSecondaryFirst, Secondary_.get(), kSecondaryBytes);
  } else {
    std::memset(Page + kSecondaryFirst, 0, kSecondaryBytes);
  }
  std::memcpy(Page + kHeaderTail, HeaderTail_, sizeof HeaderTail_);
}

void TIndexFile::ReadIndexHeader() {
  uint8_t* const read = ReadScratch();
  ReadBytes(0, read, kIndexPageSize);
  // A header that fails the checks is never taken into the image: the clean-up after the error
  // (CloseIndexFile) walks the image's slots.
  if (int32_t fault = HeaderPageFault(read)) Fail(fault);
  LoadHeader(read);
  HeaderDirty_ = false;
}

bool TIndexFile::IndexHeaderChanged() {
  uint8_t* const read = ReadScratch();
  ReadBytes(0, read, kIndexPageSize);
  if (GetLE32(read) == ChangeCount()) return false;
  // Temporary slots exist only in this image; keep them over the file's header.
  uint8_t keep[kSlotCount][kSlotDescriptorSize];
  int32_t temps = 0;
  for (int32_t s = 1; s <= SecondaryIndexCount(); ++s)
    if (IsTemporarySlot(s)) std::memcpy(keep[temps++], SlotBytes(s), kSlotDescriptorSize);
  // Another session's header: it must still be one of ours before anything is read through it.
  if (int32_t fault = HeaderPageFault(read)) Fail(fault);
  LoadHeader(read);
  for (int32_t i = 0; i < temps && SecondaryIndexCount() < kMaxSecondaryIndexes; ++i) {
    HeaderHead_[kHdrSecondaryCount] = static_cast<uint8_t>(SecondaryIndexCount() + 1);
    std::memcpy(SlotBytes(SecondaryIndexCount()), keep[i], kSlotDescriptorSize);
  }
  HeaderDirty_ = false;
  return true;
}

bool TIndexFile::WriteIndexHeader(bool Force) {
  if (!HeaderDirty_ && !Force) return false;
  PutLE32(HeaderAt(kHdrChangeCount), ChangeCount() + 1);
  uint8_t* const out = WriteScratch(1);
  StoreHeader(out);
  // Temporary slots are not written: the slots after them move down.
  int32_t count = SecondaryIndexCount(), w = 1;
  for (int32_t s = 1; s <= count; ++s) {
    if (IsTemporarySlot(s)) continue;
    if (w != s) std::memcpy(out + kHdrSlots + kSlotDescriptorSize * w, SlotBytes(s), kSlotDescriptorSize);
    ++w;
  }
  for (int32_t s = w; s <= count; ++s) std::memset(out + kHdrSlots + kSlotDescriptorSize * s, 0, kSlotDescriptorSize);
  out[kHdrSecondaryCount] = static_cast<uint8_t>(w - 1);
  out[3979] = 0;
  WriteBytes(0, out, kIndexPageSize);
  HeaderDirty_ = false;
  if (OnWritten) OnWritten();
  return true;
}

// Raises the count without writing, and the later write raises it again: from 7 it goes to 8 here
// and to 9 on file. That does no harm because sessions only test for a difference. Until that
// write, IndexHeaderChanged would see 7 against 8 and load the file's header.
void TIndexFile::MarkIndexHeaderChanged() {
  PutLE32(HeaderAt(kHdrChangeCount), ChangeCount() + 1);
  HeaderDirty_ = true;
}

void TIndexFile::EmptyIndexFile() {
  DropPages(false);
  Truncate(kIndexPageSize);
  SetPageCount(1);
  SetActiveRecordCount(0);
  for (int32_t s = 0; s < kSlotCount; ++s) {
    if (IsTemporarySlot(s)) continue;
    PutLE32(SlotBytes(s) + kDescRootPage, 0);
    PutLE32(SlotBytes(s) + kDescFirstFreePage, 0);
    PutLE32(SlotBytes(s) + kDescFirstParameterPage, 0);
  }
  HeaderDirty_ = true;
}

int32_t TIndexFile::ChangeCount() const { return GetLE32(HeaderAt(kHdrChangeCount)); }
int32_t TIndexFile::PageCount() const { return GetLE32(HeaderAt(kHdrPageCount)); }
void TIndexFile::SetPageCount(int32_t n) {
  PutLE32(HeaderAt(kHdrPageCount), n);
  HeaderDirty_ = true;
}
int32_t TIndexFile::ActiveRecordCount() const { return GetLE32(HeaderAt(kHdrActiveRecords)); }
void TIndexFile::SetActiveRecordCount(int32_t n) {
  PutLE32(HeaderAt(kHdrActiveRecords), n);
  HeaderDirty_ = true;
}

void TIndexFile::SetNoPrimaryIndex(bool Value) {
  *HeaderAt(kHdrNoPrimary) = Value ? 1 : 0;
  // Clearing the slot brings its key length to 0, which is what SetPrimaryIndex takes as the sign
  // that a primary index may be set.
  if (Value) std::memset(SlotBytes(0), 0, kSlotDescriptorSize);
  HeaderDirty_ = true;
}

// ---- slots

TIndexDefinition TIndexFile::Slot(int32_t Slot) const {
  TIndexDefinition d;
  d.Decode(SlotBytes(Slot));
  return d;
}

void TIndexFile::SetIndexSlot(int32_t Slot, const TIndexDefinition& Definition) {
  MergePendingKeys(Slot);  // waiting keys belong to the tree as it was defined
  uint8_t* p = SlotBytes(Slot);
  TIndexDefinition d = Definition;
  d.RootPage = 0;
  d.FirstFreePage = GetLE32(p + kDescFirstFreePage);
  d.FirstParameterPage = GetLE32(p + kDescFirstParameterPage);
  d.Encode(p);
  HeaderDirty_ = true;
}

// Takes over the name and field numbers and nothing else. The tree, key length and field count
// stay, so the new numbers must stand for the same key columns in the same order.
void TIndexFile::RenameIndexSlot(int32_t Slot, const TIndexDefinition& Definition) {
  TIndexDefinition d = this->Slot(Slot);
  d.IndexName = Definition.IndexName;
  std::memcpy(d.IndexFields, Definition.IndexFields, sizeof d.IndexFields);
  d.Encode(SlotBytes(Slot));
  HeaderDirty_ = true;
}

int32_t TIndexFile::FindSlotByName(const std::string& Name) const {
  for (int32_t s = 0; s <= SecondaryIndexCount(); ++s) {
    int n = std::min<int>(SlotBytes(s)[0], kMaxNameLength);
    if (SameName(std::string(reinterpret_cast<const char*>(SlotBytes(s) + 1), n), Name)) return s;
  }
  return -1;
}

int32_t TIndexFile::RootPage(int32_t Slot) {
  MergePendingKeys(Slot);
  return GetLE32(SlotBytes(Slot) + kDescRootPage);
}
void TIndexFile::SetRootPage(int32_t Slot, int32_t Page) {
  PutLE32(SlotBytes(Slot) + kDescRootPage, Page);
  HeaderDirty_ = true;
}
int32_t TIndexFile::FirstFreePage(int32_t Slot) const { return GetLE32(SlotBytes(Slot) + kDescFirstFreePage); }
void TIndexFile::SetFirstFreePage(int32_t Slot, int32_t Page) {
  PutLE32(SlotBytes(Slot) + kDescFirstFreePage, Page);
  HeaderDirty_ = true;
}
int32_t TIndexFile::FirstParameterPage(int32_t Slot) const {
  return GetLE32(SlotBytes(Slot) + kDescFirstParameterPage);
}
void TIndexFile::SetFirstParameterPage(int32_t Slot, int32_t Page) {
  PutLE32(SlotBytes(Slot) + kDescFirstParameterPage, Page);
  HeaderDirty_ = true;
}
bool TIndexFile::IsTemporarySlot(int32_t Slot) const {
  return Slot >= 1 && Slot <= kMaxSecondaryIndexes && SlotBytes(Slot)[kDescTemporaryIndex] != 0;
}
uint16_t TIndexFile::SlotKeyLength(int32_t Slot) const {
  return static_cast<uint16_t>(GetLE16(SlotBytes(Slot) + kDescKeyLength));
}

TPageFormat TIndexFile::SlotFormat(int32_t Slot) const {
  const uint8_t* p = SlotBytes(Slot);
  TPageFormat f;
  f.Slot = static_cast<uint8_t>(Slot);
  f.KeyLength = SlotKeyLength(Slot);
  f.Descending = p[kDescDescending] != 0;
  f.Unique = p[kDescUnique] != 0;
  f.Compression = p[kDescCompression] & kCompressBoth;
  f.NoKeyCounts = p[kDescNoKeyCounts] != 0 || Slot == kTextSlot;
  return f;
}

namespace {

// Field numbers of a definition up to the first 0 (at most 16); -1 when a non-zero number follows a 0.
int32_t ListedFields(const TIndexDefinition& d) {
  // The fields 3, 1, 0, 0 and so on give 2; 3, 0, 1 gives -1, because the gap leaves it unclear
  // where the key ends.
  int32_t n = 0;
  while (n < 16 && d.IndexFields[n] != 0) ++n;
  for (int32_t i = n; i < 16; ++i)
    if (d.IndexFields[i] != 0) return -1;
  return n;
}

}  // namespace

void TIndexFile::ValidateIndexDefinitions(const std::string& TableName, TIndexDefinition* Indexes,
                                          int32_t SecondaryCount, TIndexDefinition* TextIndex,
                                          const std::vector<TKeyField>& Fields, bool AllowNoPrimary) {
  if (SecondaryCount > kMaxSecondaryIndexes) RaiseIndexError(kErrIndexLimits, TableName);
  const int32_t fieldCount = static_cast<int32_t>(Fields.size());
  for (int32_t i = 0; Indexes && i <= SecondaryCount; ++i) {
    TIndexDefinition& d = Indexes[i];
    const bool primary = i == 0;
    if (primary) {
      d.IndexName.clear();
      d.Unique = true;
    } else {
      std::string name = Trimmed(d.IndexName);
      if (!ValidNameStart(name)) RaiseIndexError(kErrInvalidIndexName, TableName, d.IndexName);
      for (int32_t j = 1; j <= SecondaryCount; ++j)
        if (j != i && SameName(Indexes[j].IndexName, name)) RaiseIndexError(kErrIndexExists, TableName, name);
      d.IndexName = name.substr(0, kMaxNameLength);
    }
    int32_t n = ListedFields(d);
    if (n < 0) RaiseIndexError(kErrInvalidIndexFieldNumber, TableName, d.IndexName);
    int32_t size = 0, used = 0;
    for (; used < n; ++used) {
      int32_t f = d.IndexFields[used];
      if (f < 1 || f > fieldCount) {
        if (primary && AllowNoPrimary) break;
        RaiseIndexError(kErrInvalidIndexFieldNumber, TableName, d.IndexName, std::to_string(f));
      }
      if (Fields[f - 1].DataType == dtBlob)
        RaiseIndexError(kErrInvalidIndexField, TableName, d.IndexName, std::to_string(f));
      size += FieldKeySize(Fields[f - 1]) + 1;
    }
    for (int32_t k = used; k < 16; ++k) d.IndexFields[k] = 0;
    if (size > kMaxKeyBytes || (size == 0 && !(primary && AllowNoPrimary)))
      RaiseIndexError(kErrInvalidKeySize, TableName, d.IndexName);
    d.KeyLength = static_cast<uint16_t>(size + (d.Unique ? 0 : 4));
    d.IndexFieldCount = static_cast<uint8_t>(used);
    d.RootPage = d.FirstFreePage = d.FirstParameterPage = 0;
  }
  if (TextIndex) {
    int32_t n = ListedFields(*TextIndex);
    if (n < 0) RaiseIndexError(kErrInvalidIndexFieldNumber, TableName, "Sys Text");
    for (int32_t k = 0; k < n; ++k) {
      int32_t f = TextIndex->IndexFields[k];
      if (f < 1 || f > fieldCount)
        RaiseIndexError(kErrInvalidIndexFieldNumber, TableName, "Sys Text", std::to_string(f));
      const TKeyField& kf = Fields[f - 1];
      if (!(kf.DataType == dtString || (kf.DataType == dtBlob && kf.SubType == stMemo)))
        RaiseIndexError(kErrInvalidIndexField, TableName, "Sys Text", std::to_string(f));
    }
    TextIndex->IndexFieldCount = static_cast<uint8_t>(n);
    TextIndex->KeyLength = kTextKeyLength;
    TextIndex->Compression = kCompressBoth;
  }
}

void TIndexFile::SetPrimaryIndex(const TIndexDefinition& Definition, const std::vector<TKeyField>& Fields) {
  if (SlotKeyLength(0) != 0) Fail(kErrPrimaryIndexExists);
  int32_t n = ListedFields(Definition);
  if (n < 0 || Definition.IndexFieldCount > 16) Fail(kErrIndexLimits);
  if (n == 0 || Definition.IndexFieldCount == 0) {
    SetNoPrimaryIndex(true);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    int32_t f = Definition.IndexFields[i];
    if (f >= 1 && f <= static_cast<int32_t>(Fields.size()) && Fields[f - 1].DataType == dtBlob)
      RaiseIndexError(kErrInvalidIndexField, ErrorName());
  }
  SetNoPrimaryIndex(false);
  TIndexDefinition d = Definition;
  d.IndexName.clear();
  d.Unique = true;
  SetIndexSlot(0, d);
}

void TIndexFile::AddIndexSlot(const TIndexDefinition& Definition, const std::vector<TKeyField>& Fields) {
  if (SecondaryIndexCount() >= kMaxSecondaryIndexes || Definition.IndexFieldCount > 16) Fail(kErrIndexLimits);
  std::string name = Trimmed(Definition.IndexName);
  if (name.empty()) Fail(kErrIndexNameMissing);
  if (!ValidNameStart(name)) RaiseIndexError(kErrInvalidIndexName, ErrorName(), name);
  for (int32_t s = 1; s <= SecondaryIndexCount(); ++s)
    if (SameName(Slot(s).IndexName, name)) RaiseIndexError(kErrIndexExists, ErrorName(), name);
  for (int32_t i = 0; i < 16 && Definition.IndexFields[i]; ++i) {
    int32_t f = Definition.IndexFields[i];
    if (f >= 1 && f <= static_cast<int32_t>(Fields.size()) && Fields[f - 1].DataType == dtBlob)
      RaiseIndexError(kErrInvalidIndexField, ErrorName(), name);
  }
  int32_t s = SecondaryIndexCount() + 1;
  std::memset(SlotBytes(s), 0, kSlotDescriptorSize);
  TIndexDefinition d = Definition;
  d.IndexName = name;
  SetIndexSlot(s, d);
  HeaderHead_[kHdrSecondaryCount] = static_cast<uint8_t>(s);
  HeaderDirty_ = true;
}

void TIndexFile::SetTextIndexFields(const TIndexDefinition& Definition) {
  TIndexDefinition d = Slot(kTextSlot);
  d.IndexFieldCount = 0;
  for (int32_t i = 0; i < 16; ++i) {
    d.IndexFields[i] = Definition.IndexFields[i];
    if (d.IndexFields[i] && d.IndexFieldCount == i) d.IndexFieldCount = static_cast<uint8_t>(i + 1);
  }
  d.KeyLength = kTextKeyLength;
  d.Compression = kCompressBoth;
  d.Encode(SlotBytes(kTextSlot));
  HeaderDirty_ = true;
}

void TIndexFile::RemoveTemporarySlots() {
  // The image's count is checked when it is read; the bound keeps this walk inside the image whatever it says.
  const int32_t count = std::min(SecondaryIndexCount(), kMaxSecondaryIndexes);
  bool any = false;
  for (int32_t s = 1; s <= count; ++s) any = any || IsTemporarySlot(s);
  if (!any) return;
  DropPages(true);
  int32_t w = 1;
  // Slots move down below: keys still waiting go to their trees under the old numbers first.
  for (int32_t s = 1; s <= count; ++s)
    if (!IsTemporarySlot(s)) MergePendingKeys(s);
  for (int32_t s = 1; s <= count; ++s) {
    if (IsTemporarySlot(s)) continue;
    if (w != s) {
      std::memcpy(SlotBytes(w), SlotBytes(s), kSlotDescriptorSize);
      std::swap(CacheAt_[w], CacheAt_[s]);
    }
    ++w;
  }
  for (int32_t s = w; s <= count; ++s) std::memset(SlotBytes(s), 0, kSlotDescriptorSize);
  HeaderHead_[kHdrSecondaryCount] = static_cast<uint8_t>(w - 1);
  TempFile_.clear();
  TempPageCount_ = 1;
}

void TIndexFile::VerifyIndexHeader(const std::vector<TKeyField>& Fields) const {
  if (FormatVersion() != kIndexFormatVersion) Fail(kErrWrongVersion);
  const int32_t pages = PageCount();
  const int32_t count = SecondaryIndexCount();
  if (count > kMaxSecondaryIndexes || pages < 1) Fail(kErrHeaderCorrupt);
  auto pageOk = [&](int32_t p) { return p == 0 || (p >= 1 && p <= pages - 1); };
  const int32_t fieldCount = static_cast<int32_t>(Fields.size());
  for (int32_t s = 0; s <= count; ++s) {
    TIndexDefinition d = Slot(s);
    if (IsTemporarySlot(s)) continue;
    const bool primary = s == 0;
    const bool noPrimary = primary && NoPrimaryIndex();
    if (primary) {
      if (!d.IndexName.empty() || (!noPrimary && !d.Unique)) Fail(kErrHeaderCorrupt);
    } else {
      if (!ValidNameStart(d.IndexName)) Fail(kErrHeaderCorrupt);
      for (int32_t t = 1; t < s; ++t)
        if (SameName(Slot(t).IndexName, d.IndexName)) Fail(kErrHeaderCorrupt);
    }
    int32_t n = ListedFields(d);
    if (n < 0 || d.IndexFieldCount > 16) Fail(kErrHeaderCorrupt);
    int32_t size = 0;
    for (int32_t i = 0; i < n; ++i) {
      int32_t f = d.IndexFields[i];
      if (f < 1 || f > fieldCount) {
        if (noPrimary) break;
        Fail(kErrHeaderCorrupt);
      }
      if (Fields[f - 1].DataType == dtBlob) Fail(kErrHeaderCorrupt);
      size += FieldKeySize(Fields[f - 1]) + 1;
    }
    if (size > kMaxKeyBytes || (size == 0 && !noPrimary)) Fail(kErrHeaderCorrupt);
    if (!noPrimary && d.KeyLength != size + (d.Unique ? 0 : 4)) Fail(kErrHeaderCorrupt);
    if (!pageOk(d.RootPage) || !pageOk(d.FirstFreePage) || !pageOk(d.FirstParameterPage)) Fail(kErrHeaderCorrupt);
  }
  TIndexDefinition t = Slot(kTextSlot);
  int32_t n = ListedFields(t);
  if (n < 0) Fail(kErrHeaderCorrupt);
  for (int32_t i = 0; i < n; ++i) {
    int32_t f = t.IndexFields[i];
    if (f < 1 || f > fieldCount) Fail(kErrHeaderCorrupt);
    const TKeyField& kf = Fields[f - 1];
    if (!(kf.DataType == dtString || (kf.DataType == dtBlob && kf.SubType == stMemo))) Fail(kErrHeaderCorrupt);
  }
  if (t.KeyLength != kTextKeyLength) Fail(kErrHeaderCorrupt);
  if (!pageOk(t.RootPage) || !pageOk(t.FirstFreePage) || !pageOk(t.FirstParameterPage)) Fail(kErrHeaderCorrupt);
  TIndexDefinition del = Slot(kSlotIndexSlot);
  if (del.KeyLength != kSlotKeyLength || !pageOk(del.RootPage) || !pageOk(del.FirstFreePage)) Fail(kErrHeaderCorrupt);
}

// ---- page cache

int32_t TIndexFile::DefaultCapacity() const { return std::max<int32_t>(1, IndexCacheBytes_ / 8192); }

void TIndexFile::UseUnlink(TSlotCache& c, TPage* p) {
  if (p->OnModifiedList)
    UseListUnlink(c.ModifiedHead, c.ModifiedTail, p);
  else
    UseListUnlink(c.CleanHead, c.CleanTail, p);
}

void TIndexFile::UseToFront(TSlotCache& c, TPage* p) {
  if (p->OnModifiedList)
    UseListFront(c.ModifiedHead, c.ModifiedTail, p);
  else
    UseListFront(c.CleanHead, c.CleanTail, p);
}

void TIndexFile::UseList(TSlotCache& c, TPage* p, bool Modified) {
  if (p->OnModifiedList != Modified) {
    UseUnlink(c, p);
    p->OnModifiedList = Modified;
  }
  UseToFront(c, p);
}

std::vector<TPage*> TIndexFile::CachedPages(const TSlotCache& c) {
  CheckUseLists(c.CleanHead, c.CleanTail, c.ModifiedHead, c.ModifiedTail, static_cast<size_t>(c.Count));
  std::vector<TPage*> all;
  all.reserve(static_cast<size_t>(c.Count));
  for (TPage* p = c.CleanHead; p; p = p->UseNext) all.push_back(p);
  for (TPage* p = c.ModifiedHead; p; p = p->UseNext) all.push_back(p);
  return all;
}

void TIndexFile::InsertCached(TSlotCache& c, TPage* p) {
  const size_t n = static_cast<size_t>(p->PageNumber);
  if (c.ByNumber.size() <= n) c.ByNumber.resize(std::max(n + 1, c.ByNumber.size() * 2), nullptr);
  if (c.ByNumber[n]) Fail(kErrIndexCorrupt);  // a page number cached twice
  c.ByNumber[n] = p;
  ++c.Count;
  p->UsePrev = p->UseNext = nullptr;
  p->OnModifiedList = false;
  UseToFront(c, p);
}

void TIndexFile::ForgetPage(TSlotCache& c, TPage* p) {
  VDB_INVARIANT(p->PinCount == 0, "a pinned page is never reused");
  const size_t n = static_cast<size_t>(p->PageNumber);
  if (n >= c.ByNumber.size() || c.ByNumber[n] != p) Fail(kErrIndexCorrupt);  // a cached page missing from its table
  c.ByNumber[n] = nullptr;
  --c.Count;
  UseUnlink(c, p);
}

TPage* TIndexFile::DetachVictim(TSlotCache& c) {
  // The pinned page first passed: when it reaches the tail again with no mark cleared in between, every clean
  // page is pinned.
  TPage* firstPinned = nullptr;
  while (TPage* p = c.CleanTail) {
    VDB_INVARIANT(!p->OnModifiedList, "the clean list's pages say so");
    if (p->Modified) {
      UseList(c, p, true);
    } else if (p->PinCount > 0) {
      if (p == firstPinned) break;
      if (!firstPinned) firstPinned = p;
      UseToFront(c, p);
    } else if (p->Referenced) {
      p->Referenced = false;
      firstPinned = nullptr;
      UseToFront(c, p);
    } else {
      ForgetPage(c, p);
      return p;
    }
  }
  return nullptr;
}

TPage* TIndexFile::TakePageObject(int32_t Slot) {
  TSlotCache& c = Cache(Slot);
  if (c.Count < c.Capacity) return Pool_.TakePage().release();
  if (TPage* p = DetachVictim(c)) return p;
  if (!(InTransaction && InTransaction())) {
    // Not FlushPages: merging waiting keys here would change trees and the page count under the operation
    // that asked for a page.
    if (WriteModifiedPages(IsTemporarySlot(Slot)))
      if (TPage* p = DetachVictim(c)) return p;
  }
  c.Capacity += 4;
  return Pool_.TakePage().release();
}

TPage* TIndexFile::GetPage(int32_t Slot, int32_t N, bool NoRead, TCursorLink* Link) {
  MergePendingKeys(Slot);
  const bool temp = IsTemporarySlot(Slot);
  const int32_t pageCount = temp ? TempPageCount_ : PageCount();
  // A link to the page count itself is a page to append, which only NewPage asks for (NoRead).
  if (N <= 0 || N > pageCount || (N == pageCount && !NoRead)) Fail(kErrIndexCorrupt);
  TSlotCache& c = Cache(Slot);
  if (c.Capacity < DefaultCapacity()) c.Capacity = DefaultCapacity();
  TPage* p = nullptr;
  if (N == pageCount) {
    if (pageCount > kMaxIndexPages || static_cast<int64_t>(N) * kIndexPageSize + kIndexPageSize > kMaxIndexFileBytes)
      Fail(kErrTableFull);
    p = TakePageObject(Slot);
    p->Reset(SlotFormat(Slot));
    p->Owner = this;
    p->PageNumber = N;
    InsertCached(c, p);
    if (temp) {
      ++TempPageCount_;
    } else {
      SetPageCount(pageCount + 1);
    }
  } else {
    if (static_cast<size_t>(N) < c.ByNumber.size()) p = c.ByNumber[static_cast<size_t>(N)];
    if (p) {
      // Only the page itself is touched on a hit; the use list is brought up to date when a page must go.
      p->Referenced = true;
    } else {
      if (Link && Link->ChangedBeforeFileRead()) throw EStartAgain();
      uint8_t* const read = ReadScratch();
      ReadPageBytes(Slot, N, read);
      p = TakePageObject(Slot);
      p->Reset(SlotFormat(Slot));
      p->Owner = this;
      p->PageNumber = N;
      if (p->Decode(read, NoRead) != 0) {
        Pool_.GivePage(std::unique_ptr<TPage>(p));
        Fail(kErrIndexCorrupt);
      }
      InsertCached(c, p);
    }
  }
  if (p->PageNumber != N) Fail(kErrIndexCorrupt);
  ++p->PinCount;
  return p;
}

TPage* TIndexFile::NewPage(int32_t Slot, TCursorLink* Link) {
  const bool temp = IsTemporarySlot(Slot);
  const int32_t pageCount = temp ? TempPageCount_ : PageCount();
  int32_t free = FirstFreePage(Slot);
  if (free < 0 || free >= pageCount) Fail(kErrIndexCorrupt);
  TPage* p = GetPage(Slot, free ? free : pageCount, true, Link);
  if (free) {
    // Only a page that is really free may leave the chain: anything else means a damaged or cyclic chain.
    bool isFree = p->Freed || (p->EntryCount == 0 && p->EmptyOnFile);
    if (!isFree || p->NextPage < 0 || p->NextPage >= pageCount || p->NextPage == free) {
      ReleasePage(p);
      Fail(kErrIndexCorrupt);
    }
    SetFirstFreePage(Slot, p->NextPage);
  }
  p->Format = SlotFormat(Slot);
  p->PageType = ptRootNode;
  p->EntryCount = 0;
  p->UsedBytes = 0;
  p->PrevPage = p->NextPage = 0;
  p->Freed = false;
  p->EmptyOnFile = false;
  p->Modified = false;
  HeaderDirty_ = true;
  return p;
}

// Puts the page at the front of the slot's free chain. It counts as modified so that the link
// reaches the file. The page count does not shrink, and the caller's pin remains to be released.
void TIndexFile::FreePage(int32_t Slot, TPage* Page) {
  Page->NextPage = FirstFreePage(Slot);
  Page->PrevPage = 0;
  Page->Freed = true;
  Page->EntryCount = 0;
  Page->UsedBytes = 0;
  Page->Modified = true;
  SetFirstFreePage(Slot, Page->PageNumber);
}

void TIndexFile::DropCleanPage(int32_t Slot, int32_t PageNumber) {
  if (Slot < 0 || Slot >= kSlotCount || !FindCache(Slot) || PageNumber <= 0) return;
  TSlotCache& c = *FindCache(Slot);
  if (static_cast<size_t>(PageNumber) >= c.ByNumber.size()) return;
  TPage* p = c.ByNumber[static_cast<size_t>(PageNumber)];
  if (!p || p->Modified || p->PinCount > 0) return;
  ForgetPage(c, p);
  delete p;
  // A slot left without pages gives up its cache too; the next page read makes a new one.
  if (c.Count == 0) Caches_[CacheAt_[Slot] - 1u].reset();
}

void TIndexFile::ReleasePage(TPage* Page) {
  if (!Page) return;
  if (Page->PinCount > 0) --Page->PinCount;
  if (Page->PinCount > 0) return;
  if (Page->Detached) {
    Pool_.GivePage(std::unique_ptr<TPage>(Page));
  } else if (Page->OnModifiedList != Page->Modified) {
    if (TSlotCache* c = FindCache(Page->Format.Slot)) {
      UseList(*c, Page, Page->Modified);
      VDB_INVARIANT(Page->OnModifiedList == Page->Modified,
                    "a page nobody pins is on the modified list exactly when it is modified");
    }
  }
}

// Null means an empty tree or, when a Link is passed, a change reported by it; the two look the
// same to the caller.
TPage* TIndexFile::GetRootPage(int32_t Slot, TCursorLink* Link) {
  int32_t root = RootPage(Slot);
  return root ? GetPage(Slot, root, false, Link) : nullptr;
}

TPage* TIndexFile::GetParameterPage(int32_t Slot, TCursorLink* Link) {
  int32_t first = FirstParameterPage(Slot);
  return first ? GetPage(Slot, first, false, Link) : nullptr;
}

void TIndexFile::ReadPageBytes(int32_t Slot, int32_t Page, uint8_t* Buffer) {
  const int64_t offset = static_cast<int64_t>(Page) * kIndexPageSize;
  if (IsTemporarySlot(Slot)) {
    // A temporary page can be asked for before it was written out, so whatever lies beyond the end
    // of TempFile_ reads as zeros.
    std::memset(Buffer, 0, kIndexPageSize);
    if (offset < static_cast<int64_t>(TempFile_.size()))
      std::memcpy(Buffer, TempFile_.data() + offset, std::min<int64_t>(kIndexPageSize, TempFile_.size() - offset));
    return;
  }
  ReadBytes(offset, Buffer, kIndexPageSize);
}

void TIndexFile::WritePageRun(bool Temporary, int32_t First, const uint8_t* Buffer, int32_t Pages) {
  const int64_t offset = static_cast<int64_t>(First) * kIndexPageSize;
  const int64_t bytes = static_cast<int64_t>(Pages) * kIndexPageSize;
  if (Temporary) {
    if (static_cast<int64_t>(TempFile_.size()) < offset + bytes) TempFile_.resize(offset + bytes);
    std::memcpy(TempFile_.data() + offset, Buffer, bytes);
    return;
  }
  WriteBytes(offset, Buffer, static_cast<int32_t>(bytes));
}

// Waiting keys are merged first so that they are part of what gets written. The merge can append
// pages and move roots, which changes the header, so the header has to be written after this and
// not before.
bool TIndexFile::FlushPages(bool Temporary) {
  for (int32_t s = 0; s < kSlotCount; ++s)
    if (IsTemporarySlot(s) == Temporary) MergePendingKeys(s);
  return WriteModifiedPages(Temporary);
}

bool TIndexFile::WriteModifiedPages(bool Temporary) {
  // Per slot, the unpinned pages of its modified list, least recent first: the order they rejoin the clean
  // list in once written.
  thread_local std::vector<TPage*> dirty;
  dirty.clear();
  for (int32_t s = 0; s < kSlotCount; ++s) {
    if (IsTemporarySlot(s) != Temporary) continue;
    const TSlotCache* c = FindCache(s);
    if (!c) continue;
    for (TPage* p = c->ModifiedTail; p; p = p->UsePrev) {
      VDB_INVARIANT(p->OnModifiedList, "the modified list's pages say so");
      if (p->PinCount == 0) dirty.push_back(p);
    }
  }
  std::vector<TPage*> byUse = dirty;
  auto lower = [](const TPage* a, const TPage* b) { return a->PageNumber < b->PageNumber; };
  std::sort(dirty.begin(), dirty.end(), lower);
  bool wrote = false;
  // Runs of consecutive pages, one write each: [first, end) of dirty.
  thread_local std::vector<std::pair<size_t, size_t>> runs;
  runs.clear();
  for (size_t i = 0; i < dirty.size();) {
    if (!dirty[i]->Modified) {  // listed while pinned, unchanged after all
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < dirty.size() && j - i < kWriteRunPages && dirty[j]->Modified &&
           dirty[j]->PageNumber == dirty[j - 1]->PageNumber + 1)
      ++j;
    runs.emplace_back(i, j);
    i = j;
  }
  // The journal saves what the runs overwrite before the first of them is written.
  if (!Temporary && Journal && runs.size() > 1) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    ranges.reserve(runs.size());
    for (auto [i, j] : runs)
      ranges.emplace_back(int64_t(dirty[i]->PageNumber) * kIndexPageSize, int64_t(j - i) * kIndexPageSize);
    Journal->BeforeWrites(*this, ranges);
  }
  for (auto [i, j] : runs) {
    const size_t run = j - i;
    uint8_t* const out = WriteScratch(run);
    for (size_t k = i; k < j; ++k)
      if (dirty[k]->Encode(out + (k - i) * kIndexPageSize) != 0) Fail(kErrIndexCorrupt);
    WritePageRun(Temporary, dirty[i]->PageNumber, out, static_cast<int32_t>(run));
    for (size_t k = i; k < j; ++k) dirty[k]->Modified = false;
    wrote = true;
  }
  // A failed write raised above: the pages written before it stay on the modified list, unmodified, until the
  // next write passes them here.
  for (TPage* p : byUse)
    if (!p->Modified) UseList(*FindCache(p->Format.Slot), p, false);
  if (wrote && !Temporary && OnWritten) OnWritten();
  return wrote;
}

void TIndexFile::DropPages(bool Temporary) {
  ForgetPendingKeys(Temporary);
  for (int32_t s = 0; s < kSlotCount; ++s) {
    if (IsTemporarySlot(s) != Temporary || !FindCache(s)) continue;
    TSlotCache& c = *FindCache(s);
    for (TPage* p : CachedPages(c)) {
      p->UsePrev = p->UseNext = nullptr;
      if (p->PinCount > 0) {
        p->Detached = true;  // its holder's release frees it
      } else {
        Pool_.GivePage(std::unique_ptr<TPage>(p));
      }
    }
    c.ByNumber.clear();
    c.CleanHead = c.CleanTail = c.ModifiedHead = c.ModifiedTail = nullptr;
    c.Count = 0;
    c.Capacity = DefaultCapacity();
  }
}

// Replaces the slot's set of waiting keys, so the old set is merged into the tree first and not
// lost. A null Keys leaves the slot with no set.
void TIndexFile::SetPendingKeys(int32_t Slot, std::unique_ptr<TPendingKeys> Keys) {
  MergePendingKeys(Slot);
  if (!Pending_) {
    if (!Keys) return;
    Pending_ = std::make_unique<TPendingSlots>();
  }
  Pending_->Keys[Slot] = std::move(Keys);
}

void TIndexFile::MergeSlot(int32_t Slot) {
  struct TMerging {
    bool& Flag;
    ~TMerging() { Flag = false; }
  } merging{Merging_};
  Merging_ = true;
  ++Pending_->Merges[Slot];
  Pending_->Keys[Slot]->Merge(*this);
  VDB_INVARIANT(Pending_->Keys[Slot]->Count() == 0, "a merge leaves no key of its slot waiting (invariant 7)");
}

// Notes how many keys are waiting and after how many merges, so that DiscardPendingKeys can later
// go back to this point.
TIndexFile::TPendingMark TIndexFile::PendingMark(int32_t Slot) const {
  if (!Pending_) return {};
  return {Pending_->Merges[Slot], Pending_->Keys[Slot] ? Pending_->Keys[Slot]->Count() : 0};
}

// With a mark of 2 merges and 5 keys, 8 waiting keys are cut back to 5 while the merge count is
// still 2. If it is 3 by now, all waiting keys go; those already merged into the tree are not
// undone here.
void TIndexFile::DiscardPendingKeys(int32_t Slot, const TPendingMark& Mark) {
  if (!Pending_ || !Pending_->Keys[Slot]) return;
  // After a merge every key still pending came after the mark.
  Pending_->Keys[Slot]->Truncate(Mark.Merges == Pending_->Merges[Slot] ? Mark.Count : 0);
}

void TIndexFile::ForgetPendingKeys(bool Temporary) {
  if (!Pending_) return;
  for (int32_t s = 0; s < kSlotCount; ++s)
    if (Pending_->Keys[s] && IsTemporarySlot(s) == Temporary) Pending_->Keys[s]->Truncate(0);
}

void TIndexFile::TrimPageCache() {
  const int32_t keep = DefaultCapacity();
  for (auto& slot : Caches_) {
    if (!slot) continue;
    TSlotCache& c = *slot;
    CheckUseLists(c.CleanHead, c.CleanTail, c.ModifiedHead, c.ModifiedTail, static_cast<size_t>(c.Count));
    while (c.Count > keep) {
      TPage* victim = nullptr;
      for (TPage* p = c.CleanTail; p; p = p->UsePrev)
        if (!p->Modified && p->PinCount == 0) {
          victim = p;
          break;
        }
      if (!victim) break;
      ForgetPage(c, victim);
      Pool_.GivePage(std::unique_ptr<TPage>(victim));
    }
    c.Capacity = std::max<int32_t>(c.Count, keep);
  }
}

int32_t TIndexFile::PinnedPageCount() const {
  int32_t n = 0;
  for (const auto& c : Caches_)
    if (c)
      for (const TPage* p : CachedPages(*c)) n += p->PinCount > 0;
  return n;
}

// ---- file access

void TIndexFile::ReadBytes(int64_t Offset, uint8_t* Buffer, int32_t Count) {
  TFileAccess access(FileObject);
  Seek(0, Offset);
  ReadBuffer(Buffer, Count);
}

void TIndexFile::WriteBytes(int64_t Offset, const uint8_t* Buffer, int32_t Count) {
  // The access object lives across both the seek and the write, which belong together because the
  // write starts where the seek left the file.
  TFileAccess access(FileObject);
  Seek(0, Offset);
  WriteBuffer(Buffer, Count);
}

// The seek has to come first, as the write of zero bytes acts at the current file position.
void TIndexFile::Truncate(int64_t Size) {
  TFileAccess access(FileObject);
  Seek(0, Size);
  uint8_t none = 0;
  WriteBuffer(&none, 0);
}

}  // namespace vdb
