// Record-number sets: sizing, set algebra, counting and member search.
#include "engine/base/records_bitmap.h"

#include <bit>
#include <cstring>

#include "engine/base/invariant.h"

namespace vdb {

namespace {

constexpr int64_t kSmallBitmapStep = 16;
constexpr int64_t kLargeBitmapStep = 256;

// Mask of the bits of the last word in use that stand for records (all ones when the count is a multiple of 32).
uint32_t TailMask(int32_t RecordCount) {
  int32_t r = RecordCount & 31;
  return r == 0 ? 0xFFFFFFFFu : ((1u << r) - 1);
}

// Set bits of Count words. Counted eight bytes at a time; the popcnt instruction
// is used where the processor has it (the build targets processors without it).
int64_t CountWordsPortable(const uint32_t* Words, int32_t Count) {
  int64_t total = 0;
  int32_t i = 0;
  for (; i + 1 < Count; i += 2) {
    uint64_t v;
    std::memcpy(&v, Words + i, 8);
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    total += int64_t((v * 0x0101010101010101ull) >> 56);
  }
  for (; i < Count; ++i) total += std::popcount(Words[i]);
  return total;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("popcnt"))) int64_t CountWordsPopcnt(const uint32_t* Words, int32_t Count) {
  int64_t total = 0;
  int32_t i = 0;
  for (; i + 1 < Count; i += 2) {
    uint64_t v;
    std::memcpy(&v, Words + i, 8);
    total += __builtin_popcountll(v);
  }
  for (; i < Count; ++i) total += __builtin_popcount(Words[i]);
  return total;
}

using TCountWords = int64_t (*)(const uint32_t*, int32_t);
const TCountWords CountWordsImpl = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt") ? &CountWordsPopcnt : &CountWordsPortable;
}();
int64_t CountWords(const uint32_t* Words, int32_t Count) { return CountWordsImpl(Words, Count); }
#else
int64_t CountWords(const uint32_t* Words, int32_t Count) { return CountWordsPortable(Words, Count); }
#endif

}  // namespace

void TRecordsBitmap::SetRecordCount(int32_t n) {
  if (n == RecordCount_) return;
  if (n <= 0) {
    Bits_.reset();
    Capacity_ = 0;
    RecordCount_ = RoundedCount_ = WordCount_ = 0;
    return;
  }
  RecordCount_ = n;
  RoundedCount_ = static_cast<int32_t>((static_cast<int64_t>(n) + 31) / 32 * 32);
  WordCount_ = RoundedCount_ / 32;
  int64_t needed = static_cast<int64_t>(WordCount_) * 4;
  if (needed > Capacity_) {
    // A small table's bitmap takes what its records need (in steps of 16 bytes, 128 records); from 256 bytes on
    // the buffer grows in steps of 256, so a table that gains records one by one reallocates rarely.
    const int64_t step = needed < kLargeBitmapStep ? kSmallBitmapStep : kLargeBitmapStep;
    int32_t grown = static_cast<int32_t>((needed + step - 1) / step * step);
    std::unique_ptr<uint32_t[]> bits(new uint32_t[grown / 4]);
    if (Capacity_ > 0) std::memcpy(bits.get(), Bits_.get(), Capacity_);
    std::memset(reinterpret_cast<char*>(bits.get()) + Capacity_, 0, grown - Capacity_);
    Bits_ = std::move(bits);
    Capacity_ = grown;
  }
  VDB_INVARIANT(Capacity_ % (Capacity_ < kLargeBitmapStep ? kSmallBitmapStep : kLargeBitmapStep) == 0,
                "a bitmap's capacity is a multiple of 16 bytes below 256 and of 256 from there on");
  VDB_INVARIANT(RoundedCount_ == WordCount_ * 32 && RoundedCount_ - 32 < RecordCount_ && RecordCount_ <= RoundedCount_,
                "a bitmap's words in use are its records rounded up to a word");
  VDB_INVARIANT(int64_t(WordCount_) * 4 <= Capacity_, "a bitmap's words in use lie within its capacity");
}

