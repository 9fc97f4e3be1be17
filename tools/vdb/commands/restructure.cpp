// vdb restructure: changes the fields, indexes and text-index parameters of a
// table. What the change would lose is counted first; it goes ahead only when
// nothing is lost or the user accepts the loss.
#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <set>

#include "engine/storage/data_file.h"
#include "engine/table/data_cursor.h"
#include "framework/str_utils.h"
#include "framework/string_list.h"
#include "tools/vdb/commands/commands.h"
#include "tools/vdb/field_values.h"
#include "tools/vdb/row_format.h"
#include "tools/vdb/structure_options.h"
#include "tools/vdb/text_codec.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

// Works out the wanted structure from the options, counts what the present records would lose in
// it, and restructures only if nothing is lost or the loss is accepted. RestructureCommand lists
// the old fields, derives new fields and indexes from them, and has CountLosses walk the table,
// which asks LossOf about each value whose type or size changes. Each TNewField points into the
// vector of old fields, so that vector must not grow once the new list is begun. Names are held in
// the table's Windows-1252; option texts pass through ToTable first.
struct TRestructureArgs {
  std::string Dir, Table;
  TStructure S;
  std::vector<std::string> AddFields, DropFields, RenameFields, AddIndexes, DropIndexes;
  bool AcceptLoss = false, DryRun = false;
};

// The descriptor is a copy, because its default, limits and description are still needed after the
// table has been closed.
struct TOldField {
  TFieldDescriptor D;
  TFieldType Type;
  int Position;  // among the dataset's fields
};

// A field of the new structure; Old is the field it keeps the data of.
struct TNewField {
  // An old field keeps its number even when renamed; a new one gets a number above the highest in
  // the table.
  int Number;
  std::string Name;  // Windows-1252
  TFieldType Type;
  int Size;
  // Null for a field that starts empty.
  const TOldField* Old;
};

// Gives the size as it is written in a field spec, so that it can be compared with a parsed one:
// 20 for string:20, the decimals for bcd:2, and 0 for types without a size.
int DeclaredSizeOf(const TOldField& O) {
  return O.Type == ftBCD ? O.D.DeclaredDecimals : Sized(O.Type) ? O.D.DeclaredSize : 0;
}

// Yields the notation of --field, such as string:20 or bcd:2; a bcd without decimals is plain bcd,
// and a type not in kTypes gives a question mark.
std::string TypeText(TFieldType T, int Size) {
  for (size_t K = 0; K < kTypeCount; ++K)
    if (kTypes[K].Type == T)
      return std::string(kTypes[K].Name) + (Sized(T) || (T == ftBCD && Size) ? ":" + std::to_string(Size) : "");
  return "?";
}

// AutoInc counts as an integer both as source and as target, so it goes through the same range
// checks.
bool IsInteger(TFieldType T) {
  return T == ftSmallint || T == ftWord || T == ftInteger || T == ftLargeint || T == ftAutoInc;
}
bool IsNumber(TFieldType T) { return IsInteger(T) || T == ftFloat || T == ftCurrency || T == ftBCD; }
bool IsText(TFieldType T) { return T == ftString || T == ftFixedChar || T == ftMemo || T == ftFmtMemo; }
bool IsBinary(TFieldType T) {
  return T == ftBytes || T == ftVarBytes || T == ftBlob || T == ftGraphic || T == ftTypedBinary;
}

// True when the whole text is a number, not only a whole number: 12.5 passes, while 12 kg fails
// because strtold stops before the end. Out may be set even on false, so callers must look at the
// result first.
bool ParseWhole(const std::string& Text, long double& Out) {
  std::string T = Trim(Text);
  if (T.empty()) return false;
  char* End = nullptr;
  Out = std::strtold(T.c_str(), &End);
  return End && *End == '\0';
}

