// Helpers shared by the tests of this folder.
#pragma once

#include <functional>
#include <string>

#include "engine/index/index_error.h"
#include "engine/index/index_file.h"
#include "engine/index/index_key.h"

namespace vdb::testing {

// The engine error code thrown by Fn, 0 when it returns normally, -1 for a foreign exception.
inline int32_t ErrorOf(const std::function<void()>& Fn) {
  try {
    Fn();
  } catch (const std::exception& e) {
    int32_t c = IndexErrorCode(e);
    return c ? c : -1;
  }
  return 0;
}

// An index file in a memory file of its own, deleted again at the end of the test.
struct TTestIndexFile {
  explicit TTestIndexFile(const std::string& Name = {}) {
    static int counter = 0;
    File.InMemory = true;
    File.Exclusive = true;
    File.FileName = (Name.empty() ? "TESTIDX" : Name) + std::to_string(++counter) + ".IDX";
    File.CreateIndexFile();
    File.WriteIndexHeader(true);
  }
  ~TTestIndexFile() {
    try {
      File.CloseIndexFile();
      File.DeleteFile();
    } catch (...) {
    }
  }
  TIndexFile File;
};

// A key definition for raw byte keys of a slot, and the matching descriptor in the file.
inline TIndexKeyDef DefineRawSlot(TIndexFile& File, int32_t Slot, uint16_t KeyLength, bool Unique, uint8_t Compression,
                                  bool Descending = false, bool NoKeyCounts = false) {
  TIndexDefinition d = File.Slot(Slot);
  d.IndexName = Slot == 0 || Slot >= 31 ? d.IndexName : "IX" + std::to_string(Slot);
  d.KeyLength = KeyLength;
  d.Unique = Unique;
  d.Compression = Compression;
  d.Descending = Descending;
  d.NoKeyCounts = NoKeyCounts;
  File.SetIndexSlot(Slot, d);
  TIndexKeyDef k;
  k.Slot = static_cast<uint8_t>(Slot);
  k.IndexName = d.IndexName;
  k.KeyLength = KeyLength;
  k.Unique = Unique;
  k.Compression = Compression;
  k.Descending = Descending;
  k.NoKeyCounts = NoKeyCounts;
  return k;
}

}  // namespace vdb::testing
