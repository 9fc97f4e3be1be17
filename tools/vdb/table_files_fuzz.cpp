// Fuzz target: the three files of one disk table, as bytes. The table is
// opened, verified, walked in record and in index order and filtered, then
// repaired; the only failures allowed are the engine's, the components' and
// the repair's own errors, and a repaired table must verify clean. Input:
// three little-endian uint32 lengths (data, index and blob file), then the
// bytes of each file in that order; a length past the input's end takes what
// is left, a blob length of 0 means no blob file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/db_error.h"
#include "engine/components/vdb_database.h"
#include "engine/components/vdb_table.h"
#include "engine/storage/field_value.h"
#include "tools/vdb/table_check.h"
#include "tools/vdb/table_repair.h"
#include "tools/vdb/tool_table.h"

namespace {

namespace fs = std::filesystem;

uint32_t Length(const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; }

void WriteFile(const fs::path& Path, const uint8_t* Data, size_t Size) {
  FILE* F = std::fopen(Path.c_str(), "wb");
  if (!F) __builtin_trap();
  if (Size > 0 && std::fwrite(Data, 1, Size, F) != Size) __builtin_trap();
  std::fclose(F);
}

const fs::path& WorkDir() {
  static const fs::path Dir = [] {
    fs::path D = fs::temp_directory_path() / ("vdb_table_fuzz_" + std::to_string(::getpid()));
    fs::create_directories(D);
    return D;
  }();
  return Dir;
}

// Reads every field of the current record, as a reader of the table would.
void ReadFields(vdb::TVDBTable& T) {
  for (int N = 0; N < T.FieldCount(); ++N) (void)T.Fields(N)->AsString();
}

void Walk(vdb::TVDBTable& T, int Steps) {
  T.First();
  for (int I = 0; I < Steps && !T.Eof(); ++I) {
    ReadFields(T);
    T.Next();
  }
  T.Last();
  for (int I = 0; I < 8 && !T.Bof(); ++I) T.Prior();
}

void Exercise(const fs::path& Dir) {
  vdb::TVDBDatabase Db(nullptr);
  Db.SetDatabaseName("TableFuzz");
  Db.SetDirectory(Dir.string());
  vdb::TVDBTable T(nullptr);
  T.SetDatabaseName("TableFuzz");
  T.SetTableName("f");
  T.SetExclusive(true);
  T.SetReadOnly(true);
  try {
    T.Open();
    (void)vdb::tool::VerifyTable(*T.Handle());
    Walk(T, 2000);
    for (const char* Index : {"bys", "byn"}) {
      try {
        T.SetIndexName(Index);
        Walk(T, 200);
      } catch (const vdb::Exception&) {
      }
    }
    T.SetIndexName("");
    T.SetFilter("n > 2 AND TEXTSEARCH('river*' IN m)");
    T.SetFiltered(true);
    Walk(T, 200);
  } catch (const vdb::Exception&) {
  } catch (const vdb::EConvertError&) {
  }
  try {
    T.Close();
    Db.Close();
  } catch (const vdb::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 12) return 0;
  size_t Lengths[3] = {Length(Data), Length(Data + 4), Length(Data + 8)};
  const uint8_t* P = Data + 12;
  size_t Left = Size - 12;
  const fs::path& Dir = WorkDir();
  const char* Names[3] = {"f.DAT", "f.IDX", "f.BLB"};
  for (int K = 0; K < 3; ++K) {
    const size_t N = std::min(Lengths[K], Left);
    fs::path Path = Dir / Names[K];
    if (K == 2 && N == 0)
      fs::remove(Path);
    else
      WriteFile(Path, P, N);
    P += N;
    Left -= N;
  }
  Exercise(Dir);
  try {
    if (vdb::tool::RepairTable(Dir.string(), "f", false).Written) {
      vdb::tool::TToolTable T(Dir.string(), "f");
      T.Open({.Exclusive = true, .ReadOnly = true});
      if (!vdb::tool::VerifyTable(*T.T.Handle()).empty()) __builtin_trap();
    }
  } catch (const vdb::Exception&) {
  } catch (const vdb::EConvertError&) {
  } catch (const vdb::tool::TDataError&) {
  }
  // The repair's backups and set-aside files go with this input.
  for (const auto& E : fs::directory_iterator(Dir)) fs::remove(E.path());
  return 0;
}
