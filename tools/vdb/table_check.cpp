// The structure report and the index check of `vdb info` and `vdb verify`.
#include "tools/vdb/table_check.h"

#include <cstring>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/base/start_again.h"
#include "engine/index/index_file.h"
#include "engine/index/index_key.h"
#include "engine/index/index_page.h"
#include "engine/index/index_tree.h"
#include "engine/index/text_index.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_types.h"
#include "engine/table/data_cursor.h"
#include "tools/vdb/blob_check.h"
#include "tools/vdb/text_codec.h"

namespace vdb::tool {

namespace {

// Reports an open table's structure as JSON and checks its indexes and blob file against its
// records. TableInfo copies the header, fields, index slots and text-index parameters into one
// object. VerifyTable runs VerifyContents, which first copies all record images into memory, then
// tests each used index against them, and last passes them to the blob check. Both paths take
// their slots from UsedSlots, and stored names become UTF-8 on the way out. Faults come back as
// text, with "" for none.
TJson CharCodes(const TCharSet& S) {
  TJson Codes = TJson::array();
  for (int C = 0; C < 256; ++C)
    if (S.Contains(static_cast<uint8_t>(C))) Codes.push_back(C);
  return Codes;
}

TJson FieldNames(TDataCursor& C, const TIndexDefinition& D) {
  TJson Names = TJson::array();
  for (int K = 0; K < 16 && D.IndexFields[K] != 0; ++K) {
    int N = D.IndexFields[K];
    // A number past the last field is written as digits, so a damaged definition can still be
    // reported: 9 in a table of 5 fields gives "9".
    Names.push_back(N <= C.FieldCount() ? Cp1252ToUtf8(C.FieldDescriptor(N).FieldName) : std::to_string(N));
  }
  return Names;
}

// The slot index is listed for every table, even one without other indexes. The text index is not
// in the list; TableInfo adds it for its report.
std::vector<int> UsedSlots(TIndexFile& F) {
  std::vector<int> Slots;
  if (!F.NoPrimaryIndex() && F.Slot(0).IndexFields[0] != 0) Slots.push_back(0);
  for (int S = 1; S <= F.SecondaryIndexCount(); ++S) Slots.push_back(S);
  Slots.push_back(kSlotIndexSlot);
  return Slots;
}

std::string SlotName(TIndexFile& F, int Slot) {
  if (Slot == 0) return "primary index";
  return "index '" + Cp1252ToUtf8(F.Slot(Slot).IndexName) + "'";
}

}  // namespace

// Subtypes refine some data types, and an unlisted blob subtype falls back to "blob". An unlisted
// data type gives "type " and its number instead of an error.
std::string EngineTypeName(uint8_t DataType, uint8_t SubType) {
  switch (DataType) {
    case dtString: return SubType == stFixedString ? "fixedchar" : "string";
    case dtDate: return "date";
    case dtBlob:
      switch (SubType) {
        case stMemo: return "memo";
        case stFormattedMemo: return "fmtmemo";
        case stGraphic: return "graphic";
        default: return "blob";
      }
    case dtBoolean: return "boolean";
    case dtSmallInt: return "smallint";
    case dtInteger: return SubType == stAutoInc ? "autoinc" : "integer";
    case dtFloat: return SubType == stCurrency ? "currency" : "float";
    case dtBCD: return "bcd";
    case dtBytes: return "bytes";
    case dtTime: return "time";
    case dtTimeStamp: return "timestamp";
    case dtWord: return "word";
    case dtVarBytes: return "varbytes";
    case dtLargeInt: return "largeint";
    default: return "type " + std::to_string(DataType);
  }
}

TJson TableInfo(TDataCursor& C) {
  const TTableHeader& H = C.Table()->DataFile->Header;
  TIndexFile& F = *C.Table()->IndexFile;
  TJson Info;
  Info["header"] = {
      {"change_count", H.ChangeCount},
      {"blob_block_size", H.EffectiveBlobBlockSize()},
      {"format_version", H.FormatVersion},
      {"first_free_record", H.FirstFreeRecord},
      {"next_record_number", H.NextRecordNumber},
      {"last_autoinc_value", H.LastAutoIncValue},
      {"record_size", H.RecordSize},
      {"field_count", H.FieldCount},
      {"blob_field_count", H.BlobFieldCount},
      {"locale", {{"language", H.LocaleLanguage}, {"sort", H.LocaleSort}}},
      {"version", {{"major", H.TableVersionMajor}, {"minor", H.TableVersionMinor}}},
  };
  TJson Fields = TJson::array();
  // Field numbers start at 1, since 0 marks the end of an index's field list.
  for (int N = 1; N <= C.FieldCount(); ++N) {
    const TFieldDescriptor& D = C.FieldDescriptor(N);
    Fields.push_back({{"number", D.FieldNumber},
                      {"name", Cp1252ToUtf8(D.FieldName)},
                      {"type", EngineTypeName(D.DataType, D.SubType)},
                      {"data_type", D.DataType},
                      {"subtype", D.SubType},
                      {"size", D.DeclaredSize},
                      {"decimals", D.DeclaredDecimals},
                      {"storage_size", D.StorageSize},
                      {"offset", D.RecordOffset},
                      {"required", D.Required != 0}});
  }
  Info["fields"] = Fields;
  TJson Slots = TJson::array();
  std::vector<int> Used = UsedSlots(F);
  // The text slot is reported even when it has no fields.
  Used.push_back(kTextSlot);
  for (int S : Used) {
    TIndexDefinition D = F.Slot(S);
    Slots.push_back({{"slot", S},
                     {"name", Cp1252ToUtf8(D.IndexName)},
                     {"key_length", D.KeyLength},
                     {"unique", D.Unique},
                     {"descending", D.Descending},
                     {"case_insensitive", D.CaseInsensitive},
                     {"compression", D.Compression},
                     {"fields", FieldNames(C, D)},
                     {"root_page", D.RootPage}});
  }
  Info["indexes"] = Slots;
  // An engine error raised here passes to the caller, while VerifyContents turns the same error
  // into a finding.
  TTextIndexParams P = C.TextIndexParams();
  TJson Words = TJson::array();
  for (const std::string& W : P.StopWords) Words.push_back(Cp1252ToUtf8(W));
  Info["text_index"] = {{"fields", FieldNames(C, F.Slot(kTextSlot))},
                        {"stop_words", Words},
                        {"space_chars", CharCodes(P.SpaceChars)},
                        {"include_chars", CharCodes(P.IncludeChars)}};
  Info["active_record_count"] = F.ActiveRecordCount();
  Info["index_page_count"] = F.PageCount();
  return Info;
}

namespace {

// Stops at the first record or index fault, so each later step can rely on the earlier ones; only
// the blob findings are collected. Memory use grows with the table, as every record image is held
// until the end.
std::string VerifyContents(TDataCursor& C) {
  TDataFile& D = *C.Table()->DataFile;
  TIndexFile& F = *C.Table()->IndexFile;
  const int32_t Physical = D.PhysicalRecordCount();
  // The record images, read once.
  std::vector<std::vector<uint8_t>> Images(static_cast<size_t>(Physical) + 1);
  int32_t Live = 0;
  for (int32_t R = 1; R <= Physical; ++R) {
    TRecord* Rec = D.GetRecord(&C, R);
    if (!Rec) return "the table changed during the check";
    Images[R].assign(Rec->Data(), Rec->Data() + D.RecordSize());
    // The image was copied above, so the engine's record can be given back at once.
    D.ReleaseRecord(Rec);
    // A first byte of 0 marks a live record; other record slots are kept in Images but not
    // counted.
    if (Images[R][0] == 0) ++Live;
  }
  if (Live != F.ActiveRecordCount())
    return "active record count " + std::to_string(F.ActiveRecordCount()) + " but " + std::to_string(Live) +
           " live records";
  uint8_t Key[kKeyBufferSize];
  uint8_t Prev[kKeyBufferSize];
  for (int S : UsedSlots(F)) {
    TIndexKeyDef Def = C.SlotKeyDef(S);
    TIndexTree Tree(F, Def, &C);
    std::string Name = SlotName(F, S);
    int64_t Counted;
    try {
      // CheckTree's key count is compared below with the number of keys met by stepping through
      // the tree.
      Counted = Tree.CheckTree();
    } catch (const EVDBEngineError& E) {
      return Name + ": " + Cp1252ToUtf8(E.what());
    }
    TKeyPosition Pos;
    int64_t Walked = 0;
    for (bool Ok = Tree.SeekFirst(Pos); Ok; Ok = Tree.Next(Pos)) {
      // Order is strict: two keys that compare equal are a fault, even in an index that is not
      // unique. Prev holds nothing before the first key, hence the test of Walked.
      if (Walked > 0 && Def.CompareKeys(Prev, Pos.Key) >= 0)
        return Name + ": key " + std::to_string(Walked + 1) + " is out of order";
      if (Pos.Record < 1 || Pos.Record > Physical)
        return Name + ": key " + std::to_string(Walked + 1) + " names record " + std::to_string(Pos.Record) +
               " outside the table";
      // Next writes the following key into Pos, so the current one must be saved first.
      std::memcpy(Prev, Pos.Key, Def.KeyLength);
      ++Walked;
    }
    if (Walked != Counted)
      return Name + ": " + std::to_string(Walked) + " keys walked but " + std::to_string(Counted) + " counted";
    // The slot index has a key for every record slot, the others only for live records. With 10
    // slots of which 7 are live, that is 10 keys against 7.
    int64_t Expected = S == kSlotIndexSlot ? Physical : Live;
    if (Walked != Expected)
      return Name + " has " + std::to_string(Walked) + " keys for " + std::to_string(Expected) + " records";
    // The key count already matches, so finding a key for each expected record also shows that no
    // key is left over.
    for (int32_t R = 1; R <= Physical; ++R) {
      const uint8_t* Img = Images[R].data();
      if (S != kSlotIndexSlot && Img[0] != 0) continue;
      // Key is reused for each record; clearing it keeps bytes of the previous key out of any part
      // the builder does not write.
      std::memset(Key, 0, sizeof Key);
      if (S == kSlotIndexSlot)
        BuildSlotKey(Img, Key);
      else
        Def.BuildKey(Img, Key, Img);
      // SeekAtLeast may stop at a greater key when the wanted one is missing, so the key found
      // must also compare equal and name this very record.
      if (!Tree.SeekAtLeast(Key, Pos) || Def.CompareKeys(Pos.Key, Key) != 0 || Pos.Record != R)
        return Name + ": record " + std::to_string(R) + " has no key of its own";
    }
  }
  // Called only to see whether the stored parameters can be read; the result is dropped.
  try {
    (void)C.TextIndexParams();
  } catch (const EVDBEngineError& E) {
    return "text-index parameters: " + Cp1252ToUtf8(E.what());
  }
  std::string Faults;
  // Findings are joined by line breaks, with none before the first or after the last.
  for (const std::string& Finding : CheckBlobFile(C, Images)) Faults += (Faults.empty() ? "" : "\n") + Finding;
  return Faults;
}

}  // namespace

// EStartAgain from any step becomes a finding, because a table that changed midway cannot be
// judged. Exceptions of other kinds that VerifyContents does not catch go on to the caller.
std::string VerifyTable(TDataCursor& C) {
  try {
    return VerifyContents(C);
  } catch (const EStartAgain&) {
    return "the table changed during the check";
  }
}

}  // namespace vdb::tool
