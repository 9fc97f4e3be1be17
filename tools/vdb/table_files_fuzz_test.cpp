// Runs the table-files fuzz target without a fuzzer: every committed seed as
// it is (the damaged ones are regression cases), then a fixed number of
// damaged copies of each, made from a printed seed. Under the address
// sanitizer build this is the short fuzz run of the test suite; `make fuzz`
// runs the real fuzzer for longer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

uint32_t Length(const std::vector<uint8_t>& D, int K) {
  const uint8_t* P = D.data() + 4 * K;
  return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24;
}

// Changes 1 to 8 bytes; half of them fall in the first 512 bytes of one of
// the three files, where the headers are.
void Damage(std::vector<uint8_t>& D, std::mt19937& Rng) {
  const size_t Start[3] = {12, 12 + Length(D, 0), 12 + Length(D, 0) + Length(D, 1)};
  const int Changes = 1 + int(Rng() % 8);
  for (int I = 0; I < Changes; ++I) {
    size_t At;
    if (Rng() % 2) {
      const int File = int(Rng() % 3);
      At = Start[File] + Rng() % 512;
    } else {
      At = 12 + Rng() % (D.size() - 12);
    }
    if (At >= D.size()) continue;
    const uint8_t Values[] = {0, 1, 0x7f, 0x80, 0xff};
    D[At] = Rng() % 2 ? Values[Rng() % 5] : uint8_t(Rng());
  }
}

TEST(TableFilesFuzz, SeedsAndDamagedCopies) {
  const char* CorpusEnv = std::getenv("VDB_TABLE_CORPUS");
  const fs::path Corpus = CorpusEnv ? CorpusEnv : VDB_TABLE_CORPUS;
  std::vector<fs::path> Seeds;
  for (const auto& E : fs::directory_iterator(Corpus)) Seeds.push_back(E.path());
  ASSERT_FALSE(Seeds.empty()) << Corpus;
  std::sort(Seeds.begin(), Seeds.end());
  const char* Fixed = std::getenv("VDB_FUZZ_SEED");
  // A fixed seed keeps the suite repeatable; VDB_FUZZ_SEED picks another one
  // ("random" for a fresh one each run).
  const uint32_t Seed = !Fixed                           ? 20270101u
                        : std::string(Fixed) == "random" ? std::random_device()()
                                                         : uint32_t(std::strtoul(Fixed, nullptr, 10));
  std::printf("table files fuzz: seed %u\n", Seed);
  std::fflush(stdout);
  std::mt19937 Rng(Seed);
  for (const fs::path& P : Seeds) {
    const std::vector<uint8_t> Bytes = ReadAll(P);
    ASSERT_GE(Bytes.size(), 12u) << P;
    SCOPED_TRACE(P.filename().string() + ", seed " + std::to_string(Seed) +
                 " (a crash here replays with VDB_FUZZ_SEED=" + std::to_string(Seed) + ")");
    LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
    for (int I = 0; I < 250; ++I) {
      std::vector<uint8_t> Copy = Bytes;
      Damage(Copy, Rng);
      LLVMFuzzerTestOneInput(Copy.data(), Copy.size());
    }
  }
}

}  // namespace
