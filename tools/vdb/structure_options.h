// The --field and --index forms of create and restructure, and the options
// the two commands share.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/index/word_rule.h"
#include "framework/field_types.h"
#include "framework/index_defs.h"

namespace vdb {
class TDataCursor;
}

namespace vdb::tool {

struct TTypeName {
  const char* Name;
  TFieldType Type;
};

// Every field type the tool names, in the order `vdb help types` lists them.
extern const TTypeName kTypes[];
extern const size_t kTypeCount;

// Types that take a size in --field.
bool Sized(TFieldType T);

struct TFieldSpec {
  std::string Name;  // Windows-1252
  TFieldType Type;
  int Size;
};

// Digits only; a TUsageError naming What otherwise.
int ParseNumber(const std::string& Text, const std::string& What);
// NAME:TYPE[:SIZE]
TFieldSpec ParseFieldSpec(const std::string& Spec);

struct TIndexSpec {
  std::string Name;    // Windows-1252
  std::string Fields;  // Windows-1252, ";"-separated
  TIndexOptions Options;
  uint8_t Compression;
};

// NAME:F[;G...][:OPTIONS]
TIndexSpec ParseIndexSpec(const std::string& Spec);

// The indexes of an open table as specs (the primary first, named ""), and
// the ";"-separated names of its text-indexed fields, as restructure takes
// them back.
std::vector<TIndexSpec> TableIndexSpecs(TDataCursor& Cursor);
std::string TextIndexFieldNames(TDataCursor& Cursor);

// Options shared by create and restructure.
struct TStructure {
  std::vector<std::string> Fields, Indexes;
  std::string Primary, TextIndex, StopWords, SpaceChars, IncludeChars;
  int BlobBlockSize = 0;
  CLI::Option *FieldOpt = nullptr, *PrimaryOpt = nullptr, *IndexOpt = nullptr, *TextOpt = nullptr, *BlobOpt = nullptr,
              *StopOpt = nullptr, *SpaceOpt = nullptr, *IncludeOpt = nullptr;

  static bool Given(const CLI::Option* O) { return O && O->count() > 0; }
  bool TextParamsGiven() const {
    return Given(TextOpt) || Given(BlobOpt) || Given(StopOpt) || Given(SpaceOpt) || Given(IncludeOpt);
  }
};

void AddStructureOptions(CLI::App* Cmd, TStructure& S);

// The word characters --include-chars asks for, as the bytes of the set:
// CHARS is the whole set, +CHARS adds to Current and -CHARS takes from it.
// "" when the option is empty (the set stays). A TUsageError for a lone sign
// or a set left without characters.
std::string ResolveIncludeChars(const std::string& Utf8, const TCharSet& Current);

}  // namespace vdb::tool
