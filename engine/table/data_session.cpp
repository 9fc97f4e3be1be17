// Engine sessions: settings, passwords, databases; the engine's start and stop.
#include "engine/table/data_session.h"

#include <algorithm>

#include "engine/storage/file_list.h"
#include "engine/table/data_directory.h"
#include "platform/locale.h"
#include "platform/process.h"

namespace vdb {

// Only spaces count as blanks; tabs stay. For " a b " the first and last other characters are at 1
// and 3, so 3 characters from position 1 are kept. Text of blanks alone gives an empty string.
std::string TrimBlanks(const std::string& Text) {
  size_t b = Text.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = Text.find_last_not_of(' ');
  return Text.substr(b, e - b + 1);
}

std::string WithTrailingBackslash(const std::string& Text) {
  std::string s = TrimBlanks(Text);
  if (!s.empty() && s.back() != '\\' && s.back() != '/') s += '\\';
  return s;
}

// CurrentDirectory is read once here, so a later change of the process's directory does not move
// the session. PrivateDir is taken exactly as the platform gives it, without the normalizing of
// SetPrivateDir.
TDataSession::TDataSession(bool ServerSide)
    : ServerSide(ServerSide),
      CurrentDirectory(WithTrailingBackslash(platform::CurrentDirectory())),
      PrivateDir(platform::TempDirectory()) {}

TDataSession::~TDataSession() {
  // Last opened first, as a session closing its databases would.
  while (!Databases.empty()) Databases.pop_back();
}

void TDataSession::SetPrivateDir(const std::string& Value) {
  std::string dir = WithTrailingBackslash(Value);
  if (dir != PrivateDir) PrivateDir = dir;
}

std::string TDataSession::GetPrivateDir() const { return PrivateDir.empty() ? CurrentDirectory : PrivateDir; }

void TDataSession::SetProgressSteps(uint16_t Value) { ProgressSteps = Value; }
// Tables copy this flag, the strict detection flag and the lock retry settings in PrepareHandlers,
// so a table already open keeps the old values until it is next prepared.
void TDataSession::SetForceBufferFlush(bool Value) { ForceBufferFlush = Value; }
void TDataSession::SetStrictChangeDetection(bool Value) { StrictChangeDetection = Value; }
void TDataSession::SetLockRetryCount(uint8_t Value) { LockRetryCount = Value; }
void TDataSession::SetLockWaitTime(uint16_t Value) { LockWaitTime = Value; }
void TDataSession::SetLockProtocol(uint8_t Value) { LockProtocol = Value; }

int TDataSession::ProgressStepPercent() const { return ProgressSteps == 0 ? 100 : 100 / ProgressSteps; }

void TDataSession::AddPassword(const std::string& Password) {
  // Keeping entries unique is what lets RemovePassword erase just one match.
  if (Password.empty() || HasPassword(Password)) return;
  Passwords.push_back(Password);
}

void TDataSession::RemovePassword(const std::string& Password) {
  auto it = std::find(Passwords.begin(), Passwords.end(), Password);
  if (it != Passwords.end()) Passwords.erase(it);
}

void TDataSession::RemoveAllPasswords() { Passwords.clear(); }

bool TDataSession::HasPassword(const std::string& Password) const {
  return std::find(Passwords.begin(), Passwords.end(), Password) != Passwords.end();
}

TDataDirectory* TDataSession::OpenDatabase(const std::string& DatabaseName, const std::string& Directory) {
  std::string path = WithTrailingBackslash(Directory);
  bool memory = platform::CompareStrings(0, platform::kCompareIgnoreCase, TrimBlanks(DatabaseName), "Memory") == 0;
  if (!memory && path.empty()) path = CurrentDirectory;
  for (auto& d : Databases) {
    if (SameFileName(d->Path, path)) {
      ++d->RefCount;
      return d.get();
    }
  }
  auto dir = std::make_unique<TDataDirectory>(this);
  dir->DatabaseName = DatabaseName;
  dir->Path = path;
  dir->RefCount = 1;
  Databases.push_back(std::move(dir));
  return Databases.back().get();
}

void TDataSession::CloseDatabase(TDataDirectory* Directory) {
  auto it = std::find_if(Databases.begin(), Databases.end(), [&](const auto& d) { return d.get() == Directory; });
  if (it == Databases.end() || (*it)->RefCount <= 0) return;
  if (--(*it)->RefCount == 0) Databases.erase(it);
}

// ---------------------------------------------------------------------------
// Engine start and stop

namespace {
TDataSession* g_global_session = nullptr;
}  // namespace

void StartEngine() {
  if (g_global_session) return;
  CreateFileList();
  g_global_session = new TDataSession(false);
}

void StopEngine() {
  // The session goes before FileList because closing its databases may still work on files.
  delete g_global_session;
  g_global_session = nullptr;
  FreeFileList();
}

bool EngineStarted() { return g_global_session != nullptr; }

TDataSession* GlobalSession() { return g_global_session; }

}  // namespace vdb
