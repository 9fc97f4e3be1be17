// The vdb shell tool: one command per call on the tables of a directory.
#include "tools/vdb/vdb_tool.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/components/vdb_data_set.h"
#include "engine/components/vdb_database.h"
#include "engine/components/vdb_session.h"
#include "engine/components/vdb_table.h"
#include "engine/index/index_file.h"
#include "engine/index/index_page.h"
#include "engine/storage/data_file.h"
#include "engine/table/data_cursor.h"
#include "framework/date_time.h"
#include "framework/string_list.h"
#include "tools/vdb/table_check.h"
#include "tools/vdb/text_codec.h"

namespace vdb::tool {

namespace {

// TToolTable gives this name to both of its components; it ties the table to the database and
// never appears in a file name built here.
constexpr const char* kDatabaseName = "VdbTool";

const char* kUsage =
    "usage: vdb COMMAND DIR TABLE [OPTIONS]\n"
    "commands: create, insert, select, update, delete, restructure, info, verify\n"
    "'vdb COMMAND --help' lists the options of a command\n";

// A command line that cannot be carried out as written (exit code 2).
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Data that does not fit the table (exit code 1).
class TDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text from the command line passes through here before it reaches the engine. What names the
// source of the text for the message.
std::string ToTable(const std::string& Utf8, const std::string& What) {
  std::string Out;
  if (!Utf8ToCp1252(Utf8, Out))
    throw TDataError(What + " is not UTF-8 text that Windows-1252 can hold");
  return Out;
}

std::string Quoted(const std::string& Name1252) { return "'" + Cp1252ToUtf8(Name1252) + "'"; }

// --- field and index specifications ---

struct TTypeName {
  const char* Name;
  TFieldType Type;
};

const TTypeName kTypes[] = {
    {"string", ftString},      {"fixedchar", ftFixedChar},
    {"date", ftDate},          {"time", ftTime},
    {"timestamp", ftDateTime}, {"boolean", ftBoolean},
    {"smallint", ftSmallint},  {"integer", ftInteger},
    {"largeint", ftLargeint},  {"word", ftWord},
    {"autoinc", ftAutoInc},    {"float", ftFloat},
    {"currency", ftCurrency},  {"bcd", ftBCD},
    {"bytes", ftBytes},        {"varbytes", ftVarBytes},
    {"memo", ftMemo},          {"blob", ftBlob},
    {"graphic", ftGraphic},    {"fmtmemo", ftFmtMemo},
};

// The types that must be given a size. ftBCD is not among them: its number is optional and means
// decimals, so callers treat it apart.
bool Sized(TFieldType T) {
  return T == ftString || T == ftFixedChar || T == ftBytes || T == ftVarBytes;
}

struct TFieldSpec {
  std::string Name;  // Windows-1252
  TFieldType Type;
  // Length for the types that Sized admits, decimals for ftBCD, and 0 for the rest.
  int Size;
};

// Nine digits at most keep std::stoi within an int, as 999999999 is below 2147483647. A sign is
// not a digit, so negative numbers are refused here and callers need not test for them.
int ParseNumber(const std::string& Text, const std::string& What) {
  if (Text.empty() || Text.size() > 9 || !std::all_of(Text.begin(), Text.end(), ::isdigit))
    throw TUsageError(What + " must be a number: '" + Text + "'");
  return std::stoi(Text);
}

// The type is settled before the size, because it decides whether a size is required, optional or
// forbidden. "Name:string:30" gives ftString with Size 30, "Price:bcd" gives ftBCD with 0
// decimals, and "Day:date:4" is refused.
TFieldSpec ParseFieldSpec(const std::string& Spec) {
  std::vector<std::string> Parts = SplitString(Spec, ':');
  if (Parts.size() < 2 || Parts.size() > 3 || Parts[0].empty())
    throw TUsageError("--field takes NAME:TYPE[:SIZE], not '" + Spec + "'");
  TFieldSpec F{ToTable(Parts[0], "field name"), ftUnknown, 0};
  for (const TTypeName& T : kTypes)
    if (SameText(Parts[1], T.Name)) F.Type = T.Type;
  if (F.Type == ftUnknown)
    throw TUsageError("unknown field type '" + Parts[1] + "' in --field " + Spec);
  if (Parts.size() == 3) {
    if (!Sized(F.Type) && F.Type != ftBCD)
      throw TUsageError("type " + Parts[1] + " takes no size: " + Spec);
    F.Size = ParseNumber(Parts[2], "the size in --field " + Spec);
  } else if (Sized(F.Type)) {
    throw TUsageError("type " + Parts[1] + " needs a size: " + Spec);
  }
  if (Sized(F.Type) && (F.Size < 1 || F.Size > 250))
    throw TUsageError("the size of " + Parts[0] + " must be 1 to 250");
  // Only the upper limit needs a test, since Size is either its default 0 or an unsigned number.
  if (F.Type == ftBCD && F.Size > 32)
    throw TUsageError("the decimals of " + Parts[0] + " must be 0 to 32");
  return F;
}

struct TIndexSpec {
  std::string Name;    // Windows-1252
  std::string Fields;  // Windows-1252, ";"-separated
  TIndexOptions Options;
  // 0 to 3, for none, dup, trail and full in the words of ParseIndexSpec.
  uint8_t Compression;
};

// Options add up, but each "compress=" replaces the one before, so the last one counts.
// "ByName:Last;First:unique,ci" gives the name ByName, the fields "Last;First", two option bits
// and Compression 0.
TIndexSpec ParseIndexSpec(const std::string& Spec) {
  std::vector<std::string> Parts = SplitString(Spec, ':');
  if (Parts.size() < 2 || Parts.size() > 3 || Parts[0].empty() || Parts[1].empty())
    throw TUsageError("--index takes NAME:F[;G...][:OPTIONS], not '" + Spec + "'");
  TIndexSpec I{ToTable(Parts[0], "index name"), ToTable(Parts[1], "index fields"), 0, 0};
  if (Parts.size() == 3)
    for (const std::string& O : SplitString(Parts[2], ',')) {
      if (O == "unique")
        I.Options |= ixUnique;
      else if (O == "ci")
        I.Options |= ixCaseInsensitive;
      else if (O == "desc")
        I.Options |= ixDescending;
      else if (O == "compress=none")
        I.Compression = 0;
      else if (O == "compress=dup")
        I.Compression = 1;
      else if (O == "compress=trail")
        I.Compression = 2;
      else if (O == "compress=full")
        I.Compression = 3;
      else
        throw TUsageError("unknown index option '" + O + "' in --index " + Spec);
    }
  return I;
}

// Options shared by create and restructure.
struct TStructure {
  std::vector<std::string> Fields, Indexes;
  std::string Primary, TextIndex, StopWords, SpaceChars, IncludeChars;
  int BlobBlockSize = 0;
  // Handles that tell an option given with an empty or default value from one left out, which the
  // strings alone cannot show. They are null until AddStructureOptions has run.
  CLI::Option *FieldOpt = nullptr, *PrimaryOpt = nullptr, *IndexOpt = nullptr, *TextOpt = nullptr,
              *BlobOpt = nullptr, *StopOpt = nullptr, *SpaceOpt = nullptr, *IncludeOpt = nullptr;