// How the value of F in the current record would not survive as type T of
// size Size: a phrase for the report, or "" when it survives.
std::string LossOf(TField* F, TFieldType T, int Size) {
  // NULL survives every change of type.
  if (F->IsNull()) return "";
  const TFieldType From = F->DataType();
  // A sized type goes on even when the type stays the same, because a smaller size can cut the
  // value.
  if (From == T && Size == 0) return "";
  if (T == ftString || T == ftFixedChar) {
    if (IsBinary(From) && From != ftBytes && From != ftVarBytes) return "cannot be converted and would be lost";
    // Numbers are measured by their text too: 12345 into string:4 is reported as cut.
    if (static_cast<int>(F->AsString().size()) > Size)
      return "are longer than " + std::to_string(Size) + " characters and would be cut";
    return "";
  }
  if (T == ftMemo || T == ftFmtMemo)
    return IsText(From) || IsNumber(From) ? "" : "cannot be converted and would be lost";
  // The checks for numeric targets share this one view of the value. Known turns false for a
  // source that has no number to offer, such as a date or the text abc.
  long double V = 0;
  bool Known = true;
  if (IsInteger(From))
    V = static_cast<long double>(F->AsLargeInt());
  else if (IsNumber(From))
    V = F->AsFloat();
  else if (IsText(From))
    Known = ParseWhole(F->AsString(), V);
  else if (From == ftBoolean)
    V = F->AsBoolean() ? 1 : 0;
  else
    Known = false;
  if (IsInteger(T)) {
    if (!Known) return "are not numbers and would be lost";
    long double Lo = -9.2233720368547758e18L, Hi = 9.2233720368547758e18L;
    // A type not named here keeps the 64-bit bounds. For example, 40000 fits word but is over
    // 32767 and so is reported for smallint; -1 is the reverse case.
    if (T == ftSmallint) Lo = -32768, Hi = 32767;
    if (T == ftWord) Lo = 0, Hi = 65535;
    if (T == ftInteger || T == ftAutoInc) Lo = -2147483648.0L, Hi = 2147483647.0L;
    if (V < Lo || V > Hi)
      return "do not fit " + TypeText(T, 0) + " (" + std::to_string(static_cast<long long>(Lo)) + " to " +
             std::to_string(static_cast<long long>(Hi)) + ") and would change";
    // Reached only by values within range, so 70000.5 into word is reported for its size and 12.5
    // for its decimals.
    if (V != std::floor(V)) return "have decimals that would be dropped";
    return "";
  }
  if (T == ftFloat || T == ftCurrency) {
    if (!Known) return "are not numbers and would be lost";
    // The limit is 2 to the 53rd, above which a double no longer holds every integer:
    // 9007199254740993 would become 9007199254740992. Other numeric sources have already been read
    // through AsFloat.
    if (std::fabs(V) > 9007199254740992.0L && IsInteger(From)) return "would lose digits as floating point";
    return "";
  }
  if (T == ftBCD) {
    if (!Known) return "are not numbers and would be lost";
    // Shifts the wanted decimals before the point and looks for a remainder: 12.345 into bcd:2
    // gives 1234.5 and is reported, 12.34 gives 1234 and is not. The tolerance is needed because a
    // double holds 12.34 only approximately.
    long double Scale = std::pow(10.0L, Size);
    long double Scaled = V * Scale;
    if (std::fabs(Scaled - std::round(Scaled)) > 1e-6L * std::max(1.0L, std::fabs(Scaled)))
      return "have more than " + std::to_string(Size) + " decimals and would be rounded";
    return "";
  }
  if (T == From) return "";
  if (T == ftDate && From == ftDateTime) {
    std::string Text = F->AsString();  // "YYYY-MM-DD HH:MM:SS..."
    // The time starts after the ten characters of the date. Any character there other than zeros
    // and separators means a time worth reporting: 13:45:00 is lost, 00:00:00 is not.
    return Text.size() > 10 && Text.find_first_not_of("0:. ", 10) != std::string::npos ? "would lose their time of day"
                                                                                       : "";
  }
  if (T == ftDateTime && From == ftDate) return "";
  if (T == ftBytes || T == ftVarBytes) {
    if (!IsBinary(From) && !IsText(From)) return "cannot be converted and would be lost";
    // Varbytes gives two bytes of its size to something other than data, so varbytes:10 takes 8.
    int Limit = T == ftBytes ? Size : Size - 2;
    if (static_cast<int>(F->AsString().size()) > Limit)
      return "are longer than " + std::to_string(Limit) + " bytes and would be cut";
    return "";
  }
  if ((T == ftBlob || T == ftGraphic) && (IsBinary(From) || IsText(From))) return "";
  return "cannot be converted to " + TypeText(T, Size) + " and would be lost";
}

