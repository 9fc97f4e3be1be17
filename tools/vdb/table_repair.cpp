// The repair of `vdb repair`: a scan of the records and memo chains, a report,
// and a rebuild through restructure's copy path.
#include "tools/vdb/table_repair.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/base/engine_error.h"
#include "engine/components/vdb_data_set.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_types.h"
#include "engine/storage/table_header.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_table.h"
#include "framework/str_utils.h"
#include "tools/vdb/blob_check.h"
#include "tools/vdb/structure_options.h"
#include "tools/vdb/text_codec.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

namespace fs = std::filesystem;

// The file of the table with that extension, found without regard to case
// as the engine names tables; empty when there is none.
fs::path TableFile(const std::string& Dir, const std::string& Table, const std::string& Ext) {
  const std::string Want = Table + Ext;
  std::error_code Ec;
  for (const auto& E : fs::directory_iterator(Dir, Ec))
    if (SameText(E.path().filename().string(), Want)) return E.path();
  return {};
}

// The table's structure as read from its files: the same fields, indexes
// and text-indexed fields, to be given to restructure again.
struct TStructureCopy {
  TTableHeader Header;
  std::vector<TFieldDescriptor> Fields;
  std::vector<TIndexSpec> Indexes;
  std::string TextFields;
};

TStructureCopy CopyStructure(TDataCursor& C) {
  TStructureCopy S{C.Table()->DataFile->Header, {}, {}, {}};
  for (int N = 1; N <= C.FieldCount(); ++N) S.Fields.push_back(C.FieldDescriptor(N));
  S.Indexes = TableIndexSpecs(C);
  S.TextFields = TextIndexFieldNames(C);
  return S;
}

void ApplyStructure(TVDBTable& T, const TStructureCopy& S) {
  TRestructureFieldDefs& RF = T.RestructureFieldDefs();
  for (const TFieldDescriptor& D : S.Fields) {
    TFieldType Type = ftUnknown;
    EngineToFieldType(D.DataType, D.SubType, Type);
    const int Size = Type == ftBCD ? D.DeclaredDecimals : Sized(Type) ? D.DeclaredSize : 0;
    RF.Add(D.FieldNumber, D.FieldName, Type, uint16_t(Size), D.Required != 0, D.DefaultValue, D.MinValue, D.MaxValue,
           D.FieldDescription, D.CharCase);
  }
  for (const TIndexSpec& I : S.Indexes) T.RestructureIndexDefs().Add(I.Name, I.Fields, I.Options, I.Compression);
}

// The index file set aside as TABLE.IDX.damaged, so that the next open makes
// it anew; the path it now has.
fs::path SetIndexFileAside(const std::string& Dir, const std::string& Table) {
  const fs::path Idx = TableFile(Dir, Table, ".IDX");
  const fs::path Aside(Idx.string() + ".damaged");
  fs::rename(Idx, Aside);
  return Aside;
}

// Makes the data file's record count agree with its size, as the engine
// demands before it opens a table: slots past the header's count or a
// partial slot at the end are cut off, and a count past the file's end comes
// down to the slots there are. Raises when the header itself is unusable.
void FitRecordCount(const fs::path& Dat, TRepairReport& R) {
  std::fstream F(Dat, std::ios::in | std::ios::out | std::ios::binary);
  uint8_t H[kTableHeaderSize];
  if (!F.read(reinterpret_cast<char*>(H), sizeof H))
    throw TDataError("the data file is shorter than its header; nothing can be rebuilt");
  const int64_t Size = int64_t(fs::file_size(Dat));
  const int FieldCount = layout::GetU16(H + kFieldCountOffset);
  const int RecordSize = layout::GetU16(H + kRecordSizeOffset);
  const int64_t Area = kTableHeaderSize + int64_t(kFieldDescriptorSize) * FieldCount;
  if (FieldCount < 1 || FieldCount > kMaxFieldCount || RecordSize < kRecordPrefixSize || Size < Area)
    throw TDataError("the data file's header or field descriptors are damaged; nothing can be rebuilt");
  const int64_t Slots = (Size - Area) / RecordSize;
  const int64_t Declared = int64_t(layout::GetI32(H + kNextRecordNumberOffset)) - 1;
  const int64_t Keep = std::clamp<int64_t>(Declared, 0, Slots);
  if (Keep < Declared)
    R.Lost.push_back("records " + std::to_string(Keep + 1) + " to " + std::to_string(Declared) +
                     " (past the end of the data file)");
  if (Keep < Slots)
    R.Findings.push_back("data file: " + std::to_string(Slots - Keep) +
                         " record slots past the header's count are left out");
  if ((Size - Area) % RecordSize != 0) R.Findings.push_back("data file: a partial record at the end is cut off");
  if (Keep == Declared && Keep == Slots && (Size - Area) % RecordSize == 0) return;
  R.Findings.push_back("data file: the header counts " + std::to_string(Declared) + " records, the file holds " +
                       std::to_string(Slots));
  layout::PutI32(H + kNextRecordNumberOffset, int32_t(Keep + 1));
  if (layout::GetI32(H + kFirstFreeRecordOffset) > Keep || layout::GetI32(H + kFirstFreeRecordOffset) < 0)
    layout::PutI32(H + kFirstFreeRecordOffset, 0);
  F.seekp(0);
  F.write(reinterpret_cast<const char*>(H), sizeof H);
  F.close();
  fs::resize_file(Dat, uint64_t(Area + Keep * RecordSize));
}

