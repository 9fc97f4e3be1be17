#include "engine/storage/memory_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/storage/file_list.h"

namespace vdb {
namespace {

// Writes bytes at position p through a fresh handle of f.
int32_t WriteAt(TMemoryFile& f, int64_t p, const std::string& bytes) {
  const int32_t h = f.OpenFile();
  f.Seek(h, 0, p);
  const int32_t n = f.WriteBuffer(h, bytes.data(), int32_t(bytes.size()));
  f.CloseFile(h);
  return n;
}

// The whole file as a read through a handle shows it.
std::string Contents(TMemoryFile& f) {
  const int32_t h = f.OpenFile();
  std::string out(size_t(f.Size), '\0');
  const int32_t n = f.ReadBuffer(h, out.data(), int32_t(out.size()));
  f.CloseFile(h);
  out.resize(size_t(std::max(0, n)));
  return out;
}

TEST(MemoryImageTest, FilesShowingAnImageShareItsPagesUntilTheyWrite) {
  TMemoryFile source;
  // Grown in steps past its first reservation, then partly cut.
  const std::string text(10000, 'a');
  ASSERT_EQ(WriteAt(source, 0, std::string(70000, 'q')), 70000);
  ASSERT_EQ(WriteAt(source, 0, text), 10000);
  {
    const int32_t h = source.OpenFile();
    source.Seek(h, 0, 10000);
    ASSERT_EQ(source.WriteBuffer(h, nullptr, 0), 0);
    source.CloseFile(h);
  }
  std::weak_ptr<const TMemoryImage> weak;
  {
    std::shared_ptr<const TMemoryImage> image = source.ShareAsImage();
    ASSERT_TRUE(image);
    weak = image;
    EXPECT_EQ(image->Size, 10000);
    EXPECT_TRUE(source.Shared());
    TMemoryFile view;
    view.ViewImage(image);
    // One set of pages behind both files.
    EXPECT_EQ(view.Buffer, source.Buffer);
    EXPECT_TRUE(Contents(view) == text);

    // A write copies: the writer sees it, the image and the other file not.
    ASSERT_EQ(WriteAt(view, 4096, "XYZ"), 3);
    EXPECT_FALSE(view.Shared());
    EXPECT_TRUE(source.Shared());
    std::string changed = text;
    changed.replace(4096, 3, "XYZ");
    EXPECT_TRUE(Contents(view) == changed);
    EXPECT_TRUE(Contents(source) == text);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(image->Pages), 10000) == text);
    // Past the end: the gap reads as zeros, the end moves.
    ASSERT_EQ(WriteAt(view, 20000, "end"), 3);
    EXPECT_EQ(view.Size, 20003);
    EXPECT_TRUE(Contents(view).substr(10000, 10000) == std::string(10000, '\0'));
    // Truncation inside the image's pages keeps the rest zero for a regrowth.
    const int32_t h = view.OpenFile();
    view.Seek(h, 0, 5000);
    ASSERT_EQ(view.WriteBuffer(h, nullptr, 0), 0);
    view.Seek(h, 0, 6000);
    ASSERT_EQ(view.WriteBuffer(h, "z", 1), 1);
    view.CloseFile(h);
    EXPECT_TRUE(Contents(view) == changed.substr(0, 5000) + std::string(1000, '\0') + "z");
  }
  // The source still holds the image; freeing it lets the image go.
  EXPECT_FALSE(weak.expired());
  source.FreeBuffer();
  EXPECT_TRUE(weak.expired());
}

// Random writes, truncations and growth past the room the copy reserved, in
// several files showing one image, each against a string model.
TEST(MemoryImageTest, CopiedFilesMatchAModel) {
  const unsigned seed = 19;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::string base(50000, '\0');
  for (char& c : base) c = char('a' + rng() % 26);
  TMemoryFile source;
  ASSERT_EQ(WriteAt(source, 0, base), int32_t(base.size()));
  std::shared_ptr<const TMemoryImage> image = source.ShareAsImage();
  ASSERT_TRUE(image);
  std::vector<TMemoryFile> files(4);
  std::vector<std::string> models(files.size(), base);
  for (TMemoryFile& f : files) f.ViewImage(image);
  for (int step = 0; step < 2000; ++step) {
    const size_t k = rng() % files.size();
    TMemoryFile& f = files[k];
    std::string& model = models[k];
    const int64_t p = int64_t(rng() % 300000);
    if (rng() % 10 == 0) {
      // Truncation (or extension with zeros) at p.
      const int32_t h = f.OpenFile();
      f.Seek(h, 0, p);
      ASSERT_EQ(f.WriteBuffer(h, nullptr, 0), 0);
      f.CloseFile(h);
      model.resize(size_t(p), '\0');
    } else {
      std::string bytes(1 + rng() % 9000, char('A' + rng() % 26));
      ASSERT_EQ(WriteAt(f, p, bytes), int32_t(bytes.size()));
      if (model.size() < size_t(p) + bytes.size()) model.resize(size_t(p) + bytes.size(), '\0');
      model.replace(size_t(p), bytes.size(), bytes);
    }
    ASSERT_EQ(f.Size, int64_t(model.size())) << "step " << step;
    if (step % 50 == 0) {
      ASSERT_TRUE(Contents(f) == model) << "step " << step;
    }
  }
  for (size_t k = 0; k < files.size(); ++k) EXPECT_TRUE(Contents(files[k]) == models[k]) << k;
  EXPECT_TRUE(Contents(source) == base);
}

TEST(MemoryImageTest, ViewsAreMadeInTheFileListUnderTheirOwnNames) {
  FreeFileList();
  CreateFileList();
  TAbstractFile* f = nullptr;
  const int32_t h = FileList->CreateFile("first.DAT", {.InMemory = true}, f);
  ASSERT_GT(h, 0);
  ASSERT_EQ(f->WriteBuffer(h, "header", 6), 6);
  FileList->CloseFile(f, true, h);

  // A missing file, or one written since the count given, freezes none.
  const int64_t writes = MemoryFileWrites("first.DAT");
  EXPECT_EQ(writes, 2);  // created, written
  EXPECT_TRUE(ShareMemoryFiles({"FIRST.dat", "missing.DAT"}).empty());
  EXPECT_TRUE(ShareMemoryFiles({"FIRST.dat"}, {writes - 1}).empty());
  EXPECT_FALSE(static_cast<TMemoryFile*>(f)->Shared());
  std::vector<std::shared_ptr<const TMemoryImage>> images = ShareMemoryFiles({"FIRST.dat"}, {writes});
  ASSERT_EQ(images.size(), 1u);
  EXPECT_TRUE(static_cast<TMemoryFile*>(f)->Shared());
  std::shared_ptr<const TMemoryImage> image = images[0];
  ASSERT_EQ(CreateMemoryFileView("second.DAT", image), 0);
  EXPECT_TRUE(FileList->FileExists("second.DAT", true));
  TAbstractFile* second = FileList->Find("second.DAT", true);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->OpenCount, 0);
  EXPECT_EQ(Contents(*static_cast<TMemoryFile*>(second)), "header");
  // An open file of that name is not replaced.
  bool ro = false, rod = false;
  const int32_t open = FileList->OpenFile("second.DAT", {.InMemory = true}, ro, rod, second);
  ASSERT_GT(open, 0);
  EXPECT_EQ(CreateMemoryFileView("second.DAT", image), -11013);
  FileList->CloseFile(second, true, open);
  FreeFileList();
}

}  // namespace
}  // namespace vdb
