#include "engine/storage/table_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/storage/file_handler.h"
#include "platform/file.h"

namespace vdb {
namespace {

uint32_t Fnv(const std::string& s, uint32_t h = 2166136261u) {
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}
std::string Le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char(v >> (8 * i));
  return s;
}
std::string Header(int64_t data, int64_t index, int64_t blob) {
  std::string h =
      "VDBJNL01" + Le(uint64_t(data), 8) + Le(uint64_t(index), 8) + Le(uint64_t(blob), 8);
  return h + Le(Fnv(h), 4) + std::string(12, '\0');
}
std::string Record(int file, int64_t offset, const std::string& bytes) {
  std::string head = std::string(1, char(file)) + std::string(3, '\0') + Le(bytes.size(), 4) +
                     Le(uint64_t(offset), 8);
  return head + Le(Fnv(bytes, Fnv(head)), 4) + bytes;
}

// The rollback of a journal found on disk, by its bytes: a cut or damaged record ends it (its write
// never happened), a damaged header protects nothing; either way the journal is gone afterwards.
TEST(TableJournal, RollBackTakesTheWholeRecordsUpToTheFirstBadOne) {
  const std::string journal = "/tmp/vdb_jnl_" + std::to_string(::getpid()) + ".JNL";
  struct TCase {
    const char* What;
    std::string Bytes;
    std::string Data;  // the data file afterwards; it was "new contents!" (13 bytes)
  } cases[] = {
      {"two records, then the old size",
       Header(10, -1, -1) + Record(0, 0, "old") + Record(0, 6, "OLD"), "old coOLDn"},
      {"a record cut short",
       Header(10, -1, -1) + Record(0, 0, "old") + Record(0, 6, "OLD").substr(0, 22), "old conten"},
      {"a record failing its check",
       Header(10, -1, -1) + Record(0, 0, "old") +
           [] {
             std::string r = Record(0, 6, "OLD");
             r.back() ^= 1;
             return r;
           }(),
       "old conten"},
      {"a record of no file", Header(20, -1, -1) + Record(7, 0, "old"),
       std::string("new contents!") + std::string(7, '\0')},
      {"a header failing its check", Header(10, -1, -1).replace(9, 1, "x") + Record(0, 0, "old"),
       "new contents!"},
      {"a header cut short", Header(10, -1, -1).substr(0, 40), "new contents!"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFileHandler data(nullptr);
    data.InMemory = true;
    data.FileName = "jnl_test.DAT";
    data.CreateFile();
    data.Seek(0, 0);
    data.WriteBuffer("new contents!", 13);
    FILE* f = std::fopen(journal.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.Bytes.data(), 1, c.Bytes.size(), f);
    std::fclose(f);
    TFileHandler* files[TTableJournal::kFileCount] = {&data, nullptr, nullptr};
    ASSERT_EQ(TTableJournal::RollBackFile(journal, files), 0);
    EXPECT_FALSE(platform::FileExists(journal));
    std::string now(size_t(data.GetFileSize()), '\0');
    data.Seek(0, 0);
    data.ReadBuffer(now.data(), int32_t(now.size()));
    EXPECT_EQ(now, c.Data);
    data.Close();
    data.DeleteFile();
  }
}

}  // namespace
}  // namespace vdb
