// Output of records: JSON Lines, CSV with a header line, or an aligned table
// for a terminal. Rows arrive as JSON objects of the same keys, in order.
#pragma once

#include <algorithm>
#include <iosfwd>
#include <string>
#include <vector>

#include "tools/vdb/table_check.h"

namespace vdb::tool {

enum class TRowFormat { JsonLines, Csv, Table };

// "jsonl", "csv" or "table"; a TUsageError otherwise.
TRowFormat ParseRowFormat(const std::string& Name);

// A value as one CSV or table cell: strings as they are, NULL as "", bytes as
// their base64 text, numbers and booleans as JSON writes them.
std::string CellText(const TJson& Value);

// One CSV field, quoted when it holds a comma, a quote, a line break or
// leading or trailing blanks.
std::string CsvField(const std::string& Text);

class TRowWriter {
 public:
  TRowWriter(TRowFormat Format, std::ostream& Out, std::vector<std::string> Names);
  void Write(const TJson& Row);
  // Writes what a table format keeps until the end (the aligned table).
  void Finish();

 private:
  TRowFormat Format_;
  std::ostream& Out_;
  std::vector<std::string> Names_;
  std::vector<std::vector<std::string>> Cells_;  // the table format's rows
};

// Splits CSV text into records of fields (RFC 4180: quoted fields may hold
// commas, doubled quotes and line breaks). Quoted tells, per field, whether it
// was quoted, so that "" (an empty string) differs from nothing (NULL).
// Returns false with Error set on an unclosed quote.
struct TCsvRecord {
  int Line = 0;  // the line the record starts on, from 1
  std::vector<std::string> Fields;
  std::vector<bool> Quoted;
};
bool ParseCsv(std::istream& In, std::vector<TCsvRecord>& Records, std::string& Error);

}  // namespace vdb::tool
