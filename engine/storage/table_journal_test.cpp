/*
 * Writes journal files byte by byte and rolls them back over a data file, then compares the
 * journals that real writes leave when their saves are gathered and when they are not. The small
 * helpers compose the header and the records without the journal's own code, so the first test
 * pins the layout on disk, while the second pins only that two journals are equal and that Abort
 * restores the file. File names carry the process id, so runs side by side do not share a journal.
 */
#include "engine/storage/table_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/storage/file_handler.h"
#include "platform/file.h"

namespace vdb {
namespace {

// The start value lets a hash go on over a second string: Record passes the hash of its head and
// gets the hash of head and bytes in one.
uint32_t Fnv(const std::string& s, uint32_t h = 2166136261u) {
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}
std::string Le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char(v >> (8 * i));
  return s;
}
// The check is taken while h holds just its 32 bytes; the 12 zeros then fill the header to 48.
std::string Header(int64_t data, int64_t index, int64_t blob) {
  std::string h = "VDBJNL01" + Le(uint64_t(data), 8) + Le(uint64_t(index), 8) + Le(uint64_t(blob), 8);
  return h + Le(Fnv(h), 4) + std::string(12, '\0');
}
// The head is 16 bytes and the check 4, so a record of "old" is 23 bytes long, and cutting it to
// 22 loses one saved byte.
std::string Record(int file, int64_t offset, const std::string& bytes) {
  std::string head = std::string(1, char(file)) + std::string(3, '\0') + Le(bytes.size(), 4) + Le(uint64_t(offset), 8);
  return head + Le(Fnv(bytes, Fnv(head)), 4) + bytes;
}

// The rollback of a journal found on disk, by its bytes: a cut or damaged record ends it (its write
// never happened), a damaged header protects nothing; either way the journal is gone afterwards.
TEST(TableJournal, RollBackTakesTheWholeRecordsUpToTheFirstBadOne) {
  const std::string journal = "/tmp/vdb_jnl_" + std::to_string(::getpid()) + ".JNL";
  // The header's size counts as much as the records: with 10 the 13 bytes are cut to "new conten"
  // even when a record is bad, and with 20 the file grows by 7 zero bytes.
  struct TCase {
    const char* What;
    std::string Bytes;
    std::string Data;  // the data file afterwards; it was "new contents!" (13 bytes)
  } cases[] = {
      {"two records, then the old size", Header(10, -1, -1) + Record(0, 0, "old") + Record(0, 6, "OLD"), "old coOLDn"},
      {"a record cut short", Header(10, -1, -1) + Record(0, 0, "old") + Record(0, 6, "OLD").substr(0, 22),
       "old conten"},
      {"a record failing its check",
       Header(10, -1, -1) + Record(0, 0, "old") +
           [] {
             std::string r = Record(0, 6, "OLD");
             // One flipped bit in the last saved byte leaves the length whole, so only the check
             // can reject the record.
             r.back() ^= 1;
             return r;
           }(),
       "old conten"},
      {"a record of no file", Header(20, -1, -1) + Record(7, 0, "old"),
       std::string("new contents!") + std::string(7, '\0')},
      {"a header failing its check", Header(10, -1, -1).replace(9, 1, "x") + Record(0, 0, "old"), "new contents!"},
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

// A flush's writes saved together (BeforeWrites, then each write's own BeforeWrite) leave the same
// journal as the writes saved one by one: neighbouring, overlapping, distant, longer than one read,
// and past the old size. Rolled back, the file is as before.
TEST(TableJournal, SavesGatheredForAFlushAreTheSavesOfItsWrites) {
  const std::string name = "/tmp/vdb_jnlb_" + std::to_string(::getpid()) + ".DAT";
  const int64_t size = 3 << 20;
  std::string old(size_t(size), '\0');
  // The term i / 26 shifts each row of 26 letters by one (byte 0 is 'a', byte 26 is 'b'), so bytes
  // put back 26 places off would show.
  for (int64_t i = 0; i < size; ++i) old[size_t(i)] = char('a' + (i * 7 + i / 26) % 26);
  const std::vector<std::pair<int64_t, int64_t>> writes = {
      {0, 23}, {46, 23}, {92, 23}, {30, 40}, {100000, 23}, {100046, 4000}, {1000000, 1500000}, {size - 10, 30}};
  std::string journals[2];
  for (int gathered = 0; gathered < 2; ++gathered) {
    SCOPED_TRACE(gathered);
    TFileHandler data(nullptr);
    data.InMemory = true;
    data.FileName = name;
    data.CreateFile();
    data.Seek(0, 0);
    data.WriteBuffer(old.data(), int32_t(old.size()));
    TTableJournal journal;
    journal.Attach(name, &data, nullptr, nullptr);
    if (gathered) journal.BeforeWrites(data, writes);
    for (auto [at, n] : writes) {
      data.Seek(0, at);
      data.WriteBuffer(std::string(size_t(n), '#').data(), int32_t(n));
    }
    // The journal must be read before Abort, which deletes it.
    std::ifstream in(journal.FileName(), std::ios::binary);
    journals[gathered].assign(std::istreambuf_iterator<char>(in), {});
    journal.Abort();
    EXPECT_TRUE(journal.Recovered());
    EXPECT_FALSE(platform::FileExists(journal.FileName()));
    std::string now(size_t(data.GetFileSize()), '\0');
    data.Seek(0, 0);
    data.ReadBuffer(now.data(), int32_t(now.size()));
    EXPECT_TRUE(now == old);
    journal.Detach();
    data.Close();
    data.DeleteFile();
  }
  // Two empty journals would be equal as well; the write of 1500000 bytes lies wholly below the
  // old size and must be saved in full.
  EXPECT_GT(journals[0].size(), size_t(1500000));
  EXPECT_TRUE(journals[0] == journals[1]);
}

}  // namespace
}  // namespace vdb
