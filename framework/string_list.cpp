// String lists: lines of text, loaded from and saved to files and streams.
#include "framework/string_list.h"

#include <algorithm>

#include "common/db_error.h"
#include "framework/framework_messages.h"
#include "framework/str_utils.h"
#include "framework/stream.h"

namespace vdb {

// Keeps lines in a vector and converts them to and from CR LF text and comma text. Sorting, lookup
// and duplicate checks share one comparison, which FCaseSensitive switches. While FSorted is set,
// Add places each string by binary search, and so relies on the items already being in that order.
// Loading passes through SetText and saving through Text, with files opened as local streams
// around them.
TStringList::TStringList(std::initializer_list<std::string> Items) : FItems(Items) {}

void TStringList::CheckIndex(int Index, bool AllowEnd) const {
  // AllowEnd admits the place after the last item, which Insert needs for appending. With 3 items,
  // 3 is valid for Insert but not for Strings; on an empty list the limit is -1 without AllowEnd,
  // so every index fails.
  int Limit = AllowEnd ? Count() : Count() - 1;
  if (Index < 0 || Index > Limit) throw EComponentError(FormatMessage(msg::kSListIndexError, Index));
}

const std::string& TStringList::Strings(int Index) const {
  CheckIndex(Index, false);
  return FItems[Index];
}

void TStringList::SetStrings(int Index, const std::string& S) {
  CheckIndex(Index, false);
  FItems[Index] = S;
}

int TStringList::Compare(const std::string& A, const std::string& B) const {
  return FCaseSensitive ? A.compare(B) : CompareText(A, B);
}

int TStringList::Add(const std::string& S) {
  if (!FSorted) {
    FItems.push_back(S);
    return Count() - 1;
  }
  // Finds the first item not less than S. It is either the equal item to check or the place to
  // insert, so with dupAccept a new string goes before its equals.
  auto It = std::lower_bound(FItems.begin(), FItems.end(), S,
                             [this](const std::string& A, const std::string& B) { return Compare(A, B) < 0; });
  if (It != FItems.end() && Compare(*It, S) == 0) {
    if (FDuplicates == dupIgnore) return static_cast<int>(It - FItems.begin());
    if (FDuplicates == dupError) throw EComponentError(msg::kSDuplicateString);
  }
  It = FItems.insert(It, S);
  return static_cast<int>(It - FItems.begin());
}

void TStringList::Insert(int Index, const std::string& S) {
  CheckIndex(Index, true);
  FItems.insert(FItems.begin() + Index, S);
}

void TStringList::Delete(int Index) {
  CheckIndex(Index, false);
  FItems.erase(FItems.begin() + Index);
}

void TStringList::Assign(const TStringList& Other) {
  // Only the items are copied; the sort, case and duplicate settings stay those of this list.
  if (&Other == this) return;
  FItems = Other.FItems;
}

void TStringList::AddStrings(const TStringList& Other) {
  // The copy allows a list to be added to itself, where Add would otherwise grow the vector being
  // walked.
  std::vector<std::string> Copy = Other.FItems;
  for (const std::string& S : Copy) Add(S);
}

int TStringList::IndexOf(const std::string& S) const {
  // Searches from the front even when sorted, so the first of several equal items is found.
  for (size_t I = 0; I < FItems.size(); ++I)
    if (Compare(FItems[I], S) == 0) return static_cast<int>(I);
  return -1;
}

void TStringList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const std::string& A, const std::string& B) { return Compare(A, B) < 0; });
}

void TStringList::SetSorted(bool Value) {
  // Sorting comes before the flag, since Add searches by halves once it is set. Duplicates already
  // present are kept.
  if (Value && !FSorted) Sort();
  FSorted = Value;
}

std::string TStringList::Text() const {
  std::string Out;
  size_t Len = 0;
  // The 2 is for CR LF: "ab" and "c" need 4 + 3 = 7 bytes, reserved in one step.
  for (const std::string& S : FItems) Len += S.size() + 2;
  Out.reserve(Len);
  for (const std::string& S : FItems) {
    Out += S;
    Out += "\r\n";
  }
  return Out;
}

void TStringList::SetText(const std::string& Value) {
  FItems.clear();
  size_t End = Value.find('\0');
  if (End == std::string::npos) End = Value.size();
  size_t P = 0;
  while (P < End) {
    size_t Start = P;
    while (P < End && Value[P] != '\r' && Value[P] != '\n') ++P;
    std::string Line = Value.substr(Start, P - Start);
    // A sorted list takes each line through Add, so lines are reordered and the duplicate setting
    // applies to them.
    if (FSorted)
      Add(Line);
    else
      FItems.push_back(std::move(Line));
    // CR and then LF are skipped as one break, but LF and then CR are two: "a\n\rb" gives "a", ""
    // and "b". A break at the very end starts no further line.
    if (P < End && Value[P] == '\r') ++P;
    if (P < End && Value[P] == '\n') ++P;
  }
}

std::string TStringList::CommaText() const {
  std::string Out;
  for (size_t I = 0; I < FItems.size(); ++I) {
    if (I) Out += ',';
    const std::string& S = FItems[I];
    // An empty item is quoted when it has neighbours; a lone one gives empty text.
    bool Quote = S.empty() && FItems.size() > 1;
    for (char C : S)
      if (static_cast<unsigned char>(C) <= 32 || C == ',' || C == '"') Quote = true;
    if (!Quote) {
      Out += S;
      continue;
    }
    Out += '"';
    for (char C : S) {
      if (C == '"') Out += '"';
      Out += C;
    }
    Out += '"';
  }
  return Out;
}

void TStringList::SetCommaText(const std::string& Value) {
  FItems.clear();
  size_t P = 0, N = Value.size();
  auto SkipBlanks = [&] {
    while (P < N && static_cast<unsigned char>(Value[P]) <= 32) ++P;
  };
  SkipBlanks();
  while (P < N) {
    std::string Item;
    if (Value[P] == '"') {
      ++P;
      while (P < N) {
        if (Value[P] == '"') {
          // Inside quotes a doubled quote stands for one quote character; a single one ends the
          // item.
          if (P + 1 < N && Value[P + 1] == '"') {
            Item += '"';
            P += 2;
            continue;
          }
          ++P;
          break;
        }
        Item += Value[P++];
      }
    } else {
      while (P < N && Value[P] != ',' && static_cast<unsigned char>(Value[P]) > 32) Item += Value[P++];
    }
    Add(Item);
    SkipBlanks();
    if (P < N && Value[P] == ',') {
      ++P;
      SkipBlanks();
      // A comma at the end announces one more, empty item: "a," gives "a" and "".
      if (P == N) Add(std::string());
    }
  }
}

// Reads from the current position of the stream, without rewinding it.
void TStringList::LoadFromStream(TStream& Stream) { SetText(Stream.ReadAll()); }

void TStringList::LoadFromFile(const std::string& FileName) {
  // The file is opened before the items are cleared, so a missing file raises and leaves the list
  // as it was.
  TFileStream F(FileName, fmOpenRead);
  LoadFromStream(F);
}

void TStringList::SaveToStream(TStream& Stream) const {
  std::string T = Text();
  Stream.WriteBuffer(T.data(), static_cast<int64_t>(T.size()));
}

void TStringList::SaveToFile(const std::string& FileName) const {
  TFileStream F(FileName, fmCreate);
  SaveToStream(F);
}

}  // namespace vdb
