// Runs a fuzz target without a fuzzer: every file named on the command line,
// or found in a folder named there, is given to the target once. The suite
// builds each expression fuzz target with this driver and replays its seed
// corpus, so that the targets keep compiling and their seeds keep passing.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  size_t Runs = 0;
  for (int A = 1; A < argc; ++A) {
    std::vector<fs::path> Files;
    if (fs::is_directory(argv[A])) {
      for (const auto& E : fs::directory_iterator(argv[A])) Files.push_back(E.path());
    } else {
      Files.push_back(argv[A]);
    }
    for (const fs::path& P : Files) {
      std::ifstream In(P, std::ios::binary);
      const std::vector<uint8_t> Bytes{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
      LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
      ++Runs;
    }
  }
  std::printf("replayed %zu inputs\n", Runs);
  return Runs > 0 ? 0 : 1;
}