// Counts, record by record, what the new structure would lose: values that
// change or go with a dropped field, and records a new unique index refuses.
std::map<std::string, int> CountLosses(TToolTable& Tt, const std::vector<TOldField>& Old,
                                       const std::vector<TNewField>& New, const std::vector<TIndexSpec>& NewUnique) {
  // The key is the full phrase of the report, so equal losses in different records add up to one
  // line, and the map keeps the lines sorted.
  std::map<std::string, int> Losses;
  std::vector<bool> Kept(Old.size(), false);
  for (const TNewField& N : New)
    if (N.Old) Kept[static_cast<size_t>(N.Old->Position)] = true;
  // The old field behind each field of each new unique index (nullptr: a new, empty field).
  std::vector<std::vector<const TOldField*>> KeyFields;
  for (const TIndexSpec& I : NewUnique) {
    std::vector<const TOldField*> Fs;
    for (const std::string& Name : SplitFieldNames(I.Fields)) {
      // Stays null for a field without old data; its part of the key is then empty in every
      // record.
      const TOldField* O = nullptr;
      for (const TNewField& N : New)
        if (SameText(N.Name, Name)) O = N.Old;
      Fs.push_back(O);
    }
    KeyFields.push_back(Fs);
  }
  // One set of keys already seen for each new unique index; they stay in memory for the whole
  // pass.
  std::vector<std::set<std::string>> Keys(NewUnique.size());
  // A filter would hide records from the count.
  Tt.T.SetFiltered(false);
  for (Tt.T.First(); !Tt.T.Eof(); Tt.T.Next()) {
    for (const TNewField& N : New) {
      if (!N.Old) continue;
      // An unchanged type and size can lose nothing, so the value is not even read. A rename alone
      // ends here.
      if (N.Type == N.Old->Type && N.Size == DeclaredSizeOf(*N.Old)) continue;
      std::string Why = LossOf(Tt.T.Fields(N.Old->Position), N.Type, N.Size);
      if (!Why.empty())
        ++Losses["values of the field " + Quoted(N.Name) + " " + Why + " (" +
                 TypeText(N.Old->Type, DeclaredSizeOf(*N.Old)) + " to " + TypeText(N.Type, N.Size) + ")"];
    }
    for (const TOldField& O : Old)
      if (!Kept[static_cast<size_t>(O.Position)] && !Tt.T.Fields(O.Position)->IsNull())
        ++Losses["values of the field " + Quoted(O.D.FieldName) + " would be dropped with the field"];
    for (size_t K = 0; K < NewUnique.size(); ++K) {
      std::string Key;
      for (const TOldField* O : KeyFields[K]) {
        std::string Part = O ? CellText(FieldToJson(Tt.T.Fields(O->Position))) : "";
        if (NewUnique[K].Options & ixCaseInsensitive) std::transform(Part.begin(), Part.end(), Part.begin(), ::toupper);
        // The separator after each part keeps the pairs ab, c and a, bc from forming the same key.
        Key += Part + '\x1f';
      }
      // The first record with a key counts as kept and the later ones as left out: three records
      // with one key count as 2.
      if (!Keys[K].insert(Key).second)
        ++Losses["records would be left out: their key repeats in the new unique index " +
                 (NewUnique[K].Name.empty() ? std::string("(the primary index)") : Quoted(NewUnique[K].Name))];
    }
  }
  return Losses;
}

// Compression is not compared, so changing only that does not make a unique index a new one. The
// order of the fields matters: A;B and B;A differ.
bool SameIndex(const TIndexSpec& A, const TIndexSpec& B) {
  return SameText(A.Name, B.Name) && SameText(A.Fields, B.Fields) && A.Options == B.Options;
}