void TRecordsBitmap::Clear() {
  if (Capacity_ > 0) std::memset(Bits_.get(), 0, Capacity_);
}

void TRecordsBitmap::Fill() {
  if (Capacity_ > 0) std::memset(Bits_.get(), 0xFF, Capacity_);
}

void TRecordsBitmap::Assign(const TRecordsBitmap& Other) {
  if (&Other == this) return;
  if (Other.Capacity_ == 0) {
    Bits_.reset();
  } else {
    if (Capacity_ != Other.Capacity_) Bits_.reset(new uint32_t[Other.Capacity_ / 4]);
    std::memcpy(Bits_.get(), Other.Bits_.get(), Other.Capacity_);
  }
  Capacity_ = Other.Capacity_;
  RecordCount_ = Other.RecordCount_;
  RoundedCount_ = Other.RoundedCount_;
  WordCount_ = Other.WordCount_;
}

void TRecordsBitmap::IntersectWith(const TRecordsBitmap& Other) {
  // Two plain loops, so that the compiler runs them several words at a time.
  const int32_t n = WordCount_ < Other.WordCount_ ? WordCount_ : Other.WordCount_;
  uint32_t* bits = Bits_.get();
  const uint32_t* other = Other.Bits_.get();
  for (int32_t i = 0; i < n; ++i) bits[i] &= other[i];
  for (int32_t i = n; i < WordCount_; ++i) bits[i] = 0;
}

void TRecordsBitmap::UnionWith(const TRecordsBitmap& Other) {
  int32_t n = WordCount_ < Other.WordCount_ ? WordCount_ : Other.WordCount_;
  for (int32_t i = 0; i < n; ++i) Bits_[i] |= Other.Bits_[i];
}

void TRecordsBitmap::Invert() {
  for (int32_t i = 0; i < WordCount_; ++i) Bits_[i] = ~Bits_[i];
}

int32_t TRecordsBitmap::CountSet() const {
  if (WordCount_ == 0) return 0;
  int64_t count = CountWords(Bits_.get(), WordCount_ - 1);
  return int32_t(count + std::popcount(Bits_[WordCount_ - 1] & TailMask(RecordCount_)));
}

bool TRecordsBitmap::Any() const {
  if (WordCount_ == 0) return false;
  for (int32_t i = 0; i + 1 < WordCount_; ++i)
    if (Bits_[i]) return true;
  return (Bits_[WordCount_ - 1] & TailMask(RecordCount_)) != 0;
}

int32_t TRecordsBitmap::CountSetBefore(int32_t n) const {
  if (n < 2) return 0;
  int32_t last = n - 1 < RecordCount_ ? n - 1 : RecordCount_;  // records 1 to last are counted
  if (last <= 0) return 0;
  int32_t full = last / 32;
  int32_t count = int32_t(CountWords(Bits_.get(), full));
  if (last & 31) count += std::popcount(Bits_[full] & ((1u << (last & 31)) - 1));
  return count;
}

namespace {

// The first word at or after From (and before Last) that is not zero; Last
// when there is none. Eight bytes at a time.
int32_t SkipZeroWordsUp(const uint32_t* Words, int32_t From, int32_t Last) {
  int32_t i = From;
  for (; i + 2 <= Last; i += 2) {
    uint64_t pair;
    std::memcpy(&pair, Words + i, 8);
    if (pair != 0) return Words[i] != 0 ? i : i + 1;
  }
  return i < Last && Words[i] == 0 ? Last : i;
}

// The last word at or before From (and after First) that is not zero; First
// when there is none.
int32_t SkipZeroWordsDown(const uint32_t* Words, int32_t From, int32_t First) {
  int32_t i = From;
  for (; i - 2 >= First; i -= 2) {
    uint64_t pair;
    std::memcpy(&pair, Words + i - 1, 8);
    if (pair != 0) return Words[i] != 0 ? i : i - 1;
  }
  return i > First && Words[i] == 0 ? First : i;
}

}  // namespace

