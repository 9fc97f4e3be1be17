// The blob file check of `vdb verify`. It reads the file's bytes itself,
// block by block, and trusts none of them: every number is range-checked
// before it is followed, and each block is claimed by at most one chain, so
// a loop or a shared block ends the walk with a finding.
#include "tools/vdb/blob_check.h"

#include <algorithm>

#include "engine/storage/blob_file.h"
#include "engine/storage/table_header.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_table.h"
#include "tools/vdb/text_codec.h"

namespace vdb::tool {

namespace {

using layout::GetI32;
using layout::GetU16;
using layout::GetU32;

// The 18-byte header of one block, as stored.
struct TBlockHead {
  int32_t Prev = 0;
  int32_t Next = 0;
  uint16_t Used = 0;
  int32_t Stamp = 0;
  uint32_t TotalSize = 0;
};

constexpr int32_t kFree = -1;  // owner mark of a block on the free chain

class TBlobChecker {
 public:
  TBlobChecker(TDataCursor& C, TBlobFile& B) : C_(C), B_(B) {}

  TBlobCheck Run(const std::vector<std::vector<uint8_t>>& Images) {
    if (!ReadFile()) return {Findings_, {}};
    Owner_.assign(Heads_.size() + 1, 0);
    for (size_t R = 1; R < Images.size(); ++R) {
      const std::vector<uint8_t>& Img = Images[R];
      if (Img.empty() || Img[0] != 0) continue;  // deleted: its memos were emptied
      for (int N = 1; N <= C_.FieldCount(); ++N) {
        const TFieldDescriptor& F = C_.FieldDescriptor(N);
        if (F.IsBlob() && !CheckValue(int32_t(R), F, Img.data())) Broken_.push_back({int32_t(R), N});
      }
    }
    CheckFreeChain();
    // A chain cut short by another finding leaves its tail unclaimed: count
    // lost blocks only when every chain could be walked.
    if (Findings_.empty()) CheckLeaks();
    if (Dropped_ > 0) Findings_.push_back("... and " + std::to_string(Dropped_) + " more");
    return {Findings_, Broken_};
  }

 private:
  TDataCursor& C_;
  TBlobFile& B_;
  int32_t FirstFree_ = 0;
  std::vector<TBlockHead> Heads_;  // Heads_[n - 1] is block n
  std::vector<int32_t> Owner_;     // per block: 0 none, a record number, or kFree
  std::vector<std::string> Findings_;
  std::vector<TBlobCheck::TValue> Broken_;
  size_t Dropped_ = 0;

  void Find(std::string Text) {
    if (Findings_.size() < kMaxBlobFindings)
      Findings_.push_back(std::move(Text));
    else
      ++Dropped_;
  }

  int32_t BlockCount() const { return int32_t(Heads_.size()); }

  // Reads the header and every block header. False when the header itself
  // is unusable (nothing else can be checked then).
  bool ReadFile() {
    const int64_t Size = B_.GetFileSize();
    if (Size < kBlobHeaderSize) {
      Find("blob file: " + std::to_string(Size) + " bytes, shorter than its 512-byte header");
      return false;
    }
    uint8_t H[kBlobHeaderSize];
    B_.Seek(0, 0);
    B_.ReadBuffer(H, kBlobHeaderSize);
    if (H[kBlobFormatVersionOffset] != kBlobFormatVersion) {
      Find("blob file: format version " + std::to_string(H[kBlobFormatVersionOffset]) + ", not 5");
      return false;
    }
    FirstFree_ = GetI32(H + kBlobFirstFreeBlockOffset);
    const int32_t Next = GetI32(H + kBlobNextBlockNumberOffset);
    const int64_t BlockSize = B_.BlockSize;
    if (Next < 1 || Next > kMaxBlockNumber) {
      Find("blob file: next block number " + std::to_string(Next) + " is out of range");
      return false;
    }
    const int64_t Present = (Size - kBlobHeaderSize) / BlockSize;
    int64_t Declared = int64_t(Next) - 1;
    if (Present < Declared) {
      Find("blob file: truncated, " + std::to_string(Declared) + " blocks declared but " + std::to_string(Present) +
           " present");
      Declared = Present;
    }
    Heads_.resize(size_t(Declared));
    // Whole runs of blocks at a time; only their 18-byte headers are kept.
    const int64_t PerRead = std::max<int64_t>(1, (1 << 20) / BlockSize);
    std::vector<uint8_t> Buf(size_t(PerRead * BlockSize));
    for (int64_t First = 0; First < Declared; First += PerRead) {
      const int64_t Count = std::min(PerRead, Declared - First);
      B_.Seek(0, kBlobHeaderSize + First * BlockSize);
      B_.ReadBuffer(Buf.data(), int32_t(Count * BlockSize));
      for (int64_t K = 0; K < Count; ++K) {
        const uint8_t* P = Buf.data() + K * BlockSize;
        Heads_[size_t(First + K)] = {GetI32(P + kBlockPrevOffset), GetI32(P + kBlockNextOffset),
                                     GetU16(P + kBlockUsedBytesOffset), GetI32(P + kBlockStampOffset),
                                     GetU32(P + kBlockTotalSizeOffset)};
      }
    }
    return true;
  }

