// The --field and --index forms of create and restructure.
#include "tools/vdb/structure_options.h"

#include <algorithm>

#include "engine/index/index_file.h"
#include "engine/index/index_page.h"
#include "engine/storage/table_header.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_table.h"
#include "framework/str_utils.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

// Translates the command-line text that describes a table's fields and indexes into specs, and
// reads an open table's indexes back into the same spec form. AddStructureOptions binds the raw
// option texts to a TStructure; ParseFieldSpec and ParseIndexSpec then take one text each and
// throw TUsageError on bad input. TableIndexSpecs and TextIndexFieldNames go the other way, from
// index slots to names and option bits. This table is the list of type names that ParseFieldSpec
// accepts.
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
// Derived from the array, so a new row in kTypes needs no change here. The extern declaration in
// the header gives this const external linkage.
const size_t kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

// ftBCD is left out on purpose of the rule: its size is a count of decimals and may be omitted,
// whereas these types must have one.
bool Sized(TFieldType T) { return T == ftString || T == ftFixedChar || T == ftBytes || T == ftVarBytes; }

// The limit of 9 digits keeps the value at or below 999999999, which fits an int, so stoi cannot
// overflow. Signs and blanks are refused too.
int ParseNumber(const std::string& Text, const std::string& What) {
  if (Text.empty() || Text.size() > 9 || !std::all_of(Text.begin(), Text.end(), ::isdigit))
    throw TUsageError(What + " must be a number: '" + Text + "'");
  return std::stoi(Text);
}

// "Price:bcd:4" gives ftBCD with Size 4, and "Price:bcd" leaves Size at 0. "Name:string" is
// refused, since a string needs a size.
TFieldSpec ParseFieldSpec(const std::string& Spec) {
  std::vector<std::string> Parts = SplitString(Spec, ':');
  if (Parts.size() < 2 || Parts.size() > 3 || Parts[0].empty())
    throw TUsageError("--field takes NAME:TYPE[:SIZE], not '" + Spec + "'");
  TFieldSpec F{ToTable(Parts[0], "field name"), ftUnknown, 0};
  for (const TTypeName& T : kTypes)
    if (SameText(Parts[1], T.Name)) F.Type = T.Type;
  // ftUnknown is in no row of kTypes, so finding it here means that no name matched.
  if (F.Type == ftUnknown) throw TUsageError("unknown field type '" + Parts[1] + "' in --field " + Spec);
  if (Parts.size() == 3) {
    if (!Sized(F.Type) && F.Type != ftBCD) throw TUsageError("type " + Parts[1] + " takes no size: " + Spec);
    F.Size = ParseNumber(Parts[2], "the size in --field " + Spec);
  } else if (Sized(F.Type)) {
    throw TUsageError("type " + Parts[1] + " needs a size: " + Spec);
  }
  // ParseNumber lets 0 through, so the lower bound has to be tested here.
  if (Sized(F.Type) && (F.Size < 1 || F.Size > 250)) throw TUsageError("the size of " + Parts[0] + " must be 1 to 250");
  if (F.Type == ftBCD && F.Size > 32) throw TUsageError("the decimals of " + Parts[0] + " must be 0 to 32");
  return F;
}

// "ByName:Last;First:unique,desc" gives Options ixUnique | ixDescending. The field list stays one
// ";"-separated string, and its names are not looked up in a table here.
TIndexSpec ParseIndexSpec(const std::string& Spec) {
  std::vector<std::string> Parts = SplitString(Spec, ':');
  if (Parts.size() < 2 || Parts.size() > 3 || Parts[0].empty() || Parts[1].empty())
    throw TUsageError("--index takes NAME:F[;G...][:OPTIONS], not '" + Spec + "'");
  TIndexSpec I{ToTable(Parts[0], "index name"), ToTable(Parts[1], "index fields"), 0, 0};
  if (Parts.size() == 3)
    for (const std::string& O : SplitString(Parts[2], ',')) {
      // Flags add up in any order, while each compress= replaces the one before it, so the last
      // one wins.
      if (O == "unique")
        I.Options |= ixUnique;
      else if (O == "ci")
        I.Options |= ixCaseInsensitive;
      else if (O == "desc")
        I.Options |= ixDescending;
      else if (O == "compress=none")
        I.Compression = kCompressNone;
      else if (O == "compress=dup")
        I.Compression = kCompressPrefix;
      else if (O == "compress=trail")
        I.Compression = kCompressZeros;
      else if (O == "compress=full")
        I.Compression = kCompressBoth;
      else
        throw TUsageError("unknown index option '" + O + "' in --index " + Spec);
    }
  return I;
}

