// One loaded book for every session of the process, and the replies to the
// searches already answered on it.
//
// The first session that loads a book folder builds its book table as
// always and offers it as the folder's image (Offer). The second session on
// the unchanged folder freezes the first one's three memory files (data,
// index, blob) into one TMemoryImage each, which together are the book's
// image; the first session's files then show those images too, so the book
// is in memory once. That session and every later one get their table as
// memory files that show the images (copy-on-write, see TMemoryFile) under
// their own table name, and open it as they would open any existing table.
// Every session thus has its own table object, filter, position and caches
// over one set of pages; nothing a session does is seen by another. Freezing
// at the second session leaves the first session's start as it was (the
// copy costs the second one about a third of a load); freezing needs the
// first session's files unwritten since it offered them, and that session
// alive.
//
// States of an image: offered (Source_ names the first session's table,
// Files_ empty) --Install, Freeze--> frozen (Files_ set for good); either
// --a change of the folder, or a failed freeze--> stale (Stale_; Find never
// returns it again, Install refuses it).
//
// What the image needs from the table layer:
//   1. A table named N of database "Memory" is exactly the memory files
//      N.DAT, N.IDX and N.BLB of FileList (its directory path is empty).
//   2. A closed table has written all it holds to those files: closing
//      flushes the records, pages and blocks its caches still hold. (The
//      first session closes its table and opens it again before offering
//      it.)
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
// images; an image's Mutex_ guards its watch, walk, source, files and
// staleness (a freeze holds it, and within it FileList's lock, for the copy);
// each cache shard has its own mutex, held only to find, insert or move an
// entry, never during a search. Lock order: the map's lock is never held with
// another; Mutex_, then FileList's lock, then a file's lock; shard locks are
// taken alone. The images' pages are immutable and read without a lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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
// The reply cache of an image, unless VELMORRA_REPLY_CACHE_MB names its size
// in MiB (0: no cache): kReplyCachePerBookByte times the bytes of the book's
// text files, at least kMinReplyCacheMB. A reply can be far larger than the
// text it shows (a word in every chapter brings an excerpt of each), so the
// cache is sized after the book.
inline constexpr std::size_t kMinReplyCacheMB = 32;
inline constexpr std::size_t kReplyCachePerBookByte = 8;

// VELMORRA_SHARED_BOOK: "0" makes every session load the book itself, as
// with no image; anything else, or nothing, shares the image.
bool SharedBookSetting();
// VELMORRA_REPLY_CACHE_MB in bytes, else the default for a book of
// bookBytes bytes of text files (see above).
std::size_t ReplyCacheSetting(std::size_t bookBytes);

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
    std::list<TEntry> Order;                                             // guarded by Mutex; most recently used first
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

  // Offers the book table tableName, just loaded from textFolder, flushed
  // to its files (see 2 above), as the folder's image, in place of the
  // folder's previous one for later sessions. files is the walk the table was
  // loaded from, and watch followed every folder of it from before that walk.
  static std::shared_ptr<TBookImage> Offer(const std::string& textFolder, const std::string& tableName,
                                           std::vector<TBookFile> files, std::unique_ptr<platform::FolderWatch> watch);

  // Makes the memory files of a book table named tableName that show this
  // image, freezing it first when it is only offered. False (and nothing
  // made) when it cannot be frozen; the image is stale from then on. Throws
  // vdb::EVDBEngineError when a file of that name is open.
  bool Install(const std::string& tableName);

  TReplyCache& Replies() { return Replies_; }
  const std::string& Folder() const { return Folder_; }
  // The book's images in memory (the three files' bytes; 0 until frozen).
  int64_t Bytes();

  // Images alive in the process (for tests and the benchmark).
  static int LiveImages();

 private:
  TBookImage(std::string folder, std::vector<TBookFile> files, std::unique_ptr<platform::FolderWatch> watch);
  // Whether the folder is still as Walk_ says.
  bool Unchanged();
  // Freezes the source table's files into Files_. REQUIRES: Mutex_ held.
  bool Freeze();

  struct TFileImage {
    const char* Extension;
    std::shared_ptr<const vdb::TMemoryImage> Image;
  };

  const std::string Folder_;

  std::mutex Mutex_;
  std::vector<TBookFile> Walk_;                   // guarded by Mutex_
  std::unique_ptr<platform::FolderWatch> Watch_;  // guarded by Mutex_
  std::string Source_;                            // guarded by Mutex_; "" once frozen
  std::vector<int64_t> SourceWrites_;             // guarded by Mutex_
  std::vector<TFileImage> Files_;                 // guarded by Mutex_
  bool Stale_ = false;                            // guarded by Mutex_

  TReplyCache Replies_;

  static std::atomic<int> Live_;
};

}  // namespace velmorra