int RestructureCommand(TRestructureArgs& A, std::ostream& Out, std::ostream& Err) {
  TStructure& S = A.S;
  TToolTable Tt(A.Dir, A.Table);
  Tt.Open({.Exclusive = true, .ReadOnly = true});
  TDataCursor& C = *Tt.T.Handle();
  // A copy, since its locale, version, description and block size are passed on after the table is
  // closed.
  const TTableHeader H = C.Table()->DataFile->Header;
  // The table's present characters are the base here, where create starts from the defaults.
  const std::string Include = ResolveIncludeChars(S.IncludeChars, C.TextIndexParams().IncludeChars);
  // What the table has now.
  std::vector<TOldField> Old;
  int MaxNumber = 0;
  for (int N = 1; N <= C.FieldCount(); ++N) {
    const TFieldDescriptor& D = C.FieldDescriptor(N);
    TFieldType T = ftUnknown;
    EngineToFieldType(D.DataType, D.SubType, T);
    // Descriptors are counted from 1 and the dataset's fields from 0, hence N - 1.
    Old.push_back({D, T, N - 1});
    // Takes the highest number, not the count: with fields 1, 2 and 5 the next new one gets 6.
    MaxNumber = std::max(MaxNumber, static_cast<int>(D.FieldNumber));
  }
  auto OldByName = [&](const std::string& Name) -> const TOldField* {
    for (const TOldField& O : Old)
      if (SameText(O.D.FieldName, Name)) return &O;
    return nullptr;
  };
  std::vector<TIndexSpec> OldIndexes = TableIndexSpecs(C);
  std::string OldText = TextIndexFieldNames(C);

  // The new fields.
  std::vector<TNewField> New;
  std::map<std::string, std::string> Renamed;  // old name (upper case) -> new name
  // --field describes the whole structure. With fields a and b, giving a:integer and c:memo keeps
  // the data of a, drops b and adds an empty c.
  if (TStructure::Given(S.FieldOpt)) {
    for (const std::string& Spec : S.Fields) {
      TFieldSpec F = ParseFieldSpec(Spec);
      const TOldField* O = OldByName(F.Name);
      New.push_back({O ? static_cast<int>(O->D.FieldNumber) : ++MaxNumber, F.Name, F.Type, F.Size, O});
    }
  } else {
    for (const TOldField& O : Old) New.push_back({O.D.FieldNumber, O.D.FieldName, O.Type, DeclaredSizeOf(O), &O});
    auto Find = [&](const std::string& Name) {
      return std::find_if(New.begin(), New.end(), [&](const TNewField& N) { return SameText(N.Name, Name); });
    };
    // Drops come first, then renames, then additions, whatever their order on the command line, so
    // a dropped name is free to be used again.
    for (const std::string& Utf8 : A.DropFields) {
      auto It = Find(ToTable(Utf8, "--drop-field"));
      if (It == New.end()) throw TUsageError("--drop-field: the table has no field '" + Utf8 + "'");
      New.erase(It);
    }
    for (const std::string& Spec : A.RenameFields) {
      std::vector<std::string> P = SplitString(Spec, ':');
      if (P.size() != 2 || P[0].empty() || P[1].empty())
        throw TUsageError("--rename-field takes OLD:NEW, not '" + Spec + "'");
      auto It = Find(ToTable(P[0], "--rename-field"));
      if (It == New.end()) throw TUsageError("--rename-field: the table has no field '" + P[0] + "'");
      std::string NewName = ToTable(P[1], "--rename-field");
      // Finding the field itself is allowed, so that a rename can change only the case of a name.
      if (Find(NewName) != New.end() && !SameText(NewName, It->Name))
        throw TUsageError("--rename-field: the table has a field '" + P[1] + "' already");
      std::string Key = It->Name;
      std::transform(Key.begin(), Key.end(), Key.begin(), ::toupper);
      Renamed[Key] = NewName;
      It->Name = NewName;
    }
    for (const std::string& Spec : A.AddFields) {
      TFieldSpec F = ParseFieldSpec(Spec);
      if (Find(F.Name) != New.end())
        throw TUsageError("--add-field: the table has a field '" + Cp1252ToUtf8(F.Name) + "' already");
      New.push_back({++MaxNumber, F.Name, F.Type, F.Size, nullptr});
    }
  }
  if (New.empty()) throw TUsageError("a table keeps at least one field");
  // Old index and text-index field lists under the fields' new names.
  auto Rename = [&](const std::string& List) {
    std::string Out;
    for (const std::string& N : SplitFieldNames(List)) {
      std::string Key = N;
      std::transform(Key.begin(), Key.end(), Key.begin(), ::toupper);
      auto It = Renamed.find(Key);
      Out += (Out.empty() ? "" : ";") + (It == Renamed.end() ? N : It->second);
    }
    return Out;
  };
  // Done before the old indexes are compared with the new ones; otherwise a renamed field would
  // make an unchanged unique index look new.
  for (TIndexSpec& I : OldIndexes) I.Fields = Rename(I.Fields);
  OldText = Rename(OldText);
  auto HasField = [&](const std::string& Name) {
    return std::any_of(New.begin(), New.end(), [&](const TNewField& N) { return SameText(N.Name, Name); });
  };

  // The new indexes.
  std::vector<TIndexSpec> Indexes;
  // Either option replaces the whole index list, so --index without --primary leaves the table
  // without its primary index.
  if (TStructure::Given(S.PrimaryOpt) || TStructure::Given(S.IndexOpt)) {
    if (TStructure::Given(S.PrimaryOpt))
      Indexes.push_back({"", ToTable(S.Primary, "--primary"), ixPrimary | ixUnique, 0});
    for (const std::string& I : S.Indexes) Indexes.push_back(ParseIndexSpec(I));
  } else {
    Indexes = OldIndexes;
    for (const std::string& Utf8 : A.DropIndexes) {
      std::string Name = ToTable(Utf8, "--drop-index");
      // The primary index has no name and is passed over, so --drop-index cannot remove it.
      auto It = std::find_if(Indexes.begin(), Indexes.end(),
                             [&](const TIndexSpec& I) { return !I.Name.empty() && SameText(I.Name, Name); });
      if (It == Indexes.end()) throw TUsageError("--drop-index: the table has no index '" + Utf8 + "'");
      Indexes.erase(It);
    }
    for (const std::string& Spec : A.AddIndexes) {
      TIndexSpec I = ParseIndexSpec(Spec);
      for (const TIndexSpec& E : Indexes)
        if (!E.Name.empty() && SameText(E.Name, I.Name))
          throw TUsageError("--add-index: the table has an index '" + Cp1252ToUtf8(I.Name) + "' already");
      Indexes.push_back(I);
    }
  }
  // An index on a dropped field is an error the user must settle, whereas the text index just lets
  // go of such a field further down.
  for (const TIndexSpec& I : Indexes)
    for (const std::string& F : SplitFieldNames(I.Fields))
      if (!HasField(F))
        throw TUsageError(
            "the index " + (I.Name.empty() ? std::string("(the primary index)") : Quoted(I.Name)) +
            " is on the field " + Quoted(F) + ", which the new structure has not" +
            (I.Name.empty() ? std::string("") : "; drop the index too (--drop-index " + Cp1252ToUtf8(I.Name) + ")"));
  // Only indexes that are new or changed need the search for repeated keys; the others are in
  // force already.
  std::vector<TIndexSpec> NewUnique;
  for (const TIndexSpec& I : Indexes)
    if ((I.Options & (ixUnique | ixPrimary)) &&
        std::none_of(OldIndexes.begin(), OldIndexes.end(), [&](const TIndexSpec& O) { return SameIndex(O, I); }))
      NewUnique.push_back(I);

  // What would be lost, before anything changes.
  std::map<std::string, int> Losses = CountLosses(Tt, Old, New, NewUnique);
  // In a dry run the losses are the result and go to standard output; otherwise they are a
  // warning.
  std::ostream& Report = A.DryRun ? Out : Err;
  for (const auto& [What, Count] : Losses) Report << "restructure: " << Count << " " << What << "\n";
  if (A.DryRun) {
    Out << (Losses.empty() ? "restructure: no data would be lost or changed\n" : "") << "dry run: nothing changed\n";
    return 0;
  }
  // Nothing has been written up to here, so refusing leaves the table as it was.
  if (!Losses.empty() && !A.AcceptLoss) {
    Err << "nothing changed: give --accept-loss to restructure " << A.Table << " all the same\n";
    return 1;
  }
  // The cursor C is not used below this point; what is still needed from it was copied into H and
  // Old.
  Tt.T.Close();

  TRestructureFieldDefs& RF = Tt.T.RestructureFieldDefs();
  for (const TNewField& N : New) {
    // A field that keeps type and size, even under a new name, carries over its required flag,
    // default, limits, description and case rule. A converted or new field starts without them.
    if (N.Old && N.Type == N.Old->Type && N.Size == DeclaredSizeOf(*N.Old)) {
      const TFieldDescriptor& D = N.Old->D;
      RF.Add(N.Number, N.Name, N.Type, static_cast<uint16_t>(N.Size), D.Required != 0, D.DefaultValue, D.MinValue,
             D.MaxValue, D.FieldDescription, D.CharCase);
    } else {
      RF.Add(N.Number, N.Name, N.Type, static_cast<uint16_t>(N.Size), false);
    }
  }
  for (const TIndexSpec& I : Indexes) Tt.T.RestructureIndexDefs().Add(I.Name, I.Fields, I.Options, I.Compression);
  // Text-indexed fields that the new structure drops leave the text index.
  std::string KeptText;
  // OldText already has the new names, so a renamed field is found and stays in the text index.
  for (const std::string& N : SplitFieldNames(OldText))
    if (RF.IndexOf(N) >= 0) KeptText += (KeptText.empty() ? "" : ";") + N;
  TStringList Stop;
  for (const std::string& W : SplitString(S.StopWords, ',')) Stop.Add(ToTable(W, "--stop-words"));
  // The restructure goes on past what it cannot keep; say what that was.
  std::map<std::string, int> Lost;
  Tt.T.OnDataLost = [&](TObject*, TDataLossCause Cause, const std::string& Context, bool& Continue) {
    // Lets the restructure run on after each loss; the handler only counts, and the totals are
    // printed at the end.
    Continue = true;
    const std::string Name = "'" + Cp1252ToUtf8(Context) + "'";
    if (Cause == dlKeyViolation)
      ++Lost["records left out: duplicate key in the index " + Name];
    else if (Cause == dlValidityCheckFail)
      ++Lost["records left out: a check failed for the field " + Name];
    else if (Context.empty())
      ++Lost["records left out: an engine error"];
    else if (RF.IndexOf(Context) >= 0)  // a field that is dropped is no loss
      ++Lost["values of the field " + Name + " could not be converted and are zero"];
  };
  // Locale, version and description come from the old header, and so does the block size unless
  // one was given. --text-index replaces the kept list of fields.
  Tt.T.RestructureTable(
      H.LocaleLanguage, H.LocaleSort, H.TableVersionMajor, H.TableVersionMinor, false, "", H.Description,
      static_cast<uint16_t>(TStructure::Given(S.BlobOpt) ? S.BlobBlockSize : H.EffectiveBlobBlockSize()), -1,
      TStructure::Given(S.TextOpt) ? ToTable(S.TextIndex, "--text-index") : KeptText,
      TStructure::Given(S.StopOpt) ? &Stop : nullptr, ToTable(S.SpaceChars, "--space-chars"), Include, true);
  for (const auto& [What, Count] : Lost) Err << "vdb: restructure: " << Count << " " << What << "\n";
  return 0;
}

}  // namespace