// CLI11 writes into S when the command line is parsed, so S must stay in place until then. The
// option pointers belong to Cmd; TStructure::Given uses them to tell an option that was left out
// from one that was given.
void AddStructureOptions(CLI::App* Cmd, TStructure& S) {
  S.FieldOpt = Cmd->add_option("--field", S.Fields, "NAME:TYPE[:SIZE]");
  S.PrimaryOpt = Cmd->add_option("--primary", S.Primary, "F[;G...]");
  S.IndexOpt = Cmd->add_option("--index", S.Indexes, "NAME:F[;G...][:unique,ci,desc,compress=none|dup|trail|full]");
  S.TextOpt = Cmd->add_option("--text-index", S.TextIndex, "F[;G...]");
  S.BlobOpt = Cmd->add_option("--blob-block-size", S.BlobBlockSize, "N: bytes of a memo block")
                  ->check(CLI::Range(kMinBlobBlockSize, 65535));
  S.StopOpt = Cmd->add_option("--stop-words", S.StopWords, "W,W,...");
  S.SpaceOpt = Cmd->add_option("--space-chars", S.SpaceChars, "TEXT");
  S.IncludeOpt =
      Cmd->add_option("--include-chars", S.IncludeChars, "CHARS: the word characters; +CHARS adds, -CHARS takes away");
}

// With a and b in Current, "+c" returns "abc" and "-b" returns "a", while "xy" ignores Current and
// returns "xy".
std::string ResolveIncludeChars(const std::string& Utf8, const TCharSet& Current) {
  if (Utf8.empty()) return "";
  // Only a sign in first place has a meaning; a whole set that includes + or - must put them
  // later, as in "a+-".
  const char Sign = Utf8[0];
  const bool Relative = Sign == '+' || Sign == '-';
  if (Relative && Utf8.size() == 1)
    throw TUsageError("--include-chars " + Utf8 +
                      ": give +CHARS to add word characters, -CHARS to take them away, or the "
                      "whole set");
  std::string Chars = ToTable(Relative ? Utf8.substr(1) : Utf8, "--include-chars");
  TCharSet Set = Relative ? Current : TCharSet();
  for (unsigned char C : Chars) {
    if (Sign == '-')
      Set.Remove(C);
    else
      Set.Add(C);
  }
  // Walking the byte values gives ascending order without duplicates. The walk starts at 1, so
  // byte 0 never enters the result.
  std::string Bytes;
  for (int C = 1; C < 256; ++C)
    if (Set.Contains(static_cast<uint8_t>(C))) Bytes += static_cast<char>(C);
  // Reached, for example, when "-ab" is applied to a set of just a and b.
  if (Bytes.empty()) throw TUsageError("--include-chars " + Utf8 + " leaves no word characters");
  return Bytes;
}

namespace {

std::string IndexFieldNames(TDataCursor& C, const TIndexDefinition& D) {
  std::string L;
  // A field number of 0 ends the list early; a full list has 16 entries and no terminator.
  for (int K = 0; K < 16 && D.IndexFields[K] != 0; ++K) {
    if (!L.empty()) L += ";";
    L += C.FieldDescriptor(D.IndexFields[K]).FieldName;
  }
  return L;
}

// ixPrimary is not set here, since the definition's flags don't tell it; TableIndexSpecs adds it
// for slot 0.
TIndexOptions IndexOptions(const TIndexDefinition& D) {
  TIndexOptions O = 0;
  if (D.Unique) O |= ixUnique;
  if (D.Descending) O |= ixDescending;
  if (D.CaseInsensitive) O |= ixCaseInsensitive;
  return O;
}

}  // namespace

std::vector<TIndexSpec> TableIndexSpecs(TDataCursor& C) {
  TIndexFile& Ix = *C.Table()->IndexFile;
  std::vector<TIndexSpec> Specs;
  // Slot 0 counts as a primary index only if it also names a first field.
  if (!Ix.NoPrimaryIndex() && Ix.Slot(0).IndexFields[0] != 0)
    Specs.push_back({"", IndexFieldNames(C, Ix.Slot(0)), TIndexOptions(ixPrimary | IndexOptions(Ix.Slot(0))),
                     Ix.Slot(0).Compression});
  for (int Sl = 1; Sl <= Ix.SecondaryIndexCount(); ++Sl)
    Specs.push_back(
        {Ix.Slot(Sl).IndexName, IndexFieldNames(C, Ix.Slot(Sl)), IndexOptions(Ix.Slot(Sl)), Ix.Slot(Sl).Compression});
  return Specs;
}

// The text index sits in a fixed slot, outside the range TableIndexSpecs walks. The result is ""
// when its field list is empty.
std::string TextIndexFieldNames(TDataCursor& C) { return IndexFieldNames(C, C.Table()->IndexFile->Slot(kTextSlot)); }

}  // namespace vdb::tool
