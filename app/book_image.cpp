// The book's shared image and its reply cache.
#include "app/book_image.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>

#include "engine/base/engine_error.h"
#include "engine/storage/memory_file.h"
#include "platform/folder_watch.h"

namespace velmorra {

namespace {

// The three files of a table, in the order they are frozen and made.
const char* const kTableExtensions[] = {".DAT", ".IDX", ".BLB"};

std::size_t BookBytes(const std::vector<TBookFile>& files) {
  std::size_t bytes = 0;
  for (const TBookFile& f : files) bytes += static_cast<std::size_t>(f.Size);
  return bytes;
}

std::mutex g_images_mutex;
std::map<std::string, std::weak_ptr<TBookImage>> g_images;  // guarded by g_images_mutex

}  // namespace

bool SharedBookSetting() {
  const char* value = std::getenv(kSharedBookVariable);
  return !(value && std::string(value) == "0");
}

// The whole value must parse as a number: "64" gives 67108864 bytes, while "64MB" stops at the M
// and gets the default. "-1" wraps to a huge number and fails the limit, which also keeps the
// shift from overflowing 64 bits.
std::size_t ReplyCacheSetting(std::size_t bookBytes) {
  const char* value = std::getenv(kReplyCacheVariable);
  if (value && *value) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(value, &end, 10);
    if (end && *end == '\0' && n < (1ull << 20)) return static_cast<std::size_t>(n) << 20;
  }
  // The factor decides only above 4 MiB of text: 1 MiB of text gets the 32 MiB minimum, 10 MiB
  // gets 80 MiB.
  return std::max(kMinReplyCacheMB << 20, kReplyCachePerBookByte * bookBytes);
}

// --- TReplyCache ---

TReplyCache::TReplyCache(std::size_t budgetBytes) : ShardBudget_(budgetBytes / kShards) {}

TReplyCache::TShard& TReplyCache::ShardOf(const std::string& key) {
  return Shards_[std::hash<std::string>()(key) % kShards];
}

std::shared_ptr<const std::string> TReplyCache::Find(const std::string& searchText) {
  // A budget below 16 bytes also divides down to 0 per shard. Keep needs no such test, because
  // kEntryCost alone exceeds a budget of 0.
  if (ShardBudget_ == 0) return nullptr;
  TShard& shard = ShardOf(searchText);
  std::lock_guard<std::mutex> guard(shard.Mutex);
  auto it = shard.ByKey.find(searchText);
  if (it == shard.ByKey.end()) return nullptr;
  // splice relinks the node without copying it, so the iterator stored in ByKey stays valid and
  // needs no update.
  shard.Order.splice(shard.Order.begin(), shard.Order, it->second);
  // The caller shares ownership of the reply, so it outlives an eviction by another session once
  // the lock is released.
  return it->second->Reply;
}

void TReplyCache::Keep(const std::string& searchText, std::string reply) {
  const std::size_t cost = searchText.size() + reply.size() + kEntryCost;
  if (cost > ShardBudget_) return;
  // The shared string is made before the lock is taken, which keeps this allocation out of the
  // time other sessions wait.
  auto kept = std::make_shared<const std::string>(std::move(reply));
  TShard& shard = ShardOf(searchText);
  std::lock_guard<std::mutex> guard(shard.Mutex);
  if (shard.ByKey.count(searchText)) return;  // another session was first
  // Evicts from the least recently used end until the new entry fits. With a shard budget of 3408
  // and entries costing 1132, three fill 3396 bytes and a fourth pushes out one. An emptied shard
  // has room for it, since cost was checked against the budget above.
  while (shard.Bytes + cost > ShardBudget_ && !shard.Order.empty()) {
    // This refers into the list node, so its cost and map key must be used before pop_back
    // destroys it.
    const TEntry& last = shard.Order.back();
    shard.Bytes -= last.Key.size() + last.Reply->size() + kEntryCost;
    shard.ByKey.erase(last.Key);
    shard.Order.pop_back();
  }
  shard.Order.push_front(TEntry{searchText, std::move(kept)});
  shard.ByKey.emplace(searchText, shard.Order.begin());
  shard.Bytes += cost;
}

// Locks one shard at a time, so while other sessions add entries the sum need not match any single
// moment.
std::size_t TReplyCache::Bytes() {
  std::size_t bytes = 0;
  for (TShard& shard : Shards_) {
    std::lock_guard<std::mutex> guard(shard.Mutex);
    bytes += shard.Bytes;
  }
  return bytes;
}

std::size_t TReplyCache::Count() {
  std::size_t count = 0;
  for (TShard& shard : Shards_) {
    std::lock_guard<std::mutex> guard(shard.Mutex);
    count += shard.Order.size();
  }
  return count;
}