bool TRecordsBitmap::FindNext(int32_t& Position, int32_t Steps, int32_t& Moved) const {
  Moved = 0;
  if (Steps <= 0) return Contains(Position);
  int64_t n = static_cast<int64_t>(Position) + 1;  // next record to test
  if (n < 1) n = 1;
  if (n > RecordCount_) return false;
  const int32_t last = WordCount_ - 1;
  const uint32_t* bits = Bits_.get();
  int32_t wi = static_cast<int32_t>((n - 1) >> 5);
  uint32_t w = bits[wi] & (0xFFFFFFFFu << ((n - 1) & 31));
  for (;;) {
    if (wi == last) w &= TailMask(RecordCount_);
    if (w != 0) {
      int32_t avail = std::popcount(w);
      if (avail >= Steps - Moved) {
        // The wanted member lies in this word: drop the members before it.
        for (int32_t k = Steps - Moved; k > 1; --k) w &= w - 1;
        Position = wi * 32 + std::countr_zero(w) + 1;
        Moved = Steps;
        VDB_INVARIANT(Contains(Position), "a search stops on a member");
        return true;
      }
      // Pass the whole rest of the word; its last member is the position
      // reached so far.
      Moved += avail;
      Position = wi * 32 + (31 - std::countl_zero(w)) + 1;
    }
    if (wi == last) return false;
    // Words of zeros are passed without a step.
    wi = SkipZeroWordsUp(bits, wi + 1, last);
    w = bits[wi];
  }
}

bool TRecordsBitmap::FindPrior(int32_t& Position, int32_t Steps, int32_t& Moved) const {
  Moved = 0;
  if (Steps <= 0) return Contains(Position);
  int64_t n = static_cast<int64_t>(Position) - 1;  // next record to test
  if (n > RecordCount_) n = RecordCount_;
  if (n < 1) return false;
  const uint32_t* bits = Bits_.get();
  int32_t wi = static_cast<int32_t>((n - 1) >> 5);
  int32_t bit = static_cast<int32_t>((n - 1) & 31);
  uint32_t w = bits[wi] & (bit == 31 ? 0xFFFFFFFFu : ((1u << (bit + 1)) - 1));
  for (;;) {
    if (w != 0) {
      int32_t avail = std::popcount(w);
      if (avail >= Steps + Moved) {  // Moved is negative here
        for (int32_t k = Steps + Moved; k > 1; --k) w &= ~(1u << (31 - std::countl_zero(w)));
        Position = wi * 32 + (31 - std::countl_zero(w)) + 1;
        Moved = -Steps;
        VDB_INVARIANT(Contains(Position), "a search stops on a member");
        return true;
      }
      Moved -= avail;
      Position = wi * 32 + std::countr_zero(w) + 1;
    }
    if (wi == 0) return false;
    wi = SkipZeroWordsDown(bits, wi - 1, 0);
    w = bits[wi];
  }
}

std::unique_ptr<TRecordsBitmap> TRecordsBitmapStack::GetBitmap() {
  std::unique_ptr<TRecordsBitmap> b;
  {
    std::lock_guard<std::mutex> guard(Lock_);
    if (!Idle_.empty()) {
      b = std::move(Idle_.back());
      Idle_.pop_back();
    }
  }
  if (!b) return std::make_unique<TRecordsBitmap>();
  b->Clear();
  return b;
}

void TRecordsBitmapStack::ReleaseBitmap(std::unique_ptr<TRecordsBitmap>& Bitmap) {
  if (!Bitmap) return;
  std::unique_ptr<TRecordsBitmap> b = std::move(Bitmap);
  std::lock_guard<std::mutex> guard(Lock_);
  if (Idle_.size() < kMaxIdle) Idle_.push_back(std::move(b));
}

size_t TRecordsBitmapStack::IdleCount() {
  std::lock_guard<std::mutex> guard(Lock_);
  return Idle_.size();
}

TRecordsBitmapStack& BitmapPool() {
  static TRecordsBitmapStack pool;
  return pool;
}

}  // namespace vdb