  static bool Given(const CLI::Option* O) { return O && O->count() > 0; }
  // Covers the settings that CreateTable is not passed; when one is given, CreateCommand follows
  // up with a restructure.
  bool TextParamsGiven() const {
    return Given(TextOpt) || Given(BlobOpt) || Given(StopOpt) || Given(SpaceOpt) ||
           Given(IncludeOpt);
  }
};

// The parser writes into the members of S by reference, so S must stay in place until parsing is
// over.
void AddStructureOptions(CLI::App* Cmd, TStructure& S) {
  S.FieldOpt = Cmd->add_option("--field", S.Fields, "NAME:TYPE[:SIZE]");
  S.PrimaryOpt = Cmd->add_option("--primary", S.Primary, "F[;G...]");
  S.IndexOpt = Cmd->add_option("--index", S.Indexes,
                               "NAME:F[;G...][:unique,ci,desc,compress=none|dup|trail|full]");
  S.TextOpt = Cmd->add_option("--text-index", S.TextIndex, "F[;G...]");
  S.BlobOpt = Cmd->add_option("--blob-block-size", S.BlobBlockSize, "N");
  S.StopOpt = Cmd->add_option("--stop-words", S.StopWords, "W,W,...");
  S.SpaceOpt = Cmd->add_option("--space-chars", S.SpaceChars, "TEXT");
  S.IncludeOpt = Cmd->add_option("--include-chars", S.IncludeChars, "TEXT");
}

// --- the table ---

// A database component for the directory and a table component on it.
class TToolTable {
 public:
  // Both arguments are checked before either component is set up. The name may hold no separator
  // or colon, so that it cannot lead out of Dir.
  TToolTable(const std::string& Dir, const std::string& Table) : Db(nullptr), T(nullptr) {
    if (Table.empty() || Table.find_first_of("/\\:") != std::string::npos)
      throw TUsageError("TABLE must be a table name without a directory: '" + Table + "'");
    std::error_code Ec;
    // The overload with an error code reports a failed lookup as false instead of throwing, so it
    // ends in the same message.
    if (!std::filesystem::is_directory(Dir, Ec))
      throw TDataError("'" + Dir + "' is not a directory");
    Db.SetDatabaseName(kDatabaseName);
    Db.SetDirectory(Dir);
    T.SetDatabaseName(kDatabaseName);
    T.SetTableName(ToTable(Table, "TABLE"));
  }
  // The table is closed before the database it works on. Exceptions stop here because the
  // destructor may run while another one is unwinding, and a second one would end the program.
  ~TToolTable() {
    try {
      T.Close();
    } catch (...) {
    }
    try {
      Db.Close();
    } catch (...) {
    }
  }
  // The commands choose three modes: insert, update and delete open exclusively for writing;
  // restructure and verify exclusively for reading; select and info shared for reading. Both
  // properties are set before the table opens.
  void Open(bool Exclusive, bool ReadOnly) {
    T.SetExclusive(Exclusive);
    T.SetReadOnly(ReadOnly);
    T.Open();
  }
  // Turns an unknown name into a TDataError, so callers can use the result without a null test.
  // The table must be open when the commands call it.
  TField* Field(const std::string& Utf8Name) {
    TField* F = T.FindField(ToTable(Utf8Name, "field name"));
    if (!F) throw TDataError("unknown field '" + Utf8Name + "'");
    return F;
  }