// --- TBookImage ---

std::atomic<int> TBookImage::Live_{0};

// The cache is sized from Walk_, as files has been moved from by then. This relies on Walk_ being
// declared before Replies_, because members are initialised in declaration order.
TBookImage::TBookImage(std::string folder, std::vector<TBookFile> files, std::unique_ptr<platform::FolderWatch> watch)
    : Folder_(std::move(folder)),
      Walk_(std::move(files)),
      Watch_(std::move(watch)),
      Replies_(ReplyCacheSetting(BookBytes(Walk_))) {
  ++Live_;
}

TBookImage::~TBookImage() { --Live_; }

int TBookImage::LiveImages() { return Live_.load(); }

int64_t TBookImage::Bytes() {
  std::lock_guard<std::mutex> guard(Mutex_);
  int64_t bytes = 0;
  for (const TFileImage& f : Files_) bytes += f.Image->Size;
  return bytes;
}

bool TBookImage::Unchanged() {
  std::lock_guard<std::mutex> guard(Mutex_);
  if (Stale_) return false;
  if (Watch_ && !Watch_->Pending()) return true;
  // Something moved: take the events, walk again (following any new
  // folder), and compare.
  if (!Watch_) Watch_ = std::make_unique<platform::FolderWatch>();
  // Drained before the walk, so that a change made during the walk leaves a new event for the next
  // call instead of being discarded with the old ones.
  Watch_->Drain();
  std::vector<TBookFile> files;
  WalkBookFolder(files, Folder_, "*.txt", [this](const std::string& real) { Watch_->Add(real); });
  if (files == Walk_) return true;
  Stale_ = true;
  return false;
}

std::shared_ptr<TBookImage> TBookImage::Find(const std::string& textFolder) {
  std::shared_ptr<TBookImage> image;
  {
    // The map's lock ends with this block, before Unchanged takes the image's own mutex and
    // perhaps walks the disk.
    std::lock_guard<std::mutex> guard(g_images_mutex);
    auto it = g_images.find(textFolder);
    if (it == g_images.end()) return nullptr;
    image = it->second.lock();
    if (!image) {
      g_images.erase(it);
      return nullptr;
    }
  }
  return image->Unchanged() ? image : nullptr;
}

std::shared_ptr<TBookImage> TBookImage::Offer(const std::string& textFolder, const std::string& tableName,
                                              std::vector<TBookFile> files,
                                              std::unique_ptr<platform::FolderWatch> watch) {
  std::shared_ptr<TBookImage> image(new TBookImage(textFolder, std::move(files), std::move(watch)));
  // Source_ and SourceWrites_ are filled without Mutex_, because no other thread can reach the
  // image until it enters the map below.
  image->Source_ = tableName;
  for (const char* extension : kTableExtensions)
    image->SourceWrites_.push_back(vdb::MemoryFileWrites(tableName + extension));
  std::lock_guard<std::mutex> guard(g_images_mutex);
  g_images[textFolder] = image;
  return image;
}

bool TBookImage::Freeze() {
  // A table without a blob file has two files; one without data or index
  // file is no book table.
  if (SourceWrites_[0] < 0 || SourceWrites_[1] < 0) return false;
  std::vector<std::string> names;
  std::vector<int64_t> writes;
  // Only the last extension can be skipped here, the first two having been checked, so names[i]
  // still belongs to kTableExtensions[i] when Files_ is filled.
  for (std::size_t i = 0; i < std::size(kTableExtensions); ++i) {
    if (SourceWrites_[i] < 0) continue;
    names.push_back(Source_ + kTableExtensions[i]);
    writes.push_back(SourceWrites_[i]);
  }
  std::vector<std::shared_ptr<const vdb::TMemoryImage>> images = vdb::ShareMemoryFiles(names, writes);
  if (images.size() != names.size()) return false;
  for (std::size_t i = 0; i < names.size(); ++i) Files_.push_back({kTableExtensions[i], std::move(images[i])});
  // An empty Source_ is what tells Install that the image is frozen, so it is cleared only after
  // Files_ is complete.
  Source_.clear();
  return true;
}

bool TBookImage::Install(const std::string& tableName) {
  std::lock_guard<std::mutex> guard(Mutex_);
  if (Stale_) return false;
  if (!Source_.empty() && !Freeze()) {
    Stale_ = true;
    return false;
  }
  for (const TFileImage& f : Files_) {
    const int32_t result = vdb::CreateMemoryFileView(tableName + f.Extension, f.Image);
    // This error leaves Stale_ unset, unlike a failed freeze, so the image stays available to
    // other sessions.
    if (result < 0) vdb::RaiseFromResult(result, tableName, "Memory");
  }
  return true;
}

}  // namespace velmorra
