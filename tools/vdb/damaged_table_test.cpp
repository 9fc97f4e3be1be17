// Damaged tables: `vdb verify` finds each kind of damage to a blob file (and
// the changes the engine itself makes, shorter, emptied and deleted memos,
// check clean), and `vdb repair` makes damaged tables whole again, keeping
// every record and memo the damage left readable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/vdb/vdb_tool.h"

namespace vdb::tool {
namespace {

namespace fs = std::filesystem;

// Fixture that gives each test its own directory: MakeGoodTable builds an intact table under
// "good", and Damaged copies it for each case, so one damage cannot leak into the next.
class DamagedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate processes
    // out of each other's files.
    Dir = fs::temp_directory_path() / ("vdb_damaged_table_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir / "good");
  }
  void TearDown() override { fs::remove_all(Dir); }

  // Runs the tool inside the test process. Standard output and standard error come back joined, so
  // a comparison with exactly "ok\n" also proves that no error text was written.
  std::pair<int, std::string> Vdb(std::vector<std::string> Args, const std::string& Input = "") {
    std::istringstream In(Input);
    std::ostringstream Out, Err;
    int Code = RunVdb(Args, In, Out, Err);
    return {Code, Out.str() + Err.str()};
  }

  // 200 records with memos of 0 to 2,000 bytes (more than 128, several blocks
  // each), then memos shortened, emptied and deleted so the free chain is used.
  void MakeGoodTable() {
    const std::string D = (Dir / "good").string();
    ASSERT_EQ(Vdb({"create", D, "t", "--field", "id:autoinc", "--field", "m:memo", "--primary", "id", "--index",
                   "bym:id:desc", "--text-index", "m"})
                  .first,
              0);
    std::string Rows;
    // Record I + 1 gets I * 10 copies of one letter: the first memo is empty, and the last has
    // 1,990 bytes and needs five blocks of 494 bytes.
    for (int I = 0; I < 200; ++I) Rows += "{\"m\":\"" + std::string(size_t(I * 10), char('a' + I % 26)) + "\"}\n";
    ASSERT_EQ(Vdb({"insert", D, "t"}, Rows).first, 0);
    ASSERT_EQ(Vdb({"update", D, "t", "--filter", "id < 40", "--set", "m=\"short\""}).first, 0);
    ASSERT_EQ(Vdb({"update", D, "t", "--filter", "id > 190", "--set", "m=\"\""}).first, 0);
    // Removes the 19 ids from 151 to 169, which leaves the 181 live records that the repair test
    // expects.
    ASSERT_EQ(Vdb({"delete", D, "t", "--filter", "id > 150 AND id < 170"}).first, 0);
  }

  // A copy of the good table with one of its files changed by Damage.
  std::string Damaged(const std::string& Name, const std::function<void(std::fstream&)>& Damage,
                      const char* File = "t.BLB") {
    fs::path D = Dir / Name;
    fs::create_directories(D);
    for (const char* F : {"t.DAT", "t.IDX", "t.BLB"}) fs::copy_file(Dir / "good" / F, D / F);
    // Opening for both reading and writing keeps the file's content; out alone would empty it. The
    // stream closes on return, so the changed bytes are in the file before a test resizes it or
    // runs the tool.
    std::fstream Bytes(D / File, std::ios::in | std::ios::out | std::ios::binary);
    Damage(Bytes);
    return D.string();
  }
  // The result is the printed text with its newline, such as "181\n"; std::stoi stops at the
  // newline.
  std::string Count(const std::string& D, const std::string& Filter) {
    return Vdb({"select", D, "t", "--filter", Filter, "--count"}).second;
  }

