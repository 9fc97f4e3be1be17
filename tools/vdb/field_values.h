// Field values between JSON and the table: checked against the field before
// anything is stored, and read back as JSON.
#pragma once

#include <cstdint>
#include <string>

#include "tools/vdb/jsonl_module.h"
#include "tools/vdb/table_check.h"

namespace vdb {
class TField;
}

namespace vdb::tool {

// A value checked against its field, ready to be stored.
struct TValue {
  TField* Field = nullptr;
  bool Null = false;
  int64_t Int = 0;
  double Float = 0;
  bool Bool = false;
  std::string Bytes;  // strings and memos in Windows-1252, raw bytes
  int32_t Native32 = 0;
  double Native64 = 0;
};

// V checked against F; a TDataError that starts with Where when it does not fit.
TValue PrepareValue(TField* F, const TJson& V, const std::string& Where);
// The same for a value from the JSON Lines parser module.
TValue PrepareValue(TField* F, const TJsonlValue& V, const std::string& Where);
// Stores a prepared value into its field of the current record.
void StoreValue(const TValue& V);
// The field's value of the current record as JSON.
TJson FieldToJson(TField* F);

}  // namespace vdb::tool
