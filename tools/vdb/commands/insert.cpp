// vdb insert: appends records from JSON Lines, all or none.
// The lines are parsed by simdjson in the parser module (jsonl_module.h):
// a load is mostly parsing.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <istream>
#include <iterator>
#include <new>
#include <ostream>

#include "tools/vdb/commands/commands.h"
#include "tools/vdb/field_values.h"
#include "tools/vdb/jsonl_module.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

// The parser module from the folder of the running program; when it cannot
// be loaded, lines go through the JSON library every command uses.
class TModuleParser {
 public:
  TModuleParser() {
    char Self[4096];
    ssize_t N = ::readlink("/proc/self/exe", Self, sizeof Self - 1);
    if (N <= 0) return;
    std::string Path(Self, size_t(N));
    Path.erase(Path.rfind('/') + 1);
    void* Module = ::dlopen((Path + "libvdb_jsonl.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Module) return;  // kept loaded for the life of the process
    auto Create = reinterpret_cast<void* (*)()>(::dlsym(Module, "VdbJsonlCreate"));
    Destroy_ = reinterpret_cast<void (*)(void*)>(::dlsym(Module, "VdbJsonlDestroy"));
    Parse_ = reinterpret_cast<decltype(Parse_)>(::dlsym(Module, "VdbJsonlParse"));
    if (Create && Destroy_ && Parse_) Parser_ = Create();
  }
  ~TModuleParser() {
    if (Parser_) Destroy_(Parser_);
  }
  TModuleParser(const TModuleParser&) = delete;
  TModuleParser& operator=(const TModuleParser&) = delete;

  bool Loaded() const { return Parser_ != nullptr; }
  // REQUIRES: kJsonlPadding readable bytes follow Line.
  int Parse(std::string_view Line, const TJsonlMember*& Members, size_t& Count) {
    return Parse_(Parser_, Line.data(), Line.size(), &Members, &Count);
  }

 private:
  void* Parser_ = nullptr;
  void (*Destroy_)(void*) = nullptr;
  int (*Parse_)(void*, const char*, size_t, const TJsonlMember**, size_t*) = nullptr;
};

// The whole input. A file is mapped (no copy, no zeroed buffer to fault in);
// standard input is read into memory. Line() gives a line with the padding
// the parser module reads past it: the bytes that follow it in the input, or,
// within that padding of the end, a copy.
class TInput {
 public:
  TInput(const std::string& File, std::istream& In) {
    if (File.empty() || File == "-") {
      Copy_.assign(std::istreambuf_iterator<char>(In), {});
      Size_ = Copy_.size();
      Copy_.append(kJsonlPadding, ' ');
      Data_ = Copy_.data();
      return;
    }
    int Fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat St;
    if (Fd < 0 || ::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
      if (Fd >= 0) ::close(Fd);
      throw TDataError("cannot read '" + File + "'");
    }
    Size_ = size_t(St.st_size);
    if (Size_ > 0) {
      void* Map = ::mmap(nullptr, Size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, Fd, 0);
      if (Map == MAP_FAILED) {
        ::close(Fd);
        throw TDataError("cannot read '" + File + "'");
      }
      Map_ = Map;
      Data_ = static_cast<const char*>(Map);
    }
    ::close(Fd);
  }
  ~TInput() {
    if (Map_) ::munmap(Map_, Size_);
  }
  TInput(const TInput&) = delete;
  TInput& operator=(const TInput&) = delete;

  const char* Begin() const { return Data_; }
  const char* End() const { return Data_ + Size_; }
  // The line [First, Last) of the input, followed by kJsonlPadding readable bytes.
  std::string_view Padded(const char* First, const char* Last) {
    if (!Map_ || size_t(End() - Last) >= size_t(kJsonlPadding)) return {First, size_t(Last - First)};
    Tail_.assign(First, Last);
    Tail_.append(kJsonlPadding, ' ');
    return {Tail_.data(), size_t(Last - First)};
  }

 private:
  const char* Data_ = "";
  size_t Size_ = 0;
  void* Map_ = nullptr;
  std::string Copy_;  // standard input, padded
  std::string Tail_;  // a line near the end of a mapped file, padded
};

void InsertCommand(const std::string& Dir, const std::string& Table, const std::string& File, std::istream& In,
                   std::ostream& Out) {
  TInput Text(File, In);
  TToolTable Tt(Dir, Table);
  Tt.Open({.Exclusive = true});
  TModuleParser Module;
  auto FieldOf = [&](const std::string& Name, const std::string& Where) {
    try {
      return Tt.Field(Name);
    } catch (const TDataError& E) {
      throw TDataError(Where + E.what());
    }
  };
  // All or none: the lines are stored inside one transaction, and the first
  // that does not fit rolls the whole load back. A JSON text holds no raw line
  // feed, so the lines are found before parsing; each is parsed in place (the
  // bytes after it serve as the module's padding) and stored at once, so that
  // a load holds no more than its input and the table's caches.
  size_t Stored = 0;
  int LineNo = 0;
  std::vector<TValue> Values;
  try {
    InTransaction(Tt, [&] {
      const char* P = Text.Begin();
      const char* End = Text.End();
      if (End - P >= 3 && std::memcmp(P, "\xEF\xBB\xBF", 3) == 0) P += 3;  // a byte-order mark
      for (int No = 1; P < End; ++No) {
        const char* Eol = static_cast<const char*>(std::memchr(P, '\n', size_t(End - P)));
        if (!Eol) Eol = End;
        const char* Last = Eol > P && Eol[-1] == '\r' ? Eol - 1 : Eol;
        const char* First = P;
        P = Eol + 1;
        if (std::string_view(First, size_t(Last - First)).find_first_not_of(" \t") == std::string_view::npos) continue;
        std::string_view Line = Text.Padded(First, Last);
        LineNo = No;
        std::string Where = "line " + std::to_string(No) + ": ";
        Values.clear();
        if (Module.Loaded()) {
          const TJsonlMember* Members;
          size_t Count;
          int Result = Module.Parse(Line, Members, Count);
          if (Result == kJsonlNoMemory) throw std::bad_alloc();
          if (Result == kJsonlInvalid) throw TDataError(Where + "not valid JSON");
          if (Result == kJsonlNotObject) throw TDataError(Where + "a JSON object is expected");
          for (size_t I = 0; I < Count; ++I) {
            TField* F = FieldOf(std::string(Members[I].Key, Members[I].KeyLength), Where);
            Values.push_back(PrepareValue(F, Members[I].Value, Where));
          }
        } else {
          TJson J = TJson::parse(Line, nullptr, false);
          if (J.is_discarded()) throw TDataError(Where + "not valid JSON");
          if (!J.is_object()) throw TDataError(Where + "a JSON object is expected");
          for (auto It = J.begin(); It != J.end(); ++It)
            Values.push_back(PrepareValue(FieldOf(It.key(), Where), It.value(), Where));
        }
        Tt.T.Append();
        for (const TValue& V : Values) StoreValue(V);
        Tt.T.Post();
        ++Stored;
      }
    });
  } catch (const TDataError&) {
    throw;
  } catch (const std::exception& E) {
    throw TDataError("line " + std::to_string(LineNo) + ": " + UserMessage(E));
  }
  Out << Stored << "\n";
}

}  // namespace

TCommand AddInsertCommand(CLI::App& App, TToolIo& Io) {
  struct TArgs {
    std::string Dir, Table, File;
  };
  auto A = std::make_shared<TArgs>();
  CLI::App* Cmd = App.add_subcommand("insert", "append records from JSON Lines");
  AddTableArguments(Cmd, A->Dir, A->Table);
  Cmd->add_option("FILE", A->File, "JSON Lines file (standard input when left out)");
  return {Cmd, [A, &Io] {
            InsertCommand(A->Dir, A->Table, A->File, Io.In, Io.Out);
            return 0;
          }};
}

}  // namespace vdb::tool