// Opens the table for the repair. When the engine refuses it and the table
// opens without its index file, that file is set aside as .IDX.damaged and
// the engine makes it anew.
void OpenForRepair(TToolTable& Tt, const std::string& Dir, const std::string& Table, TRepairReport& R) {
  try {
    Tt.Open({.Exclusive = true});
    return;
  } catch (const EVDBEngineError& E) {
    const fs::path Idx = TableFile(Dir, Table, ".IDX");
    if (Idx.empty()) throw;
    const fs::path Aside = SetIndexFileAside(Dir, Table);
    try {
      Tt.Open({.Exclusive = true});
    } catch (const EVDBEngineError&) {
      std::error_code Ec;
      fs::remove(TableFile(Dir, Table, ".IDX"), Ec);
      fs::rename(Aside, Idx);
      throw E;  // the data or blob file itself: nothing to rebuild from
    }
    R.Findings.push_back("index file: " + Cp1252ToUtf8(E.what()) + "; set aside as " + Aside.filename().string());
    R.Lost.push_back("the index definitions and text-index parameters (the index file cannot be read)");
  }
}

// Every record image in record order; stops at the first slot that cannot
// be read (past the end of the file).
std::vector<std::vector<uint8_t>> ReadImages(TDataCursor& C, TRepairReport& R, int32_t& Readable) {
  TDataFile& D = *C.Table()->DataFile;
  const int32_t Physical = D.PhysicalRecordCount();
  std::vector<std::vector<uint8_t>> Images(size_t(Physical) + 1);
  Readable = 0;
  try {
    for (int32_t N = 1; N <= Physical; ++N) {
      TRecord* Rec = D.GetRecord(&C, N);
      if (!Rec) break;
      Images[size_t(N)].assign(Rec->Data(), Rec->Data() + D.RecordSize());
      D.ReleaseRecord(Rec);
      Readable = N;
    }
  } catch (const EVDBEngineError& E) {
    R.Findings.push_back("data file: record " + std::to_string(Readable + 1) + ": " + Cp1252ToUtf8(E.what()));
  }
  if (Readable < Physical) {
    R.Lost.push_back("records " + std::to_string(Readable + 1) + " to " + std::to_string(Physical) +
                     " (past the readable end of the data file)");
    Images.resize(size_t(Readable) + 1);
  }
  for (size_t N = 1; N < Images.size(); ++N)
    if (Images[N][0] == 0) ++R.RecordsKept;
  return Images;
}

// Empties the broken memos in the data file and cuts the record count to the
// readable slots, so that the copy reads only what can be kept.
void PatchDataFile(const fs::path& Dat, const TTableHeader& H, const std::vector<TFieldDescriptor>& Fields,
                   const std::vector<TBlobCheck::TValue>& Broken, int32_t Readable) {
  std::fstream F(Dat, std::ios::in | std::ios::out | std::ios::binary);
  if (!F) throw TDataError("cannot write '" + Dat.string() + "'");
  const std::streamoff Records = kTableHeaderSize + std::streamoff(kFieldDescriptorSize) * H.FieldCount;
  const char Empty[1 + StorageSizeOf(dtBlob, 0)] = {};  // null flag, first block and stamp
  for (const TBlobCheck::TValue& V : Broken) {
    const TFieldDescriptor& D = Fields[size_t(V.FieldNumber - 1)];
    F.seekp(Records + std::streamoff(V.Record - 1) * H.RecordSize + D.RecordOffset);
    F.write(Empty, sizeof Empty);
  }
  if (Readable + 1 != H.NextRecordNumber) {
    uint8_t Next[4];
    layout::PutI32(Next, Readable + 1);
    F.seekp(kNextRecordNumberOffset);
    F.write(reinterpret_cast<const char*>(Next), 4);
  }
  F.flush();
  if (!F) throw TDataError("cannot write '" + Dat.string() + "'");
}

