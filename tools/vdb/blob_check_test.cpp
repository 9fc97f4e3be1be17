// `vdb verify` over damaged blob files: each kind of damage is found, and
// the changes the engine itself makes (shorter, emptied and deleted memos)
// leave a blob file that checks clean.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/vdb/vdb_tool.h"

namespace vdb::tool {
namespace {

namespace fs = std::filesystem;

class BlobCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() /
          ("vdb_blob_check_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir / "good");
  }
  void TearDown() override { fs::remove_all(Dir); }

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
    ASSERT_EQ(Vdb({"create", D, "t", "--field", "id:autoinc", "--field", "m:memo", "--primary", "id"}).first, 0);
    std::string Rows;
    for (int I = 0; I < 200; ++I)
      Rows += "{\"m\":\"" + std::string(size_t(I * 10), char('a' + I % 26)) + "\"}\n";
    ASSERT_EQ(Vdb({"insert", D, "t"}, Rows).first, 0);
    ASSERT_EQ(Vdb({"update", D, "t", "--filter", "id < 40", "--set", "m=\"short\""}).first, 0);
    ASSERT_EQ(Vdb({"update", D, "t", "--filter", "id > 190", "--set", "m=\"\""}).first, 0);
    ASSERT_EQ(Vdb({"delete", D, "t", "--filter", "id > 150 AND id < 170"}).first, 0);
  }

  // A copy of the good table with its blob file changed by Damage.
  std::string Damaged(const std::string& Name, const std::function<void(std::fstream&)>& Damage) {
    fs::path D = Dir / Name;
    fs::create_directories(D);
    for (const char* F : {"t.DAT", "t.IDX", "t.BLB"}) fs::copy_file(Dir / "good" / F, D / F);
    std::fstream File(D / "t.BLB", std::ios::in | std::ios::out | std::ios::binary);
    Damage(File);
    return D.string();
  }

  fs::path Dir;
};

void Put(std::fstream& F, std::streamoff At, const std::string& Bytes) {
  F.seekp(At);
  F.write(Bytes.data(), std::streamsize(Bytes.size()));
}

std::string Le32(int32_t V) {
  std::string S(4, '\0');
  for (int I = 0; I < 4; ++I) S[size_t(I)] = char((uint32_t(V) >> (8 * I)) & 0xff);
  return S;
}

// The offset of the first block of a value longer than two blocks.
std::streamoff FirstBlockOfLongValue(std::fstream& F) {
  for (std::streamoff At = 512;; At += 512) {
    char H[18];
    F.seekg(At);
    if (!F.read(H, 18)) return 0;
    uint32_t Total = 0;
    for (int I = 0; I < 4; ++I) Total |= uint32_t(uint8_t(H[14 + I])) << (8 * I);
    if (Total > 1000) return At;
  }
}

TEST_F(BlobCheck, EngineWrittenChainsCheckClean) {
  MakeGoodTable();
  EXPECT_EQ(Vdb({"verify", (Dir / "good").string(), "t"}), std::make_pair(0, std::string("ok\n")));
}

TEST_F(BlobCheck, EachDamageIsFound) {
  MakeGoodTable();
  const auto Size = fs::file_size(Dir / "good" / "t.BLB");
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
         const std::streamoff At = FirstBlockOfLongValue(F);
         Put(F, At + 4, Le32(int32_t((At - 512) / 512 + 1)));  // its next block is itself
       },
       "is also used by record"},
  };
  for (const TCase& C : Cases) {
    std::string D = Damaged(C.Name, C.Damage);
    if (std::string(C.Name) == "truncated") fs::resize_file(fs::path(D) / "t.BLB", Size / 2);
    auto [Code, Out] = Vdb({"verify", D, "t"});
    EXPECT_EQ(Code, 1) << C.Name << ": " << Out;
    EXPECT_NE(Out.find(C.Finding), std::string::npos) << C.Name << ": " << Out;
  }
}

}  // namespace
}  // namespace vdb::tool
