// Book loading and book search of a browser session.
#include "app/user_session.h"

#include <exception>

#include "app/book_files.h"
#include "app/result_fragment.h"
#include "common/db_error.h"
#include "engine/components/vdb_database.h"
#include "engine/components/vdb_session.h"
#include "engine/components/vdb_table.h"
#include "engine/table/data_session.h"
#include "framework/string_list.h"
#include "platform/folder_watch.h"

namespace velmorra {

const char* const kBookStopWords[22] = {"A",   "AN",   "AND",  "BE",    "FOR",  "HOW", "IN",   "IS",
                                        "IT",  "OF",   "ON",   "OR",    "THAT", "THE", "THIS", "TO",
                                        "WAS", "WHAT", "WHEN", "WHICH", "WHY",  "WILL"};

std::string BookSpaceChars() {
  // Code 0 is left out. The ranges give 32 + 6 + 5 characters and the two single codes make 45.
  std::string chars;
  for (int c = 1; c <= 32; ++c) chars += static_cast<char>(c);
  for (int c = 42; c <= 47; ++c) chars += static_cast<char>(c);
  for (int c = 58; c <= 62; ++c) chars += static_cast<char>(c);
  chars += static_cast<char>(92);
  chars += static_cast<char>(96);
  return chars;
}

std::string BookIncludeChars() {
  std::string chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
  // The counter is an int because a signed char cannot hold 128 to 254. The 127 codes join the 63
  // characters above, 190 in all; 255 is left out.
  for (int c = 128; c <= 254; ++c) chars += static_cast<char>(c);
  return chars;
}

TIWUserSession::TIWUserSession() : vdb::TComponent(nullptr) {
  // What the data module's resource holds: the components are read with the
  // module in its loading state, and Active takes effect once loading ends.
  BeginLoading();
  // Passing this makes the module the owner that frees the component, so the pointer must not be
  // deleted by hand.
  VDBSession1 = new vdb::TVDBSession(this);
  VDBSession1->SetName("VDBSession1");
  // Comes before the name, lock and type settings, which works because activation waits for
  // EndLoading.
  VDBSession1->SetActive(true);
  VDBSession1->SetAutoSessionName(true);
  VDBSession1->SetLockRetryCount(15);
  VDBSession1->SetLockWaitTime(100);
  VDBSession1->SetLockProtocol(vdb::lpPessimistic);
  VDBSession1->SetProgressSteps(20);
  VDBSession1->SetSessionType(vdb::stLocal);
  VDBDatabase1 = new vdb::TVDBDatabase(this);
  VDBDatabase1->SetName("VDBDatabase1");
  VDBDatabase1->SetDatabaseName("Memory");
  EndLoading();
}

// The destructor's body runs before members and bases are destroyed, so the engine session and
// database still exist while the table is deleted.
TIWUserSession::~TIWUserSession() { DropBookTable(); }

void TIWUserSession::DropBookTable() noexcept {
  // Null when no table was ever defined, for example when the session ended before LoadBook.
  if (!BookTable) return;
  try {
    BookTable->Close();
    if (BookTable->TableExists()) BookTable->DeleteTable();
  } catch (const std::exception&) {
  }
  // Outside the try block, so the object is released even when closing or deleting failed.
  BookTable.reset();
}

vdb::TVDBTable* TIWUserSession::CreateBookTable(const std::string& TableName) {
  BookTable = std::make_unique<vdb::TVDBTable>(nullptr);
  BookTable->SetDatabaseName("Memory");
  BookTable->SetTableName(TableName);
  BookTable->SetSessionName(VDBSession1->SessionName());
  BookTable->SetExclusive(true);

  BookTable->FieldDefs().Clear();
  BookTable->FieldDefs().Add("id", vdb::ftAutoInc, 0, false);
  BookTable->FieldDefs().Add("pdfname", vdb::ftString, kPdfNameSize, false);
  BookTable->FieldDefs().Add("text", vdb::ftMemo, 0, false);
  BookTable->IndexDefs().Clear();
  BookTable->IndexDefs().Add("", "id", vdb::ixPrimary | vdb::ixUnique);

  if (BookTable->TableExists()) return BookTable.get();

  BookTable->CreateTable();

  vdb::TRestructureFieldDefs& fields = BookTable->RestructureFieldDefs();
  fields.Clear();
  fields.Add(1, "id", vdb::ftAutoInc, 0, false, "", "", "", "", 0);
  fields.Add(2, "pdfname", vdb::ftString, kPdfNameSize, false, "", "", "", "", 0);
  fields.Add(3, "text", vdb::ftMemo, 0, false, "", "", "", "", 0);
  vdb::TRestructureIndexDefs& indexes = BookTable->RestructureIndexDefs();
  indexes.Clear();
  indexes.Add("", "id", vdb::ixPrimary | vdb::ixUnique, 0);

  vdb::TStringList stopWords;
  for (const char* word : kBookStopWords) stopWords.Add(word);
  // The restructure definitions serve this one call; the table lives for the
  // whole session, so they go now, also when the restructure fails.
  struct TClearDefinitions {
    vdb::TRestructureFieldDefs& Fields;
    vdb::TRestructureIndexDefs& Indexes;
    ~TClearDefinitions() {
      Fields.Clear();
      Indexes.Clear();
    }
  } clear{fields, indexes};
  BookTable->RestructureTable(0, 0, 1, 0, false, "", "", 64, -1, "", &stopWords, BookSpaceChars(), BookIncludeChars(),
                              true);
  return BookTable.get();
}

void TIWUserSession::CollectFiles(vdb::TStringList& List, const std::string& Directory, const std::string& Mask) {
  velmorra::CollectFiles(List, Directory, Mask);
}

void TIWUserSession::LoadBook(const std::string& Identifier) {
  SessionAppID = Identifier;
  const std::string folder = BasePath + kBookTextFolder;
  if (ShareBook) {
    std::shared_ptr<TBookImage> image = TBookImage::Find(folder);
    if (image && image->Install(Identifier)) {
      // The table exists once its files do: CreateBookTable uses it as it is.
      Image = std::move(image);
      CreateBookTable(Identifier)->SetActive(true);
      return;
    }
  }
  CreateBookTable(Identifier)->SetActive(true);

  // The watch follows each folder from before the walk lists it, so a change
  // made while the book loads makes the image stale at once.
  std::unique_ptr<platform::FolderWatch> watch;
  if (ShareBook) watch = std::make_unique<platform::FolderWatch>();
  std::vector<TBookFile> files;
  WalkBookFolder(files, folder, "*.txt", [&](const std::string& real) {
    if (watch) watch->Add(real);
  });
  for (const TBookFile& file : files) {
    // A file that cannot be read is left out, so that one bad file does not
    // keep every session from starting.
    std::string text;
    try {
      text = BookFileText(file);
    } catch (const vdb::EStreamError& e) {
      LogBookError(std::string("Book file left out: ") + e.what());
      continue;
    }
    BookTable->Append();
    BookTable->FieldByName("pdfname")->SetAsString(PdfNameOf(file.Path));
    BookTable->FieldByName("text")->SetAsString(text);
    BookTable->Post();
  }
  if (!ShareBook) return;
  // Closing writes what the table's caches still hold, so that its files
  // alone are the table that the next session freezes.
  BookTable->SetActive(false);
  BookTable->SetActive(true);
  Image = TBookImage::Offer(folder, Identifier, std::move(files), std::move(watch));
}

std::string TIWUserSession::SearchBook(const std::string& SearchText) {
  // The reply depends only on the image and the text: one already made on
  // this image is sent again. The filter a search would leave on the table
  // is seen by nothing but this session's next search, which replaces it.
  TReplyCache* cache = Image ? &Image->Replies() : nullptr;
  if (cache) {
    if (std::shared_ptr<const std::string> kept = cache->Find(SearchText)) return *kept;
  }
  std::string reply = "KO";
  try {
    std::string key = BookSearchKey(SearchText);
    BookTable->SetFilter(BookSearchFilter(SearchText));
    BookTable->SetFiltered(true);
    TResultFragment fragment;
    bool matched = false;
    while (!BookTable->Eof()) {
      matched = true;
      std::string text = BookTable->FieldByName("text")->AsString();
      std::string pdfName = BookTable->FieldByName("pdfname")->AsString();
      fragment.AddRecord(text, pdfName, key);
      BookTable->Next();
    }
    std::string lines = fragment.Finish();
    if (matched) reply = std::move(lines);
    if (cache) cache->Keep(SearchText, reply);
  } catch (const std::exception& e) {
    // The message may quote the search text: it is escaped as the excerpts
    // are, so that it shows as text and never runs as markup.
    reply = EscapeHtmlText(e.what());
  } catch (...) {
    reply = "The search failed.";
  }
  return reply;
}

}  // namespace velmorra