  fs::path Dir;
};

// Overwrites bytes in place without moving the rest. A plain literal ends at its first NUL when it
// becomes a std::string, so callers build zero bytes with Le32 or a counted string.
void Put(std::fstream& F, std::streamoff At, const std::string& Bytes) {
  F.seekp(At);
  F.write(Bytes.data(), std::streamsize(Bytes.size()));
}

// Lowest byte first: 7777 is 0x1E61 and becomes 61 1E 00 00. The unsigned cast keeps the shift
// free of sign bits.
std::string Le32(int32_t V) {
  std::string S(4, '\0');
  for (int I = 0; I < 4; ++I) S[size_t(I)] = char((uint32_t(V) >> (8 * I)) & 0xff);
  return S;
}

// The offset of the first block of a value longer than two blocks.
std::streamoff FirstBlockOfLongValue(std::fstream& F) {
  // Blocks are 512 bytes long and block 1 starts at offset 512. The total length is read from
  // bytes 14 to 17 of the 18-byte block header.
  for (std::streamoff At = 512;; At += 512) {
    char H[18];
    F.seekg(At);
    if (!F.read(H, 18)) return 0;
    uint32_t Total = 0;
    for (int I = 0; I < 4; ++I) Total |= uint32_t(uint8_t(H[14 + I])) << (8 * I);
    // Two blocks hold 2 * 494 = 988 bytes, so a total above 1000 needs at least three.
    if (Total > 1000) return At;
  }
}

TEST_F(DamagedTable, EngineWrittenChainsCheckClean) {
  MakeGoodTable();
  EXPECT_EQ(Vdb({"verify", (Dir / "good").string(), "t"}), std::make_pair(0, std::string("ok\n")));
}

TEST_F(DamagedTable, EachDamageIsFound) {
  MakeGoodTable();
  const auto Size = fs::file_size(Dir / "good" / "t.BLB");
  // Offsets in the cases follow the block layout: 512 + 512 * 20 is the start of block 21, whose
  // bytes 0 to 3 are the back link and whose used-byte count is at 8. The bytes FF 7F there read
  // as 32767, far above the 494 that fit.
  struct TCase {
    const char* Name;
    std::function<void(std::fstream&)> Damage;
    const char* Finding;
  } Cases[] = {
      {"truncated", [&](std::fstream&) {}, "truncated"},
      {"zeroed", [](std::fstream& F) { Put(F, 512, std::string(20000, '\0')); }, "has stamp 0"},
      {"free_head_in_use", [](std::fstream& F) { Put(F, 9, Le32(3)); }, "free chain: block 3 is in use by record"},
      // Damage the header's own check refuses is reported by the open.
      {"free_head_outside", [](std::fstream& F) { Put(F, 9, Le32(1 << 30)); }, "Header information corrupt"},
      {"wrong_version", [](std::fstream& F) { Put(F, 8, "\x04"); }, "not the correct version"},
      {"back_link", [](std::fstream& F) { Put(F, 512 + 512 * 20, Le32(7777)); }, "links back to block 7777"},
      {"used_bytes", [](std::fstream& F) { Put(F, 512 + 512 * 20 + 8, "\xff\x7f"); }, "uses 32767 bytes of 494"},
      {"chain_loops",
       [](std::fstream& F) {
         // The block number is the offset divided by 512: At = 3584 gives (3584 - 512) / 512 + 1 =
         // 7.
         const std::streamoff At = FirstBlockOfLongValue(F);
         Put(F, At + 4, Le32(int32_t((At - 512) / 512 + 1)));  // its next block is itself
       },
       "is also used by record"},
  };
  for (const TCase& C : Cases) {
    std::string D = Damaged(C.Name, C.Damage);
    // The cut waits until Damaged has closed its stream, which is why this case's own Damage does
    // nothing.
    if (std::string(C.Name) == "truncated") fs::resize_file(fs::path(D) / "t.BLB", Size / 2);
    auto [Code, Out] = Vdb({"verify", D, "t"});
    EXPECT_EQ(Code, 1) << C.Name << ": " << Out;
    // Only a part of the output is matched, because one damage can lead to several findings.
    EXPECT_NE(Out.find(C.Finding), std::string::npos) << C.Name << ": " << Out;
  }
}

std::string FileBytes(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

TEST_F(DamagedTable, RepairKeepsWhatTheDamageLeftReadable) {
  MakeGoodTable();
  const std::string Good = (Dir / "good").string();
  const int GoodMemos = std::stoi(Count(Good, "m IS NOT NULL"));
  // File names both the file to damage and the one compared before and after the dry run.
  struct TCase {
    const char* Name;
    const char* File;
    std::function<void(std::fstream&)> Damage;
    const char* Records;  // live records after the repair
    const char* Finding;  // in the report
  } Cases[] = {
      {"intact", "t.BLB", [](std::fstream&) {}, "181\n", "repaired: 181 records kept, 0 memos lost"},
      {"zeroed_blocks", "t.BLB", [](std::fstream& F) { Put(F, 512 + 512 * 100, std::string(512 * 6, '\0')); }, "181\n",
       "not kept: the memo of record"},
      {"index_header", "t.IDX",
       [](std::fstream& F) {
         Put(F, 13, "\xb2");
         Put(F, 235, "X");
       },
       "181\n", "not kept: the index definitions"},
      {"zeroed_text_parameters", "t.IDX", [](std::fstream& F) { Put(F, 4096, std::string(4096, '\0')); }, "181\n",
       "not kept: the text-index parameters"},
      {"zeroed_index_page", "t.IDX", [](std::fstream& F) { Put(F, 8192, std::string(4096, '\0')); }, "181\n",
       "found: index file"},
      {"data_file_cut", "t.DAT", [](std::fstream&) {}, "100\n", "past the end of the data file"},
  };
  for (const TCase& C : Cases) {
    const std::string D = Damaged(C.Name, C.Damage, C.File);
    // The cut leaves 100 whole records of 18 bytes and five bytes of the next one, hence the 100
    // records expected.
    if (std::string(C.Name) == "data_file_cut") fs::resize_file(fs::path(D) / "t.DAT", 127 + 2 * 768 + 100 * 18 + 5);
    // Read after the cut, so that a difference can only come from the dry run.
    const std::string Before = FileBytes(fs::path(D) / C.File);
    auto [DryCode, DryOut] = Vdb({"repair", D, "t", "--dry-run"});
    EXPECT_EQ(DryCode, 0) << C.Name << ": " << DryOut;
    EXPECT_NE(DryOut.find("nothing written"), std::string::npos) << C.Name << ": " << DryOut;
    EXPECT_EQ(FileBytes(fs::path(D) / C.File), Before) << C.Name << ": the dry run wrote";
    auto [Code, Out] = Vdb({"repair", D, "t"});
    // Stops the test here, since the checks below need a repaired table.
    ASSERT_EQ(Code, 0) << C.Name << ": " << Out;
    EXPECT_NE(Out.find(C.Finding), std::string::npos) << C.Name << ": " << Out;
    EXPECT_EQ(Vdb({"verify", D, "t"}), std::make_pair(0, std::string("ok\n"))) << C.Name;
    EXPECT_EQ(Count(D, "id > 0"), C.Records) << C.Name;
    // Every memo is kept but those the report names, and the text index finds them.
    const size_t At = Out.find(" memos lost");
    ASSERT_NE(At, std::string::npos) << Out;
    // Starting at At - 1 skips the space before "memos", so rfind stops at the one before the
    // number: "kept, 0 memos lost" gives 0.
    const int Lost = std::stoi(Out.substr(Out.rfind(' ', At - 1) + 1));
    // Records beyond the cut take their memos with them, so the memo count cannot be worked out
    // from Lost alone in this case.
    if (std::string(C.Name) != "data_file_cut") {
      EXPECT_EQ(std::stoi(Count(D, "m IS NOT NULL")), GoodMemos - Lost) << C.Name;
      // A lost memo may have held the word searched for, so the counts must agree only when none
      // was lost.
      if (Lost == 0) {
        EXPECT_EQ(Count(D, "TEXTSEARCH('short' IN m)"), Count(Good, "TEXTSEARCH('short' IN m)")) << C.Name;
      }
    }
    EXPECT_TRUE(fs::exists(fs::path(D) / "t.DBK")) << C.Name << ": the damaged files are kept";
  }
}

}  // namespace
}  // namespace vdb::tool