TCommand AddRestructureCommand(CLI::App& App, TToolIo& Io) {
  auto A = std::make_shared<TRestructureArgs>();
  CLI::App* Cmd = App.add_subcommand("restructure", "change fields, indexes and text-index parameters");
  AddTableArguments(Cmd, A->Dir, A->Table);
  AddStructureOptions(Cmd, A->S);
  CLI::Option* Add = Cmd->add_option("--add-field", A->AddFields, "NAME:TYPE[:SIZE]: a new field");
  CLI::Option* Drop = Cmd->add_option("--drop-field", A->DropFields, "NAME: a field to remove, with its data");
  CLI::Option* Ren = Cmd->add_option("--rename-field", A->RenameFields, "OLD:NEW: a new name, the data kept");
  // --field states the complete structure, so it cannot be combined with edits to the old one.
  // This has to follow AddStructureOptions, because FieldOpt is read here.
  for (CLI::Option* O : {Add, Drop, Ren}) O->excludes(A->S.FieldOpt);
  CLI::Option* AddIx =
      Cmd->add_option("--add-index", A->AddIndexes, "NAME:F[;G...][:unique,ci,desc,compress=...]: a new index");
  CLI::Option* DropIx = Cmd->add_option("--drop-index", A->DropIndexes, "NAME: an index to remove");
  // The same split holds for indexes: a complete list or edits, not both.
  for (CLI::Option* O : {AddIx, DropIx}) O->excludes(A->S.IndexOpt)->excludes(A->S.PrimaryOpt);
  Cmd->add_flag("--accept-loss", A->AcceptLoss,
                "go ahead even when values would be cut, changed or dropped, or records left out");
  Cmd->add_flag("--dry-run", A->DryRun, "report what would be lost, change nothing");
  return {Cmd, [A, &Io] { return RestructureCommand(*A, Io.Out, Io.Err); }};
}

}  // namespace vdb::tool
