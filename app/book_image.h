// One loaded book for every session of the process, and the replies to the
// searches already answered on it.
//
// The first session that loads a book folder builds its book table as
// always; its three memory files (data, index, blob) are then frozen into
// one TMemoryImage each, which together are the book's image. A later
// session whose book folder is unchanged gets its table as memory files that
// show those images (copy-on-write, see TMemoryFile) under its own table
// name, and opens it as it would open any existing table. Every session thus
// has its own table object, filter, position and caches over one set of
// pages; nothing a session does is seen by another.
//
// What the image needs from the table layer:
//   1. A table named N of database "Memory" is exactly the memory files
//      N.DAT, N.IDX and N.BLB of FileList (its directory path is empty).
//   2. A closed table has written all it holds to those files: closing
//      flushes the records, pages and blocks its caches still hold.
//   3. Nothing in the files names the table, so the same bytes under another
//      name are the same table: the same records, record numbers and ids in
//      the same order.
//   4. A table that is only read (opened, filtered, walked) writes nothing
//      to its files, so that its files keep showing the image's pages.
//
// Change detection: an image keeps the walk of the folder it was loaded
// from (every text file's path, size, modification time, device and inode)
// and a FolderWatch on every folder of that walk. While the watch reports
// nothing, the folder is unchanged without looking at it; after an event the
// folder is walked again and compared. A change makes the image stale for
// good: the next session loads the book afresh and makes a new image, while
// sessions on the old one keep it until they end. The process keeps only a
// weak link to each folder's image, so an image with no session left is
// freed.
//
// The reply cache: a search's reply depends only on the image and the search
// text, so replies (fragments and "KO", never error messages, which may name
// the session's table) are kept per image under their exact search text, in
// 16 shards by hash, each least recently used out first within its share of
// the budget.
//
// Locking: g_images_mutex (book_image.cpp) guards the process's map of
// images; an image's WatchMutex_ guards its watch and staleness; each cache
// shard has its own mutex, held only to find, insert or move an entry, never
// during a search. Lock order: the map's lock, then an image's WatchMutex_
// (never held together in practice); shard locks are taken alone. The images'
// pages are immutable and read without a lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/book_files.h"

namespace platform {
class FolderWatch;
}

namespace vdb {
class TMemoryImage;
}

namespace velmorra {

// Environment variables of the two settings.
inline constexpr const char* kSharedBookVariable = "VELMORRA_SHARED_BOOK";
inline constexpr const char* kReplyCacheVariable = "VELMORRA_REPLY_CACHE_MB";
// The reply cache of an image, in MiB, unless VELMORRA_REPLY_CACHE_MB names
// another size (0: no cache).
inline constexpr std::size_t kDefaultReplyCacheMB = 32;

// VELMORRA_SHARED_BOOK: "0" makes every session load the book itself, as
// with no image; anything else, or nothing, shares the image.
bool SharedBookSetting();
// VELMORRA_REPLY_CACHE_MB in bytes, else kDefaultReplyCacheMB MiB.
std::size_t ReplyCacheSetting();

// A bounded map from search texts to replies. Thread-safe (see above).
class TReplyCache {
 public:
  explicit TReplyCache(std::size_t budgetBytes);

  // The reply kept for searchText, or nullptr.
  std::shared_ptr<const std::string> Find(const std::string& searchText);
  // Keeps reply for searchText (a reply larger than a shard's budget is not
  // kept).
  void Keep(const std::string& searchText, std::string reply);
  // Bytes held, counting keys, replies and a fixed cost per entry.
  std::size_t Bytes();
  std::size_t Count();

  static constexpr std::size_t kShards = 16;
  static constexpr std::size_t kEntryCost = 128;

 private:
  struct TEntry {
    std::string Key;
    std::shared_ptr<const std::string> Reply;
  };
  struct TShard {
    std::mutex Mutex;
    std::list<TEntry> Order;  // guarded by Mutex; most recently used first
    std::unordered_map<std::string, std::list<TEntry>::iterator> ByKey;  // guarded by Mutex
    std::size_t Bytes = 0;                                               // guarded by Mutex
  };
  TShard& ShardOf(const std::string& key);

  const std::size_t ShardBudget_;
  TShard Shards_[kShards];
};

class TBookImage {
 public:
  ~TBookImage();
  TBookImage(const TBookImage&) = delete;
  TBookImage& operator=(const TBookImage&) = delete;

  // The image of textFolder when there is one and the folder is as it was
  // when the image was made; otherwise nullptr.
  static std::shared_ptr<TBookImage> Find(const std::string& textFolder);

  // Freezes the files of the closed book table tableName (see 1 and 2
  // above) into a new image of textFolder, which replaces the folder's
  // previous image for later sessions. files is the walk the table was
  // loaded from, and watch followed every folder of it from before that walk.
  // The table's files show the image from then on. nullptr (and the table
  // unchanged) when the files cannot be frozen.
  static std::shared_ptr<TBookImage> Capture(const std::string& textFolder,
                                             const std::string& tableName,
                                             std::vector<TBookFile> files,
                                             std::unique_ptr<platform::FolderWatch> watch);

  // Makes the memory files of a book table named tableName that show this
  // image. Throws vdb::EVDBEngineError when a file of that name is open.
  void Install(const std::string& tableName) const;

  TReplyCache& Replies() { return Replies_; }
  const std::string& Folder() const { return Folder_; }
  // The book's images in memory (the three files' bytes).
  int64_t Bytes() const;

  // Images alive in the process (for tests and the benchmark).
  static int LiveImages();

 private:
  TBookImage(std::string folder, std::vector<TBookFile> files,
             std::unique_ptr<platform::FolderWatch> watch);
  // Whether the folder is still as Files_ says.
  bool Unchanged();

  struct TFileImage {
    const char* Extension;
    std::shared_ptr<const vdb::TMemoryImage> Image;
  };

  const std::string Folder_;
  std::vector<TFileImage> Files_;  // set by Capture, then never changed

  std::mutex WatchMutex_;
  std::vector<TBookFile> Walk_;                   // guarded by WatchMutex_
  std::unique_ptr<platform::FolderWatch> Watch_;  // guarded by WatchMutex_
  bool Stale_ = false;                            // guarded by WatchMutex_

  TReplyCache Replies_;

  static std::atomic<int> Live_;
};

}  // namespace velmorra
