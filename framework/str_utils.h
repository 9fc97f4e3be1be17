// Small string helpers shared by the framework and its users.
#pragma once

#include <string>
#include <vector>

namespace vdb {

// Comparison and case change of ASCII letters; other bytes stay as they are.
bool SameText(const std::string& A, const std::string& B);
int CompareText(const std::string& A, const std::string& B);
std::string UpperCase(const std::string& S);
std::string LowerCase(const std::string& S);
// Removes characters up to and including the blank (codes 0 to 32) at both ends.
std::string Trim(const std::string& S);
std::string TrimRight(const std::string& S);
// Splits at every Sep; an empty text gives no parts.
std::vector<std::string> SplitString(const std::string& S, char Sep);
// Field lists as written in index definitions and key field arguments: names
// separated by ";", blanks around each name removed, empty names skipped.
std::vector<std::string> SplitFieldNames(const std::string& S);

}  // namespace vdb