  std::string Where(int32_t Record, const TFieldDescriptor& F) const {
    return "record " + std::to_string(Record) + " field '" + Cp1252ToUtf8(F.FieldName) + "'";
  }

  std::string ClaimedBy(int32_t Owner) const {
    return Owner == kFree ? "the free chain" : "record " + std::to_string(Owner);
  }

  // False when the chain is unsound (after a finding).
  bool CheckValue(int32_t Record, const TFieldDescriptor& F, const uint8_t* Img) {
    const uint8_t* Field = Img + F.RecordOffset;
    const int32_t First = GetI32(Field + kBlobFirstBlockOffset);
    const int32_t Stamp = GetI32(Field + kBlobStampOffset);
    if (First == 0) return true;
    const std::string At = Where(Record, F);
    if (First < 0) {
      Find(At + ": holds an open blob handle (" + std::to_string(First) + ") instead of a block");
      return false;
    }
    const uint32_t Total = First <= BlockCount() ? Heads_[size_t(First - 1)].TotalSize : 0;
    const size_t DataSize = B_.BlockDataSize();
    uint64_t Gathered = 0;
    int32_t Prev = 0;
    for (int32_t N = First; N != 0;) {
      if (N < 0 || N > BlockCount()) {
        Find(At + ": block " + std::to_string(N) + " is outside the blob file (" + std::to_string(BlockCount()) +
             " blocks)");
        return false;
      }
      if (Owner_[size_t(N)] != 0) {
        Find(At + ": block " + std::to_string(N) + " is also used by " + ClaimedBy(Owner_[size_t(N)]));
        return false;
      }
      Owner_[size_t(N)] = Record;
      const TBlockHead& H = Heads_[size_t(N - 1)];
      if (H.Stamp != Stamp) {
        Find(At + ": block " + std::to_string(N) + " has stamp " + std::to_string(H.Stamp) + ", the record " +
             std::to_string(Stamp));
        return false;
      }
      if (H.Prev != Prev) {
        Find(At + ": block " + std::to_string(N) + " links back to block " + std::to_string(H.Prev) + ", not " +
             std::to_string(Prev));
        return false;
      }
      if (H.Used > DataSize) {
        Find(At + ": block " + std::to_string(N) + " uses " + std::to_string(H.Used) + " bytes of " +
             std::to_string(DataSize));
        return false;
      }
      Gathered += H.Used;
      if (Gathered >= Total) {
        if (Gathered > Total || H.Next != 0) {
          Find(At + ": the chain runs on past the value's " + std::to_string(Total) + " bytes");
          return false;
        }
        return true;
      }
      Prev = N;
      N = H.Next;
    }
    Find(At + ": the chain holds " + std::to_string(Gathered) + " of the value's " + std::to_string(Total) + " bytes");
    return false;
  }

  void CheckFreeChain() {
    for (int32_t N = FirstFree_; N != 0; N = Heads_[size_t(N - 1)].Next) {
      if (N < 0 || N > BlockCount()) {
        Find("free chain: block " + std::to_string(N) + " is outside the blob file (" + std::to_string(BlockCount()) +
             " blocks)");
        return;
      }
      if (Owner_[size_t(N)] != 0) {
        Find(Owner_[size_t(N)] == kFree ? "free chain: loops back to block " + std::to_string(N)
                                        : "free chain: block " + std::to_string(N) + " is in use by record " +
                                              std::to_string(Owner_[size_t(N)]));
        return;
      }
      Owner_[size_t(N)] = kFree;
    }
  }

  void CheckLeaks() {
    int64_t Lost = 0;
    int32_t FirstLost = 0;
    for (int32_t N = 1; N <= BlockCount(); ++N)
      if (Owner_[size_t(N)] == 0 && Lost++ == 0) FirstLost = N;
    if (Lost > 0)
      Find("blob file: " + std::to_string(Lost) +
           " blocks are in no value and not on the free chain (first: " + std::to_string(FirstLost) + ")");
  }
};

}  // namespace

TBlobCheck CheckBlobValues(TDataCursor& C, const std::vector<std::vector<uint8_t>>& Images) {
  if (!C.Table()->HasBlobFile()) return {};
  return TBlobChecker(C, *C.Table()->BlobFile).Run(Images);
}

std::vector<std::string> CheckBlobFile(TDataCursor& C, const std::vector<std::vector<uint8_t>>& Images) {
  return CheckBlobValues(C, Images).Findings;
}

}  // namespace vdb::tool
