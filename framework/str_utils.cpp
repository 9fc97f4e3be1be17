// Small string helpers shared by the framework and its users.
#include "framework/str_utils.h"

namespace vdb {

namespace {
// Tests the ASCII range directly instead of calling toupper, so the result does not depend on the
// locale and bytes above 127 pass through.
char Up(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C; }
char Low(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }
}  // namespace

bool SameText(const std::string& A, const std::string& B) { return CompareText(A, B) == 0; }

// Letters are compared as upper case, which decides where the characters between the two cases
// sort: "_" (95) comes after "B" (66), so "a_" follows "ab".
int CompareText(const std::string& A, const std::string& B) {
  size_t N = A.size() < B.size() ? A.size() : B.size();
  for (size_t I = 0; I < N; ++I) {
    // Unsigned values make bytes above 127 sort after ASCII, whether or not char is signed on the
    // platform.
    unsigned char X = static_cast<unsigned char>(Up(A[I]));
    unsigned char Y = static_cast<unsigned char>(Up(B[I]));
    if (X != Y) return X < Y ? -1 : 1;
  }
  // With a common prefix the shorter text comes first: "ab" before "abc".
  if (A.size() == B.size()) return 0;
  return A.size() < B.size() ? -1 : 1;
}

std::string UpperCase(const std::string& S) {
  std::string R = S;
  for (char& C : R) C = Up(C);
  return R;
}

std::string LowerCase(const std::string& S) {
  std::string R = S;
  for (char& C : R) C = Low(C);
  return R;
}

std::string Trim(const std::string& S) {
  // B and E bound a half-open range; for a text of blanks alone they meet and the result is "".
  size_t B = 0, E = S.size();
  while (B < E && static_cast<unsigned char>(S[B]) <= 32) ++B;
  while (E > B && static_cast<unsigned char>(S[E - 1]) <= 32) --E;
  return S.substr(B, E - B);
}

std::string TrimRight(const std::string& S) {
  size_t E = S.size();
  while (E > 0 && static_cast<unsigned char>(S[E - 1]) <= 32) --E;
  return S.substr(0, E);
}

// Empty parts are kept: "a;;b" gives "a", "", "b", and "a;" gives "a", "".
std::vector<std::string> SplitString(const std::string& S, char Sep) {
  std::vector<std::string> Parts;
  if (S.empty()) return Parts;
  size_t Start = 0;
  for (;;) {
    size_t P = S.find(Sep, Start);
    if (P == std::string::npos) {
      Parts.push_back(S.substr(Start));
      break;
    }
    Parts.push_back(S.substr(Start, P - Start));
    Start = P + 1;
  }
  return Parts;
}

// For example, " Id ; ;Name;" gives "Id" and "Name".
std::vector<std::string> SplitFieldNames(const std::string& S) {
  std::vector<std::string> Names;
  for (const std::string& Part : SplitString(S, ';')) {
    std::string N = Trim(Part);
    if (!N.empty()) Names.push_back(N);
  }
  return Names;
}

}  // namespace vdb