// The repair itself, on the files in Dir.
TRepairReport Repair(const std::string& Dir, const std::string& Table) {
  TRepairReport R;
  const fs::path Dat = TableFile(Dir, Table, ".DAT");
  if (Dat.empty()) throw TDataError("there is no table '" + Table + "' in '" + Dir + "'");
  FitRecordCount(Dat, R);
  TToolTable Tt(Dir, Table);
  OpenForRepair(Tt, Dir, Table, R);
  TDataCursor& C = *Tt.T.Handle();
  if (C.Table()->DataFile->Header.Encrypted)
    throw TDataError("'" + Table + "' is encrypted; repair reads only tables that are not");
  int32_t Readable = 0;
  std::vector<std::vector<uint8_t>> Images = ReadImages(C, R, Readable);
  TBlobCheck Blobs = CheckBlobValues(C, Images);
  for (const std::string& F : Blobs.Findings) R.Findings.push_back(F);
  for (const TBlobCheck::TValue& V : Blobs.Broken)
    R.Lost.push_back("the memo of record " + std::to_string(V.Record) + " field '" +
                     Cp1252ToUtf8(C.FieldDescriptor(V.FieldNumber).FieldName) + "' (left empty)");
  R.MemosLost = int64_t(Blobs.Broken.size());

  TStructureCopy S = CopyStructure(C);
  // The text-index parameters have a page of their own; when it cannot be
  // read the index file is made anew, and the indexes come back from the
  // definitions just read.
  bool ParamsLost = false;
  try {
    (void)C.TextIndexParams();
  } catch (const EVDBEngineError& E) {
    ParamsLost = true;
    R.Findings.push_back("index file: the text-index parameters: " + Cp1252ToUtf8(E.what()));
    R.Lost.push_back("the text-index parameters (stop words, space and include characters are the defaults now)");
  }
  Tt.T.Close();
  PatchDataFile(Dat, S.Header, S.Fields, Blobs.Broken, Readable);
  if (ParamsLost) {
    const fs::path Aside = SetIndexFileAside(Dir, Table);
    R.Findings.push_back("index file: set aside as " + Aside.filename().string());
  }
  ApplyStructure(Tt.T, S);

  Tt.T.OnDataLost = [&](TObject*, TDataLossCause Cause, const std::string& Context, bool& Continue) {
    Continue = true;
    --R.RecordsKept;
    R.Lost.push_back(Cause == dlKeyViolation
                         ? "a record with a duplicate key in the index '" + Cp1252ToUtf8(Context) + "'"
                         : "a record the copy refused (" + Cp1252ToUtf8(Context) + ")");
  };
  Tt.T.SetRestructureRebuild(true);
  const TTableHeader& H = S.Header;
  Tt.T.RestructureTable(H.LocaleLanguage, H.LocaleSort, H.TableVersionMajor, H.TableVersionMinor, false, "",
                        H.Description, uint16_t(H.EffectiveBlobBlockSize()), -1, S.TextFields, nullptr, "", "", false);
  R.Written = true;
  return R;
}

}  // namespace

TRepairReport RepairTable(const std::string& Dir, const std::string& Table, bool DryRun) {
  if (!DryRun) return Repair(Dir, Table);
  // A dry run repairs a copy of the files and reports what that kept.
  const fs::path Scratch = fs::temp_directory_path() / ("vdb_repair_" + std::to_string(::getpid()));
  fs::remove_all(Scratch);
  fs::create_directories(Scratch);
  struct TCleanup {
    fs::path P;
    ~TCleanup() {
      std::error_code Ec;
      fs::remove_all(P, Ec);
    }
  } Cleanup{Scratch};
  // Every file of the table: its three files, a journal left behind and the
  // work files of an interrupted restructure, so that the copy opens as the
  // table itself would (a journal rolled back, a swap finished or undone).
  std::error_code Ec;
  for (const auto& E : fs::directory_iterator(Dir, Ec)) {
    const std::string Name = E.path().filename().string();
    const std::string Stem = Name.substr(0, Name.find('.'));
    if (E.is_regular_file() &&
        (SameText(Stem, Table) || SameText(Stem, Table + "$new") || SameText(Stem, Table + "$old")))
      fs::copy_file(E.path(), Scratch / Name);
  }
  TRepairReport R = Repair(Scratch.string(), Table);
  R.Written = false;
  return R;
}

}  // namespace vdb::tool