  // Declared before T because members are destroyed in reverse order: T goes first, then the
  // database.
  TVDBDatabase Db;
  TVDBTable T;
};

// Runs Work inside a transaction of the table's database: either every change
// stays or none does.
template <typename Fn>
void InTransaction(TToolTable& Tt, Fn Work) {
  // Outside the try block, since a transaction that did not start must not be rolled back.
  Tt.Db.StartTransaction();
  try {
    Work();
  } catch (...) {
    try {
      // A record still being edited or inserted is cancelled before the transaction is rolled
      // back. If this cleanup itself fails, its exception is dropped so that the caller gets the
      // original one.
      if (Tt.T.State() == dsEdit || Tt.T.State() == dsInsert) Tt.T.Cancel();
      Tt.Db.Rollback();
    } catch (...) {
    }
    throw;
  }
  Tt.Db.Commit();
}

// --- values ---

// A value checked against its field, ready to be stored.
struct TValue {
  TField* Field = nullptr;
  bool Null = false;
  int64_t Int = 0;
  double Float = 0;
  bool Bool = false;
  std::string Bytes;  // strings and memos in Windows-1252, raw bytes
  // Day number for ftDate, milliseconds of the day for ftTime; StoreValue hands its address to
  // SetData.
  int32_t Native32 = 0;
  // For ftDateTime, days and time joined into one count of milliseconds.
  double Native64 = 0;
};

TValue PrepareValue(TField* F, const TJson& V, const std::string& Where) {
  std::string Name = Quoted(F->FieldName());
  auto Fail = [&](const std::string& Why) -> TDataError {
    return TDataError(Where + "field " + Name + ": " + Why);
  };
  TValue Out;
  Out.Field = F;
  // Comes before the null test, so that even an explicit null is refused for such a field.
  if (F->DataType() == ftAutoInc) throw Fail("an AutoInc field takes the next value; leave it out");
  if (V.is_null()) {
    Out.Null = true;
    return Out;
  }
  switch (F->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftMemo:
    case ftFmtMemo: {
      if (!V.is_string()) throw Fail("a string is expected");
      if (!Utf8ToCp1252(V.get<std::string>(), Out.Bytes))
        throw Fail("the text is not one Windows-1252 can hold");
      if (Out.Bytes.find('\0') != std::string::npos) throw Fail("the text holds a NUL character");
      // Measured after conversion, so the limit counts Windows-1252 bytes: "é" takes one, though
      // it has two in UTF-8. Memos are blobs and have no limit here.
      if (!F->IsBlob() && static_cast<int>(Out.Bytes.size()) > F->Size())
        throw Fail("longer than " + std::to_string(F->Size()) + " characters");
      return Out;
    }
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary: {
      // Exactly one member is allowed, so an object with "base64" and anything else is refused
      // rather than partly used.
      if (!V.is_object() || V.size() != 1 || !V.contains("base64") || !V["base64"].is_string())
        throw Fail("an object {\"base64\": \"...\"} is expected");
      if (!Base64Decode(V["base64"].get<std::string>(), Out.Bytes))
        throw Fail("the base64 text is not valid");
      // Two of the bytes in Size() are not open to data for ftVarBytes, so a Size() of 12 admits
      // 10. The blob types get -1, which switches the length test off.
      int Limit = F->DataType() == ftBytes      ? F->Size()
                  : F->DataType() == ftVarBytes ? F->Size() - 2
                                                : -1;
      if (Limit >= 0 && static_cast<int>(Out.Bytes.size()) > Limit)
        throw Fail("longer than " + std::to_string(Limit) + " bytes");
      return Out;
    }
    case ftBoolean:
      if (!V.is_boolean()) throw Fail("true or false is expected");
      Out.Bool = V.get<bool>();
      return Out;
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftLargeint: {
      // A number written with a fraction, such as 3.0, is a float to the parser and is refused.
      if (!V.is_number_integer()) throw Fail("an integer is expected");
      bool Unsigned = V.is_number_unsigned();
      // Tested while the value is still unsigned: above the int64_t maximum the conversion would
      // give a negative number, which the range test for ftLargeint would let through.
      if (Unsigned &&
          V.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw Fail("out of range");
      Out.Int = V.get<int64_t>();
      // Starts with the full range, which fits ftLargeint, and narrows it for the smaller types.
      // For ftWord, 65535 passes and 65536 does not.
      int64_t Lo = std::numeric_limits<int64_t>::min(), Hi = std::numeric_limits<int64_t>::max();
      if (F->DataType() == ftSmallint) Lo = -32768, Hi = 32767;
      if (F->DataType() == ftWord) Lo = 0, Hi = 65535;
      if (F->DataType() == ftInteger)
        Lo = std::numeric_limits<int32_t>::min(), Hi = std::numeric_limits<int32_t>::max();
      if (Out.Int < Lo || Out.Int > Hi) throw Fail(std::to_string(Out.Int) + " is out of range");
      return Out;
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      if (!V.is_number()) throw Fail("a number is expected");
      Out.Float = V.get<double>();
      if (!std::isfinite(Out.Float) || (F->DataType() == ftBCD && std::fabs(Out.Float) >= 9.2e14))
        throw Fail("out of range");
      return Out;
    case ftDate:
    case ftTime:
    case ftDateTime: {
      if (!V.is_string()) throw Fail("a string is expected");
      std::string T = V.get<std::string>();
      bool Ok;
      // The length is tested before the text is parsed, which holds the input to the full form:
      // "2024-1-5" has 8 characters, not 10, and is refused as a date. Times and timestamps have
      // only a lower limit, which leaves room for the optional milliseconds.
      if (F->DataType() == ftDate) {
        Ok = T.size() == 10 && TextToDayNumber(T, Out.Native32);
      } else if (F->DataType() == ftTime) {
        Ok = T.size() >= 8 && TextToMSecs(T, Out.Native32);
      } else {
        TDateTime D;
        Ok = T.size() >= 19 && TextToDateTime(T, D);
        int32_t Days, Ms;
        // D is read only when the parse succeeded.
        if (Ok) {
          DateTimeToParts(D, Days, Ms);
          // One second past midnight on day 2 becomes 2 * 86400000 + 1000 = 172801000. The cast
          // comes first so that the product is not computed in 32 bits.
          Out.Native64 = static_cast<double>(Days) * MSecsPerDay + Ms;
        }
      }
      if (!Ok)
        throw Fail("'" + T + "' is not a " +
                   (F->DataType() == ftDate   ? "date (YYYY-MM-DD)"
                    : F->DataType() == ftTime ? "time (HH:MM:SS[.mmm])"
                                              : "timestamp (YYYY-MM-DD HH:MM:SS[.mmm])"));
      return Out;
    }
    default:
      throw Fail("values of this type cannot be given");
  }
}

// The table must be in an edit or insert state, so the commands call Append or Edit before this
// and Post after it. The switch has to agree with PrepareValue on which member belongs to which
// type.
void StoreValue(const TValue& V) {
  TField* F = V.Field;
  if (V.Null) {
    F->Clear();
    return;
  }
  switch (F->DataType()) {
    case ftBoolean:
      F->SetAsBoolean(V.Bool);
      break;
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftLargeint:
      F->SetAsLargeInt(V.Int);
      break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      F->SetAsFloat(V.Float);
      break;
    case ftDate:
    case ftTime:
      F->SetData(&V.Native32);
      break;
    case ftDateTime:
      F->SetData(&V.Native64);
      break;
    // Text and raw bytes share this path, as PrepareValue leaves both in Bytes.
    default:
      F->SetAsString(V.Bytes);
      break;
  }
}

// The reverse of PrepareValue: it writes the JSON forms that function accepts, apart from AutoInc
// values, which can be read but not given.
TJson FieldToJson(TField* F) {
  // nullptr becomes a JSON null, so a null field still appears in the row.
  if (F->IsNull()) return nullptr;
  switch (F->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftMemo:
    case ftFmtMemo:
      return Cp1252ToUtf8(F->AsString());
    case ftBoolean:
      return F->AsBoolean();
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
      return F->AsLargeInt();
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return F->AsFloat();
    case ftDate:
    case ftTime:
    case ftDateTime:
      return F->AsString();
    default:
      // The same one-member object that PrepareValue expects for bytes and blobs.
      return TJson{{"base64", Base64Encode(F->AsString())}};
  }
}

// --- commands ---

void CreateCommand(const std::string& Dir, const std::string& Table, TStructure& S, std::ostream&) {
  if (S.Fields.empty()) throw TUsageError("create needs at least one --field");
  std::vector<TFieldSpec> Fields;
  // All field and index specifications are parsed before the table is created, so a mistake in one
  // of them leaves nothing on disk.
  for (const std::string& F : S.Fields) Fields.push_back(ParseFieldSpec(F));
  std::vector<TIndexSpec> Indexes;
  // The primary index has an empty name and goes ahead of the others.
  if (TStructure::Given(S.PrimaryOpt))
    Indexes.push_back({"", ToTable(S.Primary, "--primary"), ixPrimary | ixUnique, 0});
  for (const std::string& I : S.Indexes) Indexes.push_back(ParseIndexSpec(I));
  // IndexDefs() takes no compression, so any value other than 0 calls for the restructure below.
  bool Compressed = std::any_of(Indexes.begin(), Indexes.end(),
                                [](const TIndexSpec& I) { return I.Compression; });
  TToolTable Tt(Dir, Table);
  for (const TFieldSpec& F : Fields) Tt.T.FieldDefs().Add(F.Name, F.Type, F.Size);
  for (const TIndexSpec& I : Indexes) Tt.T.IndexDefs().Add(I.Name, I.Fields, I.Options);
  Tt.T.CreateTable();
  if (!S.TextParamsGiven() && !Compressed) return;
  // The text-index parameters, block size and compression need one restructure.
  try {
    // The restructure finds fields by number, and numbers start at 1 in the order of creation,
    // hence K + 1. With the same names, types and sizes the fields stay as they were created.
    for (size_t K = 0; K < Fields.size(); ++K)
      Tt.T.RestructureFieldDefs().Add(static_cast<int32_t>(K + 1), Fields[K].Name, Fields[K].Type,
                                      static_cast<uint16_t>(Fields[K].Size), false);
    for (const TIndexSpec& I : Indexes)
      Tt.T.RestructureIndexDefs().Add(I.Name, I.Fields, I.Options, I.Compression);
    // Filled in any case, but passed on only when --stop-words was given; otherwise the call gets
    // a null pointer.
    TStringList Stop;
    for (const std::string& W : SplitString(S.StopWords, ',')) Stop.Add(ToTable(W, "--stop-words"));
    Tt.T.RestructureTable(
        0, 0, 1, 0, false, "", "",
        static_cast<uint16_t>(TStructure::Given(S.BlobOpt) ? S.BlobBlockSize : 512), -1,
        ToTable(S.TextIndex, "--text-index"), TStructure::Given(S.StopOpt) ? &Stop : nullptr,
        ToTable(S.SpaceChars, "--space-chars"), ToTable(S.IncludeChars, "--include-chars"), true);
  } catch (...) {
    // A failed restructure removes the table that was just made, so that no half-configured one
    // stays behind. CreateTable stands outside this try block, so its own failure does not lead to
    // a deletion. An error from DeleteTable is dropped in favour of the first one.
    try {
      Tt.T.DeleteTable();
    } catch (...) {
    }
    throw;
  }
}

void RestructureCommand(const std::string& Dir, const std::string& Table, TStructure& S,
                        std::ostream& Err) {
  TToolTable Tt(Dir, Table);
  // Opened only to read the present structure. The table is closed again before the restructure,
  // which works from the copies taken here.
  Tt.Open(true, true);
  TDataCursor& C = *Tt.T.Handle();
  // A copy, not a reference, because its values are passed to RestructureTable after the table is
  // closed.
  const TTableHeader H = C.Table->DataFile->Header;
  TIndexFile& Ix = *C.Table->IndexFile;
  // What the table has now.
  struct TOldField {
    TFieldDescriptor D;
    TFieldType Type;
  };
  std::vector<TOldField> Old;
  // The highest number in use, from which new fields are numbered further on.
  int MaxNumber = 0;
  for (int N = 1; N <= C.FieldCount; ++N) {
    const TFieldDescriptor& D = C.FieldDescriptor(N);
    TFieldType T = ftUnknown;
    EngineToFieldType(D.DataType, D.SubType, T);
    Old.push_back({D, T});
    MaxNumber = std::max(MaxNumber, static_cast<int>(D.FieldNumber));
  }
  // Reads descriptors through the open cursor, so it may be called only before T.Close(). Field
  // numbers 3 and 1 give the names of those two fields in that order, joined by ";".
  auto Names = [&](const TIndexDefinition& D) {
    std::string L;
    for (int K = 0; K < 16 && D.IndexFields[K] != 0; ++K) {
      if (!L.empty()) L += ";";
      L += C.FieldDescriptor(D.IndexFields[K]).FieldName;
    }
    return L;
  };
  auto Options = [](const TIndexDefinition& D) {
    TIndexOptions O = 0;
    if (D.Unique) O |= ixUnique;
    if (D.Descending) O |= ixDescending;
    if (D.CaseInsensitive) O |= ixCaseInsensitive;
    return O;
  };
  std::vector<TIndexSpec> OldIndexes;
  // Both conditions are needed: the file must have a primary index and its slot must name at least
  // one field.
  if (!Ix.NoPrimaryIndex() && Ix.Slot(0).IndexFields[0] != 0)
    OldIndexes.push_back(
        {"", Names(Ix.Slot(0)), ixPrimary | Options(Ix.Slot(0)), Ix.Slot(0).Compression});
  for (int Sl = 1; Sl <= Ix.SecondaryIndexCount(); ++Sl)
    OldIndexes.push_back(
        {Ix.Slot(Sl).IndexName, Names(Ix.Slot(Sl)), Options(Ix.Slot(Sl)), Ix.Slot(Sl).Compression});
  std::string OldText = Names(Ix.Slot(kTextSlot));
  // C and Ix refer into the open table and must not be used below this line.
  Tt.T.Close();

  TRestructureFieldDefs& RF = Tt.T.RestructureFieldDefs();
  // A given --field list replaces the old one as a whole, so a field that is not named is dropped.
  // Without the option the old fields are carried over with their defaults, limits and other
  // attributes.
  if (TStructure::Given(S.FieldOpt)) {
    for (const std::string& Spec : S.Fields) {
      TFieldSpec F = ParseFieldSpec(Spec);
      int Number = ++MaxNumber;  // a new, empty field unless an old one has the name
      // A matching name takes over the old number, which links the new field to the old data.
      // MaxNumber rises for matched names too: with a highest number of 5, an old field followed
      // by a new one gives the new one 7. Gaps are possible, but no old number is used twice for a
      // new field.
      for (const TOldField& O : Old)
        if (SameText(O.D.FieldName, F.Name)) Number = O.D.FieldNumber;
      RF.Add(Number, F.Name, F.Type, static_cast<uint16_t>(F.Size), false);
    }
  } else {
    for (const TOldField& O : Old) {
      // The size has the meaning it has in TFieldSpec: decimals for ftBCD, length for sized types,
      // 0 otherwise.
      int Size = O.Type == ftBCD ? O.D.DeclaredDecimals : Sized(O.Type) ? O.D.DeclaredSize : 0;
      RF.Add(O.D.FieldNumber, O.D.FieldName, O.Type, static_cast<uint16_t>(Size), O.D.Required != 0,
             O.D.DefaultValue, O.D.MinValue, O.D.MaxValue, O.D.FieldDescription, O.D.CharCase);
    }
  }
  std::vector<TIndexSpec> Indexes;
  // Either option replaces the whole set of indexes. With --index alone the primary index is
  // therefore dropped, and with --primary alone the secondary ones are.
  if (TStructure::Given(S.PrimaryOpt) || TStructure::Given(S.IndexOpt)) {
    if (TStructure::Given(S.PrimaryOpt))
      Indexes.push_back({"", ToTable(S.Primary, "--primary"), ixPrimary | ixUnique, 0});
    for (const std::string& I : S.Indexes) Indexes.push_back(ParseIndexSpec(I));
  } else {
    Indexes = OldIndexes;
  }
  for (const TIndexSpec& I : Indexes)
    Tt.T.RestructureIndexDefs().Add(I.Name, I.Fields, I.Options, I.Compression);
  // Text-indexed fields that the new structure drops leave the text index.
  std::string KeptText;
  // With "Title;Notes" indexed and Title dropped, "Notes" is kept.
  for (const std::string& N : SplitFieldNames(OldText))
    if (RF.IndexOf(N) >= 0) KeptText += (KeptText.empty() ? "" : ";") + N;
  TStringList Stop;
  for (const std::string& W : SplitString(S.StopWords, ',')) Stop.Add(ToTable(W, "--stop-words"));
  // The restructure goes on past what it cannot keep; say what that was.
  std::map<std::string, int> Lost;
  // Called while RestructureTable runs below. It refers to Lost and RF in this function, both of
  // which outlive that call. Equal messages share a map entry, so each kind of loss is reported
  // once with its count.
  Tt.T.OnDataLost = [&](TObject*, TDataLossCause Cause, const std::string& Context,
                        bool& Continue) {
    Continue = true;
    const std::string Name = "'" + Cp1252ToUtf8(Context) + "'";
    // The order of the tests matters: an empty Context names no field and must be caught before
    // the lookup in RF.
    if (Cause == dlKeyViolation)
      ++Lost["records left out: duplicate key in the index " + Name];
    else if (Cause == dlValidityCheckFail)
      ++Lost["records left out: a check failed for the field " + Name];
    else if (Context.empty())
      ++Lost["records left out: an engine error"];
    else if (RF.IndexOf(Context) >= 0)  // a field that is dropped is no loss
      ++Lost["values of the field " + Name + " could not be converted and are zero"];
  };
  // Locale, version, description and block size come from the saved header, so that they survive a
  // restructure that does not mention them. For the text index, the presence of the option decides
  // and not its text: an empty --text-index passes an empty list, while leaving it out passes the
  // kept fields.
  Tt.T.RestructureTable(
      H.LocaleLanguage, H.LocaleSort, H.TableVersionMajor, H.TableVersionMinor, false, "",
      H.Description,
      static_cast<uint16_t>(TStructure::Given(S.BlobOpt) ? S.BlobBlockSize
                                                         : H.EffectiveBlobBlockSize()),
      -1, TStructure::Given(S.TextOpt) ? ToTable(S.TextIndex, "--text-index") : KeptText,
      TStructure::Given(S.StopOpt) ? &Stop : nullptr, ToTable(S.SpaceChars, "--space-chars"),
      ToTable(S.IncludeChars, "--include-chars"), true);
  // Losses are only reported; the command still ends with exit code 0.
  for (const auto& [What, Count] : Lost) Err << "vdb: restructure: " << Count << " " << What << "\n";
}

void InsertCommand(const std::string& Dir, const std::string& Table, const std::string& File,
                   std::istream& In, std::ostream& Out) {
  std::ifstream FileIn;
  // Points at the given stream unless a file is named; "-" and an empty name both mean the given
  // stream.
  std::istream* Src = &In;
  if (!File.empty() && File != "-") {
    FileIn.open(File, std::ios::binary);
    if (!FileIn) throw TDataError("cannot read '" + File + "'");
    Src = &FileIn;
  }
  TToolTable Tt(Dir, Table);
  Tt.Open(true, false);
  // Every line is read and checked before anything is stored.
  std::vector<std::pair<int, std::vector<TValue>>> Records;
  std::string Line;
  // Blank lines are skipped but still counted, so the numbers in messages match the lines of the
  // input.
  for (int No = 1; std::getline(*Src, Line); ++No) {
    // getline removes only the line feed, so the carriage return of a CRLF ending is taken off
    // here.
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.find_first_not_of(" \t") == std::string::npos) continue;
    std::string Where = "line " + std::to_string(No) + ": ";
    // With exceptions turned off, the parser returns a discarded value for bad text, which the
    // next line tests.
    TJson J = TJson::parse(Line, nullptr, false);
    if (J.is_discarded()) throw TDataError(Where + "not valid JSON");
    if (!J.is_object()) throw TDataError(Where + "a JSON object is expected");
    std::vector<TValue> Values;
    for (auto It = J.begin(); It != J.end(); ++It) {
      TField* F;
      // The lookup knows nothing of lines, so its error is caught and thrown again with the line
      // number in front.
      try {
        F = Tt.Field(It.key());
      } catch (const TDataError& E) {
        throw TDataError(Where + E.what());
      }
      Values.push_back(PrepareValue(F, It.value(), Where));
    }
    Records.push_back({No, std::move(Values)});
  }
  // Lives outside the lambda so that the handler can name the record being stored when an
  // exception came. It is still 0 if the transaction could not start.
  int LineNo = 0;
  try {
    InTransaction(Tt, [&] {
      for (const auto& R : Records) {
        LineNo = R.first;
        Tt.T.Append();
        for (const TValue& V : R.second) StoreValue(V);
        Tt.T.Post();
      }
    });
  } catch (const std::exception& E) {
    throw TDataError("line " + std::to_string(LineNo) + ": " + Cp1252ToUtf8(E.what()));
  }
  // Reached only after the commit, so a printed count stands for stored records.
  Out << Records.size() << "\n";
}

// An empty filter turns filtering off and so admits every record. This is what select does without
// --filter, and it also applies to update and delete when they are given an empty one.
void ApplyFilter(TToolTable& Tt, const std::string& Filter, bool CaseInsensitive, bool NoPartial) {
  TFilterOptions O = 0;
  if (CaseInsensitive) O |= foCaseInsensitive;
  if (NoPartial) O |= foNoPartialCompare;
  Tt.T.SetFilterOptions(O);
  Tt.T.SetFilter(ToTable(Filter, "--filter"));
  Tt.T.SetFiltered(!Filter.empty());
}

void SelectCommand(const std::string& Dir, const std::string& Table, const std::string& Filter,
                   bool Ci, bool NoPartial, const std::string& Index,
                   const std::string& IndexFields, const std::string& FieldList, bool Count,
                   std::ostream& Out) {
  TToolTable Tt(Dir, Table);
  Tt.Open(false, true);
  // The order is chosen before the walk begins. The parser does not accept --index and
  // --index-fields together, so at most one of these two lines takes effect.
  if (!Index.empty()) Tt.T.SetIndexName(ToTable(Index, "--index"));
  if (!IndexFields.empty()) Tt.T.SetIndexFieldNames(ToTable(IndexFields, "--index-fields"));
  ApplyFilter(Tt, Filter, Ci, NoPartial);
  if (Count) {
    Out << Tt.T.RecordCount() << "\n";
    return;
  }
  std::vector<TField*> Fields;
  if (FieldList.empty())
    for (int I = 0; I < Tt.T.FieldCount(); ++I) Fields.push_back(Tt.T.Fields(I));
  else
    for (const std::string& N : SplitString(FieldList, ',')) Fields.push_back(Tt.Field(Trim(N)));
  for (Tt.T.First(); !Tt.T.Eof(); Tt.T.Next()) {
    TJson Row = TJson::object();
    // Members keep the order of Fields. A field listed twice appears once, because the second
    // assignment meets the same key.
    for (TField* F : Fields) Row[Cp1252ToUtf8(F->FieldName())] = FieldToJson(F);
    Out << Row.dump() << "\n";
  }
}

// The bookmarks of the records the filter admits, in the view's order.
std::vector<TBookmark> MatchingRecords(TToolTable& Tt, const std::string& Filter) {
  // All bookmarks are gathered before the caller changes anything, since an edit could move a
  // record within the order or out of the filter while the walk is going on.
  ApplyFilter(Tt, Filter, false, false);
  std::vector<TBookmark> Marks;
  for (Tt.T.First(); !Tt.T.Eof(); Tt.T.Next()) Marks.push_back(Tt.T.GetBookmark());
  // Filtering is off when the caller returns to the bookmarks, so a record that no longer fits the
  // filter after its edit does not get in the way.
  Tt.T.SetFiltered(false);
  return Marks;
}

// Each assignment is parsed and checked once, before the transaction starts, and the resulting
// values are then stored in every matching record.
void UpdateCommand(const std::string& Dir, const std::string& Table, const std::string& Filter,
                   const std::vector<std::string>& Sets, std::ostream& Out) {
  TToolTable Tt(Dir, Table);
  Tt.Open(true, false);
  std::vector<TValue> Values;
  for (const std::string& S : Sets) {
    // Splits at the first "=", so the value may contain more of them. The value is JSON, so text
    // needs its quotes: Name="Ann".
    size_t Eq = S.find('=');
    if (Eq == std::string::npos || Eq == 0)
      throw TUsageError("--set takes F=JSON, not '" + S + "'");
    TField* F = Tt.Field(S.substr(0, Eq));
    TJson J = TJson::parse(S.substr(Eq + 1), nullptr, false);
    if (J.is_discarded()) throw TDataError("--set " + S.substr(0, Eq) + ": not valid JSON");
    Values.push_back(PrepareValue(F, J, "--set: "));
  }
  size_t Changed = 0;
  InTransaction(Tt, [&] {
    std::vector<TBookmark> Marks = MatchingRecords(Tt, Filter);
    for (const TBookmark& B : Marks) {
      Tt.T.GotoBookmark(B);
      Tt.T.Edit();
      for (const TValue& V : Values) StoreValue(V);
      Tt.T.Post();
      ++Changed;
    }
  });
  // Printed after the commit; if a record fails, the exception passes this line and all changes
  // are undone.
  Out << Changed << "\n";
}

void DeleteCommand(const std::string& Dir, const std::string& Table, const std::string& Filter,
                   std::ostream& Out) {
  TToolTable Tt(Dir, Table);
  Tt.Open(true, false);
  size_t Deleted = 0;
  // Matching and deleting share one transaction, so a failure part of the way brings back the
  // records already deleted.
  InTransaction(Tt, [&] {
    std::vector<TBookmark> Marks = MatchingRecords(Tt, Filter);
    for (const TBookmark& B : Marks) {
      Tt.T.GotoBookmark(B);
      Tt.T.Delete();
      ++Deleted;
    }
  });
  Out << Deleted << "\n";
}

void InfoCommand(const std::string& Dir, const std::string& Table, std::ostream& Out) {
  TToolTable Tt(Dir, Table);
  Tt.Open(false, true);
  Out << TableInfo(*Tt.T.Handle()).dump() << "\n";
}

// A fault is the result of the check and not an error of the tool, so it goes to Out. The return
// value 1 lets scripts tell it from "ok".
int VerifyCommand(const std::string& Dir, const std::string& Table, std::ostream& Out,
                  std::ostream& Err) {
  TToolTable Tt(Dir, Table);
  Tt.Open(true, true);
  std::string Fault = VerifyTable(*Tt.T.Handle());
  if (Fault.empty()) {
    Out << "ok\n";
    return 0;
  }
  (void)Err;
  Out << Fault << "\n";
  return 1;
}

}  // namespace

// Declares the subcommands, parses the arguments and runs the one that was named. Returns 0 for
// success or help, 1 for data and engine errors or a failed verify, and 2 for a command line that
// cannot be carried out. Exceptions derived from std::exception are turned into a message on Err
// here.
int RunVdb(const std::vector<std::string>& Args, std::istream& In, std::ostream& Out,
           std::ostream& Err) {
  CLI::App App("vdb: make, fill, query and check the tables of a directory", "vdb");
  // Exactly one command per call, so at most one of the branches after the parse runs.
  App.require_subcommand(1);
  // Several subcommands bind the same variables, for example Filter in select, update and delete.
  // This works because only one of them is parsed in a call.
  std::string Dir, Table, File, Filter, Index, IndexFields, FieldList;
  std::vector<std::string> Sets;
  bool Ci = false, NoPartial = false, Count = false;
  // One for each command: a shared one would have its option handles overwritten by the second
  // AddStructureOptions, and Given would then look at the wrong command.
  TStructure Create, Restructure;
  auto Positional = [&](CLI::App* Cmd) {
    Cmd->add_option("DIR", Dir, "directory of the table")->required();
    Cmd->add_option("TABLE", Table, "table name")->required();
  };
  CLI::App* CCreate = App.add_subcommand("create", "create a table");
  Positional(CCreate);
  AddStructureOptions(CCreate, Create);
  CLI::App* CInsert = App.add_subcommand("insert", "append records from JSON Lines");
  Positional(CInsert);
  CInsert->add_option("FILE", File, "JSON Lines file (standard input when left out)");
  CLI::App* CSelect = App.add_subcommand("select", "print records as JSON Lines");
  Positional(CSelect);
  CSelect->add_option("--filter", Filter, "filter expression");
  CSelect->add_flag("--ci", Ci, "compare strings without regard to case");
  CSelect->add_flag("--no-partial", NoPartial, "a trailing * is an asterisk, not a wildcard");
  CLI::Option* IndexOpt = CSelect->add_option("--index", Index, "walk in the order of this index");
  CSelect->add_option("--index-fields", IndexFields, "walk in the order of the index on F;G")
      ->excludes(IndexOpt);
  CSelect->add_option("--fields", FieldList, "F,G: the fields to print, in this order");
  CSelect->add_flag("--count", Count, "print only the number of records");
  CLI::App* CUpdate = App.add_subcommand("update", "change the records a filter admits");
  Positional(CUpdate);
  CUpdate->add_option("--filter", Filter, "filter expression")->required();
  CUpdate->add_option("--set", Sets, "F=JSON")->required();
  CLI::App* CDelete = App.add_subcommand("delete", "delete the records a filter admits");
  Positional(CDelete);
  CDelete->add_option("--filter", Filter, "filter expression")->required();
  CLI::App* CRestructure =
      App.add_subcommand("restructure", "change fields, indexes and text-index parameters");
  Positional(CRestructure);
  AddStructureOptions(CRestructure, Restructure);
  CLI::App* CInfo = App.add_subcommand("info", "print the table's structure as JSON");
  Positional(CInfo);
  CLI::App* CVerify = App.add_subcommand("verify", "check every index against the records");
  Positional(CVerify);

  try {
    // The parser takes a vector of arguments in reverse order, with the first argument at the
    // back.
    std::vector<std::string> Reversed(Args.rbegin(), Args.rend());
    App.parse(Reversed);
    if (CCreate->parsed()) CreateCommand(Dir, Table, Create, Out);
    if (CInsert->parsed()) InsertCommand(Dir, Table, File, In, Out);
    if (CSelect->parsed())
      SelectCommand(Dir, Table, Filter, Ci, NoPartial, Index, IndexFields, FieldList, Count, Out);
    if (CUpdate->parsed()) UpdateCommand(Dir, Table, Filter, Sets, Out);
    if (CDelete->parsed()) DeleteCommand(Dir, Table, Filter, Out);
    if (CRestructure->parsed()) RestructureCommand(Dir, Table, Restructure, Err);
    if (CInfo->parsed()) InfoCommand(Dir, Table, Out);
    // The only command whose result sets the exit code without an exception.
    if (CVerify->parsed()) return VerifyCommand(Dir, Table, Out, Err);
    return 0;
  } catch (const CLI::CallForHelp&) {
    // Help asked for after a command shows the options of that command; without a command the
    // general help follows. CallForHelp derives from ParseError, so its handler has to come first,
    // or help would end with code 2.
    for (CLI::App* Sub : App.get_subcommands())
      if (Sub->parsed()) {
        Out << Sub->help();
        return 0;
      }
    Out << App.help();
    return 0;
  } catch (const CLI::ParseError& E) {
    Err << "vdb: " << E.what() << "\n" << kUsage;
    return 2;
  } catch (const TUsageError& E) {
    Err << "vdb: " << E.what() << "\n" << kUsage;
    return 2;
  } catch (const TDataError& E) {
    Err << E.what() << "\n";
    return 1;
  } catch (const std::exception& E) {
    // Engine messages are in Windows-1252 and are converted here. The tool's own errors above are
    // already UTF-8 and are written as they are.
    Err << Cp1252ToUtf8(E.what()) << "\n";
    return 1;
  }
}

}  // namespace vdb::tool
