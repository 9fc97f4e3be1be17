#include "app/book_image.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/user_session.h"
#include "engine/components/vdb_table.h"
#include "engine/storage/file_list.h"
#include "engine/storage/memory_file.h"

namespace velmorra {
namespace {

namespace fs = std::filesystem;

// An application directory whose book is `chapters` files of prose, each
// with a few words of its own, so that searches tell the chapters apart.
class Site {
 public:
  explicit Site(int chapters = 12, int paragraphs = 20) {
    Root_ = fs::temp_directory_path() /
            ("velmorra-image-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(Root_);
    for (int c = 0; c < chapters; ++c) {
      std::string text;
      for (int p = 0; p < paragraphs; ++p) {
        text += "Chapter " + std::to_string(c) + " paragraph " + std::to_string(p) +
                ": the harbour pilot reads the tide table; word" + std::to_string(c * 7 % 5) + " and mark" +
                std::to_string(p % 3) + " caf\xE9 \"quoted\"\n";
      }
      Book((c % 3 == 0 ? "part" + std::to_string(c % 2) + "/" : std::string()) + "ch" + std::to_string(c) + ".txt",
           text);
    }
  }
  ~Site() { fs::remove_all(Root_); }

  std::string BasePath() const { return Root_.string() + "/"; }
  std::string TextFolder() const { return Root_.string() + "/files/book/txt"; }

  void Book(const std::string& relative, const std::string& bytes) const {
    fs::path p = Root_ / "files/book/txt" / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

 private:
  fs::path Root_;
};

const char* const kSearches[] = {
    "pilot",      "PILOT tide", "word3", "mark2 word1", "nothing-like-this", "",  "   ",   "the", "pil*", "caf\xE9",
    "\"quoted\"", "chapter 11", "tide*", "a\"b",        "word0 OR",          "(", "mark0",
};

std::unique_ptr<TIWUserSession> Open(const Site& site, const std::string& id, bool share) {
  auto session = std::make_unique<TIWUserSession>();
  session->BasePath = site.BasePath();
  session->ShareBook = share;
  session->LoadBook(id);
  return session;
}

// Whether every file of the session's table still shows the image's pages.
bool SharesPages(const std::string& table) {
  std::lock_guard<platform::CriticalSection> guard(vdb::FileList->AccessLock);
  for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
    auto* f = static_cast<vdb::TMemoryFile*>(vdb::FileList->Find(table + ext, true));
    if (!f || !f->Shared()) return false;
  }
  return true;
}

// Memory figures mean something only without a sanitizer's own allocator.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif

long RssBytes() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(BookImageTest, SharedSessionsAnswerAsSessionsThatLoadedTheBookThemselves) {
  Site site;
  auto own = Open(site, "ImageOwn", false);
  EXPECT_FALSE(own->Image);
  auto first = Open(site, "ImageFirst", true);
  ASSERT_TRUE(first->Image);
  // A search before the second session starts, and again after.
  const std::string before = first->SearchBook("pilot");
  auto second = Open(site, "ImageSecond", true);
  EXPECT_EQ(second->Image, first->Image);
  EXPECT_EQ(first->SearchBook("pilot"), before);
  for (int round = 0; round < 2; ++round) {  // the second round from the cache
    for (const char* search : kSearches) {
      SCOPED_TRACE(std::string("search [") + search + "] round " + std::to_string(round));
      const std::string expected = own->SearchBook(search);
      EXPECT_EQ(second->SearchBook(search), expected);
      EXPECT_EQ(first->SearchBook(search), expected);
    }
  }
  EXPECT_GT(first->Image->Replies().Count(), 0u);
  // Searching wrote nothing: both tables still show the image's pages.
  EXPECT_TRUE(SharesPages("ImageFirst"));
  EXPECT_TRUE(SharesPages("ImageSecond"));
  // Each table has its own position and filter.
  second->BookTable->SetFilter("");
  second->BookTable->SetFiltered(false);
  second->BookTable->Last();
  EXPECT_EQ(second->BookTable->FieldByName("id")->AsInteger(), 12);
  first->BookTable->First();
  EXPECT_EQ(first->BookTable->FieldByName("id")->AsInteger(), 1);
}

TEST(BookImageTest, AChangedFolderIsSeenByTheNextSessionOnly) {
  struct Case {
    const char* name;
    std::function<void(const Site&)> change;
    const char* search;  // finds the change
  } cases[] = {
      {"changed", [](const Site& s) { s.Book("ch1.txt", "rewritten with albatross\n"); }, "albatross"},
      {"added", [](const Site& s) { s.Book("new/ch99.txt", "an added albatross\n"); }, "albatross"},
      {"removed", [](const Site& s) { fs::remove(s.TextFolder() + "/ch1.txt"); }, "word2"},
      {"renamed", [](const Site& s) { fs::rename(s.TextFolder() + "/ch1.txt", s.TextFolder() + "/zz.txt"); }, "word2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    auto first = Open(site, std::string("Change1") + c.name, true);
    const std::string firstBefore = first->SearchBook(c.search);
    auto same = Open(site, std::string("Same") + c.name, true);
    EXPECT_EQ(same->Image, first->Image);
    c.change(site);
    auto second = Open(site, std::string("Change2") + c.name, true);
    auto own = Open(site, std::string("ChangeOwn") + c.name, false);
    ASSERT_TRUE(second->Image);
    EXPECT_NE(second->Image, first->Image);
    EXPECT_EQ(second->SearchBook(c.search), own->SearchBook(c.search));
    EXPECT_NE(second->SearchBook(c.search), firstBefore);
    // The sessions of the old image answer from it as before.
    EXPECT_EQ(first->SearchBook(c.search), firstBefore);
    EXPECT_EQ(same->SearchBook(c.search), firstBefore);
  }
}

TEST(BookImageTest, EndedSessionsGiveTheirMemoryBackAndTheLastFreesTheImage) {
  Site site(40, 400);  // about 4 MB of text
  const int before = TBookImage::LiveImages();
  auto first = Open(site, "Many0", true);
  std::weak_ptr<TBookImage> image = first->Image;
  ASSERT_TRUE(first->Image);
  first->SearchBook("pilot");
  EXPECT_EQ(first->Image->Bytes(), 0);  // offered, not frozen yet
  // The second session freezes the first one's table: the book is then in
  // memory once, and the first session's files show the image too.
  auto second = Open(site, "ManySecond", true);
  EXPECT_EQ(second->Image, first->Image);
  const int64_t imageBytes = first->Image->Bytes();
  EXPECT_GT(imageBytes, 2000000);
  EXPECT_TRUE(SharesPages("Many0"));
  // A search reads every page, so that the image's pages count in the
  // process's resident memory from here on.
  second->SearchBook("tide");
  const long oneImage = RssBytes();
  {
    std::vector<std::unique_ptr<TIWUserSession>> sessions;
    for (int i = 1; i <= 200; ++i) {
      sessions.push_back(Open(site, "Many" + std::to_string(i), true));
      sessions.back()->SearchBook("word" + std::to_string(i % 5));
    }
    // 200 live sessions cost a small part of one book each.
    const long live = RssBytes();
    if (kPlainAllocator) {
      EXPECT_LT(live - oneImage, 200 * imageBytes / 20) << "per session " << (live - oneImage) / 200;
    }
  }
  // Ended: back to about one image's level (allocator slack allowed).
  const long after = RssBytes();
  if (kPlainAllocator) {
    EXPECT_LT(after - oneImage, imageBytes / 4) << "RSS " << oneImage << " -> " << after;
  }
  EXPECT_FALSE(image.expired());
  second.reset();
  first.reset();
  EXPECT_TRUE(image.expired());
  EXPECT_EQ(TBookImage::LiveImages(), before);
  // The next session loads the book again.
  auto again = Open(site, "ManyAgain", true);
  EXPECT_NE(again->Image.get(), nullptr);
}

// Run under ThreadSanitizer by `make tsan`: sessions on one image search at
// once, each on its own thread, and their replies agree with one session's;
// first with no reply cache (every search walks the shared pages), then with
// one (the sessions fill and read it at once). The first session searches
// while the second freezes the first one's table into the image.
TEST(BookImageTest, ThirtyTwoSessionsSearchAtOnceOnOneImage) {
  Site site;
  auto own = Open(site, "ParallelOwn", false);
  std::vector<std::string> expected;
  for (const char* search : kSearches) expected.push_back(own->SearchBook(search));
  const size_t n = sizeof kSearches / sizeof kSearches[0];
  const char* const saved = std::getenv(kReplyCacheVariable);
  const std::string savedValue = saved ? saved : "";
  std::atomic<int> wrongWhileFreezing{0};
  for (const char* cacheMB : {"0", "4"}) {
    SCOPED_TRACE(std::string("reply cache MB ") + cacheMB);
    ::setenv(kReplyCacheVariable, cacheMB, 1);
    std::vector<std::unique_ptr<TIWUserSession>> sessions;
    sessions.push_back(Open(site, "Parallel" + std::string(cacheMB) + "_0", true));
    {
      // The first session searches on while the second freezes its table.
      std::atomic<bool> stop{false};
      std::thread first([&] {
        for (size_t k = 0; !stop.load(); ++k) {
          if (sessions[0]->SearchBook(kSearches[k % n]) != expected[k % n]) ++wrongWhileFreezing;
        }
      });
      auto second = Open(site, "Parallel" + std::string(cacheMB) + "_1", true);
      stop = true;
      first.join();
      sessions.push_back(std::move(second));
    }
    for (int i = 2; i < 32; ++i) {
      sessions.push_back(Open(site, "Parallel" + std::string(cacheMB) + "_" + std::to_string(i), true));
    }
    ASSERT_EQ(sessions.back()->Image, sessions.front()->Image);
    EXPECT_TRUE(SharesPages("Parallel" + std::string(cacheMB) + "_0"));
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < sessions.size(); ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < int(sessions.size())) std::this_thread::yield();
        for (size_t k = 0; k < 2 * n; ++k) {
          const size_t s = (k + t) % n;
          if (sessions[t]->SearchBook(kSearches[s]) != expected[s]) ++wrong;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(sessions.front()->Image->Replies().Count(), cacheMB[0] == '0' ? 0u : n);
  }
  EXPECT_EQ(wrongWhileFreezing.load(), 0);
  if (saved) {
    ::setenv(kReplyCacheVariable, savedValue.c_str(), 1);
  } else {
    ::unsetenv(kReplyCacheVariable);
  }
}

TEST(ReplyCacheTest, KeepsTheMostRecentlyUsedWithinItsBudget) {
  // One shard's budget holds about three entries of 1000 bytes.
  TReplyCache cache(TReplyCache::kShards * 3 * (1000 + TReplyCache::kEntryCost + 8));
  // Keys of one shard, so that the order of use decides.
  std::vector<std::string> keys;
  for (int i = 0; keys.size() < 5; ++i) {
    std::string k = "key" + std::to_string(i);
    if (std::hash<std::string>()(k) % TReplyCache::kShards == std::hash<std::string>()("key0") % TReplyCache::kShards)
      keys.push_back(k);
  }
  for (int i = 0; i < 3; ++i) cache.Keep(keys[i], std::string(1000, char('a' + i)));
  ASSERT_TRUE(cache.Find(keys[0]));  // now the most recent
  cache.Keep(keys[3], std::string(1000, 'd'));
  EXPECT_FALSE(cache.Find(keys[1]));  // the least recently used went
  ASSERT_TRUE(cache.Find(keys[0]));
  EXPECT_EQ(*cache.Find(keys[0]), std::string(1000, 'a'));
  EXPECT_TRUE(cache.Find(keys[2]));
  EXPECT_TRUE(cache.Find(keys[3]));
  EXPECT_EQ(cache.Count(), 3u);
  // Too large for a shard: not kept; and a budget of 0 keeps nothing.
  cache.Keep(keys[4], std::string(5000, 'e'));
  EXPECT_FALSE(cache.Find(keys[4]));
  TReplyCache off(0);
  off.Keep("x", "y");
  EXPECT_FALSE(off.Find("x"));
}

}  // namespace
}  // namespace velmorra
