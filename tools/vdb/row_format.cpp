// Output of records as JSON Lines, CSV or an aligned table; CSV input.
#include "tools/vdb/row_format.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "tools/vdb/tool_table.h"

namespace vdb::tool {

// Turns JSON rows into text in one of three formats, and reads CSV text back into records. The
// format ParseRowFormat picks stays with a TRowWriter for its lifetime. JSON Lines and CSV rows
// reach the stream as Write receives them, while table rows gather in Cells_ until Finish can
// measure the columns, so a caller must end with Finish. CSV and table cells share CellText for
// their text. ParseCsv is independent of the writer.
TRowFormat ParseRowFormat(const std::string& Name) {
  if (Name == "jsonl") return TRowFormat::JsonLines;
  if (Name == "csv") return TRowFormat::Csv;
  if (Name == "table") return TRowFormat::Table;
  throw TUsageError("--format takes jsonl, csv or table, not '" + Name + "'");
}

// Strings are taken out before dump is reached, because dump would add JSON quotes and escapes.
// Arrays and objects without a "base64" member come out as JSON text.
std::string CellText(const TJson& Value) {
  if (Value.is_null()) return "";
  if (Value.is_string()) return Value.get<std::string>();
  if (Value.is_object() && Value.contains("base64")) return Value["base64"].get<std::string>();
  return Value.dump();
}

std::string CsvField(const std::string& Text) {
  bool Quote = Text.find_first_of(",\"\r\n") != std::string::npos ||
               (!Text.empty() && (Text.front() == ' ' || Text.back() == ' '));
  if (!Quote) return Text;
  std::string Out = "\"";
  for (char C : Text) {
    if (C == '"') Out += '"';
    Out += C;
  }
  return Out + "\"";
}

TRowWriter::TRowWriter(TRowFormat Format, std::ostream& Out, std::vector<std::string> Names)
    : Format_(Format), Out_(Out), Names_(std::move(Names)) {
  // The CSV header goes out here, ahead of the first Write. The names are read from the member
  // because the parameter has been moved from.
  if (Format == TRowFormat::Csv) {
    for (size_t K = 0; K < this->Names_.size(); ++K) Out << (K ? "," : "") << CsvField(this->Names_[K]);
    Out << "\n";
  }
}

void TRowWriter::Write(const TJson& Row) {
  switch (Format_) {
    case TRowFormat::JsonLines: Out_ << Row.dump() << "\n"; return;
    case TRowFormat::Csv: {
      bool First = true;
      // Cells follow the row's own key order and are not matched against Names_, so rows must list
      // their keys in header order.
      for (const auto& [Key, Value] : Row.items()) {
        Out_ << (First ? "" : ",") << (Value.is_null() ? "" : CsvField(CellText(Value)));
        First = false;
      }
      Out_ << "\n";
      return;
    }
    case TRowFormat::Table: {
      std::vector<std::string> Line;
      for (const auto& [Key, Value] : Row.items()) {
        // Unlike the CSV form, a table cell spells NULL out, which tells it from an empty string.
        std::string Text = Value.is_null() ? "NULL" : CellText(Value);
        // One row per line: line breaks and tabs inside a value are shown escaped.
        std::string Flat;
        for (char C : Text) Flat += C == '\n' ? "\\n" : C == '\r' ? "\\r" : C == '\t' ? "\\t" : std::string(1, C);
        Line.push_back(Flat);
      }
      Cells_.push_back(std::move(Line));
      return;
    }
  }
}

namespace {
// Display width of UTF-8 text: one column per character.
size_t Width(const std::string& Text) {
  // UTF-8 continuation bytes look like 10xxxxxx and are not counted: "é" is C3 A9, only C3 counts,
  // so the width is 1.
  return static_cast<size_t>(std::count_if(Text.begin(), Text.end(), [](char C) { return (C & 0xC0) != 0x80; }));
}
}  // namespace

void TRowWriter::Finish() {
  if (Format_ != TRowFormat::Table) return;
  std::vector<size_t> W(Names_.size());
  for (size_t K = 0; K < Names_.size(); ++K) W[K] = Width(Names_[K]);
  for (const auto& Line : Cells_)
    for (size_t K = 0; K < Line.size() && K < W.size(); ++K) W[K] = std::max(W[K], Width(Line[K]));
  auto Emit = [&](const std::vector<std::string>& Line) {
    std::string Text;
    for (size_t K = 0; K < Line.size(); ++K) {
      if (K) Text += " | ";
      Text += Line[K];
      // The last cell gets no padding, which keeps trailing blanks off the line.
      if (K + 1 < Line.size()) Text.append(W[K] - Width(Line[K]), ' ');
    }
    Out_ << Text << "\n";
  };
  Emit(Names_);
  std::string Rule;
  for (size_t K = 0; K < W.size(); ++K) Rule += (K ? "-+-" : "") + std::string(W[K], '-');
  Out_ << Rule << "\n";
  for (const auto& Line : Cells_) Emit(Line);
  Out_ << "(" << Cells_.size() << (Cells_.size() == 1 ? " record)\n" : " records)\n");
  Cells_.clear();
}

bool ParseCsv(std::istream& In, std::vector<TCsvRecord>& Records, std::string& Error) {
  std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // Left in place, the mark would join the first field and keep a leading quote from opening it.
  if (Text.rfind("\xEF\xBB\xBF", 0) == 0) Text.erase(0, 3);  // a byte order mark
  TCsvRecord R;
  std::string Field;
  bool InQuotes = false, WasQuoted = false, Any = false;
  int Line = 1;
  R.Line = 1;
  auto EndField = [&] {
    R.Fields.push_back(Field);
    R.Quoted.push_back(WasQuoted);
    Field.clear();
    WasQuoted = false;
  };
  auto EndRecord = [&] {
    EndField();
    // A blank line is no record.
    if (!(R.Fields.size() == 1 && R.Fields[0].empty() && !R.Quoted[0])) Records.push_back(R);
    R = TCsvRecord();
    R.Line = Line;
    Any = false;
  };
  for (size_t I = 0; I < Text.size(); ++I) {
    char C = Text[I];
    if (InQuotes) {
      if (C == '"') {
        if (I + 1 < Text.size() && Text[I + 1] == '"') {
          Field += '"';
          ++I;
        } else {
          InQuotes = false;
        }
      } else {
        if (C == '\n') ++Line;
        Field += C;
      }
      continue;
    }
    Any = true;
    // A quote opens quoting only at the start of a field; in a"b it is an ordinary character.
    if (C == '"' && Field.empty() && !WasQuoted) {
      InQuotes = WasQuoted = true;
    } else if (C == ',') {
      EndField();
    } else if (C == '\n' || C == '\r') {
      if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
      ++Line;
      EndRecord();
    } else {
      Field += C;
    }
  }
  if (InQuotes) {
    Error = "line " + std::to_string(R.Line) + ": a quoted field is not closed";
    return false;
  }
  // Text without a final line break still ends its record here: "a," gives two fields, the second
  // empty. After a final break Any is false, so no extra record appears.
  if (Any || !Field.empty() || WasQuoted) EndRecord();
  return true;
}

}  // namespace vdb::tool
