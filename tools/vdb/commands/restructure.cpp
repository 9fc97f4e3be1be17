// vdb restructure: changes the fields, indexes and text-index parameters of a table.
#include "tools/vdb/commands/commands.h"

#include <algorithm>
#include <map>
#include <ostream>

#include "engine/index/index_file.h"
#include "engine/index/index_page.h"
#include "engine/storage/data_file.h"
#include "engine/table/data_cursor.h"
#include "framework/string_list.h"
#include "tools/vdb/structure_options.h"
#include "tools/vdb/text_codec.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

void RestructureCommand(const std::string& Dir, const std::string& Table, TStructure& S,
                        std::ostream& Err) {
  TToolTable Tt(Dir, Table);
  Tt.Open(true, true);
  TDataCursor& C = *Tt.T.Handle();
  const TTableHeader H = C.Table->DataFile->Header;
  TIndexFile& Ix = *C.Table->IndexFile;
  // What the table has now.
  struct TOldField {
    TFieldDescriptor D;
    TFieldType Type;
  };
  std::vector<TOldField> Old;
  int MaxNumber = 0;
  for (int N = 1; N <= C.FieldCount; ++N) {
    const TFieldDescriptor& D = C.FieldDescriptor(N);
    TFieldType T = ftUnknown;
    EngineToFieldType(D.DataType, D.SubType, T);
    Old.push_back({D, T});
    MaxNumber = std::max(MaxNumber, static_cast<int>(D.FieldNumber));
  }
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
  if (!Ix.NoPrimaryIndex() && Ix.Slot(0).IndexFields[0] != 0)
    OldIndexes.push_back(
        {"", Names(Ix.Slot(0)), ixPrimary | Options(Ix.Slot(0)), Ix.Slot(0).Compression});
  for (int Sl = 1; Sl <= Ix.SecondaryIndexCount(); ++Sl)
    OldIndexes.push_back(
        {Ix.Slot(Sl).IndexName, Names(Ix.Slot(Sl)), Options(Ix.Slot(Sl)), Ix.Slot(Sl).Compression});
  std::string OldText = Names(Ix.Slot(kTextSlot));
  Tt.T.Close();

  TRestructureFieldDefs& RF = Tt.T.RestructureFieldDefs();
  if (TStructure::Given(S.FieldOpt)) {
    for (const std::string& Spec : S.Fields) {
      TFieldSpec F = ParseFieldSpec(Spec);
      int Number = ++MaxNumber;  // a new, empty field unless an old one has the name
      for (const TOldField& O : Old)
        if (SameText(O.D.FieldName, F.Name)) Number = O.D.FieldNumber;
      RF.Add(Number, F.Name, F.Type, static_cast<uint16_t>(F.Size), false);
    }
  } else {
    for (const TOldField& O : Old) {
      int Size = O.Type == ftBCD ? O.D.DeclaredDecimals : Sized(O.Type) ? O.D.DeclaredSize : 0;
      RF.Add(O.D.FieldNumber, O.D.FieldName, O.Type, static_cast<uint16_t>(Size), O.D.Required != 0,
             O.D.DefaultValue, O.D.MinValue, O.D.MaxValue, O.D.FieldDescription, O.D.CharCase);
    }
  }
  std::vector<TIndexSpec> Indexes;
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
  for (const std::string& N : SplitFieldNames(OldText))
    if (RF.IndexOf(N) >= 0) KeptText += (KeptText.empty() ? "" : ";") + N;
  TStringList Stop;
  for (const std::string& W : SplitString(S.StopWords, ',')) Stop.Add(ToTable(W, "--stop-words"));
  // The restructure goes on past what it cannot keep; say what that was.
  std::map<std::string, int> Lost;
  Tt.T.OnDataLost = [&](TObject*, TDataLossCause Cause, const std::string& Context,
                        bool& Continue) {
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
  Tt.T.RestructureTable(
      H.LocaleLanguage, H.LocaleSort, H.TableVersionMajor, H.TableVersionMinor, false, "",
      H.Description,
      static_cast<uint16_t>(TStructure::Given(S.BlobOpt) ? S.BlobBlockSize
                                                         : H.EffectiveBlobBlockSize()),
      -1, TStructure::Given(S.TextOpt) ? ToTable(S.TextIndex, "--text-index") : KeptText,
      TStructure::Given(S.StopOpt) ? &Stop : nullptr, ToTable(S.SpaceChars, "--space-chars"),
      ToTable(S.IncludeChars, "--include-chars"), true);
  for (const auto& [What, Count] : Lost) Err << "vdb: restructure: " << Count << " " << What << "\n";
}

}  // namespace

TCommand AddRestructureCommand(CLI::App& App, TToolIo& Io) {
  struct TArgs {
    std::string Dir, Table;
    TStructure S;
  };
  auto A = std::make_shared<TArgs>();
  CLI::App* Cmd =
      App.add_subcommand("restructure", "change fields, indexes and text-index parameters");
  AddTableArguments(Cmd, A->Dir, A->Table);
  AddStructureOptions(Cmd, A->S);
  return {Cmd, [A, &Io] {
            RestructureCommand(A->Dir, A->Table, A->S, Io.Err);
            return 0;
          }};
}

}  // namespace vdb::tool
