// vdb create: makes a table from --field and --index options.
#include <algorithm>

#include "framework/str_utils.h"
#include "framework/string_list.h"
#include "tools/vdb/commands/commands.h"
#include "tools/vdb/structure_options.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

// Turns the parsed options into field and index specs, creates the table from them, and puts the
// fresh table through one restructure when text-index parameters or index compression are given.
// The specs and include characters are parsed before the TToolTable is made, so a malformed one
// ends the command before any table exists. AddCreateCommand binds the options to a shared TArgs
// that Run reads after parsing.
void CreateCommand(const std::string& Dir, const std::string& Table, TStructure& S, std::ostream&) {
  if (S.Fields.empty()) throw TUsageError("create needs at least one --field");
  std::vector<TFieldSpec> Fields;
  for (const std::string& F : S.Fields) Fields.push_back(ParseFieldSpec(F));
  std::vector<TIndexSpec> Indexes;
  // The primary index goes first and has an empty name, which is how the index lists here tell it
  // from the --index ones.
  if (TStructure::Given(S.PrimaryOpt))
    Indexes.push_back({"", ToTable(S.Primary, "--primary"), ixPrimary | ixUnique, 0});
  for (const std::string& I : S.Indexes) Indexes.push_back(ParseIndexSpec(I));
  bool Compressed = std::any_of(Indexes.begin(), Indexes.end(), [](const TIndexSpec& I) { return I.Compression; });
  const std::string Include = ResolveIncludeChars(S.IncludeChars, DefaultIncludeChars());
  TToolTable Tt(Dir, Table);
  for (const TFieldSpec& F : Fields) Tt.T.FieldDefs().Add(F.Name, F.Type, F.Size);
  for (const TIndexSpec& I : Indexes) Tt.T.IndexDefs().Add(I.Name, I.Fields, I.Options);
  Tt.T.CreateTable();
  // IndexDefs takes no compression, so one compressed index is enough to need the second step.
  if (!S.TextParamsGiven() && !Compressed) return;
  // The text-index parameters, block size and compression need one restructure.
  try {
    // Field numbers start at 1: the third field has K = 2 and gets number 3.
    for (size_t K = 0; K < Fields.size(); ++K)
      Tt.T.RestructureFieldDefs().Add(static_cast<int32_t>(K + 1), Fields[K].Name, Fields[K].Type,
                                      static_cast<uint16_t>(Fields[K].Size), false);
    for (const TIndexSpec& I : Indexes) Tt.T.RestructureIndexDefs().Add(I.Name, I.Fields, I.Options, I.Compression);
    // This runs inside the try, so a stop word that ToTable rejects also removes the new table.
    TStringList Stop;
    for (const std::string& W : SplitString(S.StopWords, ',')) Stop.Add(ToTable(W, "--stop-words"));
    Tt.T.RestructureTable(0, 0, 1, 0, false, "", "",
                          static_cast<uint16_t>(TStructure::Given(S.BlobOpt) ? S.BlobBlockSize : 512), -1,
                          ToTable(S.TextIndex, "--text-index"), TStructure::Given(S.StopOpt) ? &Stop : nullptr,
                          ToTable(S.SpaceChars, "--space-chars"), Include, true);
  } catch (...) {
    // A failed delete is swallowed so that the throw below passes on the restructure's own error.
    try {
      Tt.T.DeleteTable();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

TCommand AddCreateCommand(CLI::App& App, TToolIo& Io) {
  struct TArgs {
    std::string Dir, Table;
    TStructure S;
  };
  auto A = std::make_shared<TArgs>();
  CLI::App* Cmd = App.add_subcommand("create", "create a table");
  AddTableArguments(Cmd, A->Dir, A->Table);
  AddStructureOptions(Cmd, A->S);
  return {Cmd, [A, &Io] {
            CreateCommand(A->Dir, A->Table, A->S, Io.Out);
            return 0;
          }};
}

}  // namespace vdb::tool
