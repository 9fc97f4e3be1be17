// String lists: lines of text, loaded from and saved to files and streams.
//
// Text rules: a text is taken byte for byte, without any character-set
// conversion; it ends at its first NUL byte; lines end at CR, LF or CR LF; the
// text of a list is every line followed by CR LF (an empty list gives "").
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "framework/component.h"

namespace vdb {

class TStream;

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TObject {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> Items);

  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EComponentError for a position outside 0 to Count - 1.
  const std::string& Strings(int Index) const;
  const std::string& operator[](int Index) const { return Strings(Index); }
  void SetStrings(int Index, const std::string& S);

  // Appends (or, when Sorted, inserts in order) and returns the position;
  // with Sorted and dupIgnore a present string is not added again.
  int Add(const std::string& S);
  void Insert(int Index, const std::string& S);
  void Delete(int Index);
  void Clear() { FItems.clear(); }
  void Assign(const TStringList& Other);
  void AddStrings(const TStringList& Other);
  // Position of the string (case ignored unless CaseSensitive), or -1.
  int IndexOf(const std::string& S) const;
  void Sort();

  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value);
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value) { FCaseSensitive = Value; }
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }

  std::string Text() const;
  void SetText(const std::string& Value);
  // Items separated by commas; items with a blank, comma or quote are quoted.
  std::string CommaText() const;
  void SetCommaText(const std::string& Value);

  void LoadFromStream(TStream& Stream);
  void LoadFromFile(const std::string& FileName);
  void SaveToStream(TStream& Stream) const;
  void SaveToFile(const std::string& FileName) const;

  std::vector<std::string>::const_iterator begin() const { return FItems.begin(); }
  std::vector<std::string>::const_iterator end() const { return FItems.end(); }
  const std::vector<std::string>& Items() const { return FItems; }

 private:
  int Compare(const std::string& A, const std::string& B) const;
  void CheckIndex(int Index, bool AllowEnd) const;

  std::vector<std::string> FItems;
  bool FSorted = false;
  bool FCaseSensitive = false;
  TDuplicates FDuplicates = dupIgnore;
};

}  // namespace vdb
