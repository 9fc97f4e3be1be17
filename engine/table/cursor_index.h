// TCursorIndex: a cursor's selected index slot and the key layouts of its
// table's slots, the B-tree operations on the selected slot, and scans of key
// ranges into records bitmaps.
//
// The selection belongs to one open table: Slot() chooses the default order
// (the primary index, or record-number order without one) the first time it
// is asked after the table changed, and Close() forgets it. Selecting a slot
// changes nothing else: the cursor tells its view and position.
//
// Key layouts are kept per slot and built again when the slot's descriptor,
// the fields or the locale changed; a reference returned by SlotKeyDef stays
// valid while the part lives.
//
// Operations that read pages meet another session's change as EStartAgain
// from the page read; the scans pass it on, and the caller starts again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/index/index_key.h"
#include "engine/index/index_tree.h"

namespace vdb {

class TCursorContext;
class TRecordsBitmap;

// The path of the last B-tree operation, root first: only its levels, so
// that an idle cursor does not keep room for the deepest tree.
struct TCursorIndexPath {
  int32_t Depth = 0;
  std::vector<TIndexPath::TLevel> Levels;  // Levels[0] is level 1
  TCursorIndexPath& operator=(const TIndexPath& Path);
};

class TCursorIndex {
 public:
  explicit TCursorIndex(const TCursorContext& Context);
  ~TCursorIndex();
  TCursorIndex(const TCursorIndex&) = delete;
  TCursorIndex& operator=(const TCursorIndex&) = delete;

  // ---- the selection
  // The selected slot (0 to 30, 31 for a temporary selection of the
  // record-slot index, or kNoIndexSlot: record-number order).
  int Slot();
  // Makes Slot the selection (no checks).
  void Select(int Slot);
  // Record-number order: no slot, no index file, or slot 0 of a table
  // without primary index.
  bool InRecordNumberOrder();
  // Slot is the selection and its layout is held.
  bool IsSelected(int Slot) const { return Slot == NavigationSlot_ && NavigationKey_; }
  // The selected slot's layout.
  const TIndexKeyDef& KeyDef();
  // The layout of any slot (0 to 32), without selecting it.
  const TIndexKeyDef& SlotKeyDef(int Slot);
  // After slot descriptors changed: the selected slot's layout read again.
  void RefreshSelected();
  // Another session changed the table: the selected layout is read again on
  // its next use.
  void Forget() { NavigationKey_.reset(); }
  // The cursor closed: the next open chooses its order again.
  void Close() {
    NavigationTable_ = nullptr;
    NavigationKey_.reset();
  }

  // Selects a slot for the length of a scope and the previous one again after.
  class TTemporarySlot {
   public:
    // Keeps the current slot: whatever is selected meanwhile, it is current again at the end.
    explicit TTemporarySlot(TCursorIndex& Index) : Index_(Index), Saved_(Index.Slot()) {}
    TTemporarySlot(TCursorIndex& Index, int Slot) : Index_(Index), Saved_(Index.Slot()) {
      if (Slot != Saved_) Index_.Select(Slot);
    }
    ~TTemporarySlot() {
      if (Index_.Slot() != Saved_) Index_.Select(Saved_);
    }
    TTemporarySlot(const TTemporarySlot&) = delete;
    TTemporarySlot& operator=(const TTemporarySlot&) = delete;

   private:
    TCursorIndex& Index_;
    int Saved_;
  };

  // ---- keys of the selected slot, built and compared by its layout
  void BuildKey(const uint8_t* Record, uint8_t* Key, const uint8_t* RowIdSource);
  int CompareKeys(const uint8_t* A, const uint8_t* B, int32_t Length);
  void FillLowKey(uint8_t* Key);
  void FillHighKey(uint8_t* Key);
  void PadKeyLow(uint8_t* Key, int32_t Kept);
  void PadKeyHigh(uint8_t* Key, int32_t Kept);

  // ---- the B-tree operations on the selected slot (each keeps its path)
  bool FindKey(const uint8_t* Key);
  bool KeyExists(const uint8_t* Key);
  void InsertKey(const uint8_t* Key, int32_t RecordNumber);
  void DeleteKey(const uint8_t* Key);
  void ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber);
  int64_t CountKeys(const uint8_t* Low, const uint8_t* High);
  void ScanRange(const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap);
  const TCursorIndexPath& Path() const { return Path_; }

  // ---- key ranges of the selected slot (or of the layout given)
  // The keys in [Low, High]; 0 when a page read saw another session's change.
  int64_t CountRange(const uint8_t* Low, const uint8_t* High);
  // Bitmap := the records of the keys in [Low, High].
  void ScanKeys(const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap);
  void ScanKeys(const TIndexKeyDef& Def, const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap);
  // Sets (Set) or clears the bits of the records whose keys lie in [Low, High],
  // leaving the other bits as they are.
  void MarkKeys(const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap, bool Set);

 private:
  struct TSlotKeyCache;  // cursor_index.cpp
  TIndexKeyDef BuildSlotKeyDef(int Slot) const;
  std::shared_ptr<TIndexKeyDef> SelectedKeyOf(int Slot);
  template <typename TOp>
  auto OnSelectedTree(TOp Op);
  void MarkKeys(const TIndexKeyDef& Def, const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap, bool Set);

  const TCursorContext& Context_;
  // The slot navigation walks (kNoIndexSlot: record-number order) and its
  // layout, for the table NavigationTable_.
  int NavigationSlot_ = kNoIndexSlot;
  std::shared_ptr<TIndexKeyDef> NavigationKey_;
  const void* NavigationTable_ = nullptr;  // compared only
  std::shared_ptr<TSlotKeyCache> SlotKeys_;
  TCursorIndexPath Path_;
};

}  // namespace vdb
