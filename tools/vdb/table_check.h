// What `vdb info` and `vdb verify` read from an open table: its header,
// fields, index slots and text-index parameters, and the check of every index
// against the records.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace vdb {
class TDataCursor;
}

namespace vdb::tool {

using TJson = nlohmann::ordered_json;

// Name of an engine field type as the tool writes it ("string", "memo"...).
std::string EngineTypeName(uint8_t DataType, uint8_t SubType);

// The table's structure and counters as one JSON object.
// REQUIRES: Cursor is open.
TJson TableInfo(TDataCursor& Cursor);

// Walks every index of the table: key order, key counts, and one key per
// record in every index (slot 31 for every record slot); then every memo chain
// and the free chain of the blob file. Returns "" when all holds, else the
// first index fault, or the blob file's findings one per line.
// REQUIRES: Cursor is open, exclusively (nothing changes during the walk), and
// holds no modified record, page or block: the blob file is checked as its
// bytes are on disk (`vdb verify` opens the table fresh; another caller
// flushes the table's buffers first).
std::string VerifyTable(TDataCursor& Cursor);

}  // namespace vdb::tool
