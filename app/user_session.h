// The per-browser-session data module: loads the whole book into a private
// in-memory table when the session starts and answers the session's
// searches from it.
#pragma once

#include <memory>
#include <string>

#include "app/book_image.h"
#include "app/search_dispatch.h"
#include "framework/component.h"
#include "webhost/session.h"

namespace vdb {
class TStringList;
class TVDBSession;
class TVDBDatabase;
class TVDBTable;
}  // namespace vdb

namespace velmorra {

// Stop words of the book table, in the order they are stored.
extern const char* const kBookStopWords[22];
// Space characters of the book table: codes 1 to 32, 42 to 47, 58 to 62, 92
// and 96.
std::string BookSpaceChars();
// Include characters of the book table: digits, letters, "_" and the codes
// 128 to 254.
std::string BookIncludeChars();

// One per browser session, in the session's data slot; the web layer frees it
// when the session ends. Used only under the session's lock, by one thread at
// a time.
//
// Owns (as their component owner) VDBSession1, an automatically named engine
// session of its own, and VDBDatabase1, its database "Memory"; owns BookTable
// directly. The book table is named after the session's application
// identifier, which is unique among live sessions, and opened exclusively, so
// no two sessions ever share it. When the data module is freed, the table is
// closed and deleted from the in-memory database, so a long-running server
// holds book tables only for its live sessions.
//
// With ShareBook (the default), the book table's files show the book's
// shared image (see TBookImage): the first session of a book folder loads it
// and freezes its table into the image; later sessions on the unchanged
// folder make their table from the image without reading a file. Image
// holds the image for as long as the session lives, and SearchBook answers a
// search text the image's reply cache already holds without searching.
class TIWUserSession : public webframe::TIWUserSessionBase, public IBookSearch, public vdb::TComponent {
 public:
  // Creates the two components as the data module's resource sets them.
  TIWUserSession();
  ~TIWUserSession() override;

  vdb::TVDBSession* VDBSession1 = nullptr;    // owned as a component
  vdb::TVDBDatabase* VDBDatabase1 = nullptr;  // owned as a component
  std::unique_ptr<vdb::TVDBTable> BookTable;
  std::string SessionAppID;
  // The application directory, ending in a separator; set before LoadBook.
  std::string BasePath;
  // Whether LoadBook shares the book's image; set before LoadBook.
  bool ShareBook = SharedBookSetting();
  // The image the book table shows, or none.
  std::shared_ptr<TBookImage> Image;

  // Creates the book table named Identifier, opens it and appends one record
  // per text file below BasePath + "/files/book/txt", in CollectFiles order;
  // a file that cannot be read is left out with a line in the book's error
  // log. With ShareBook, the table is made from the folder's image when the
  // folder is unchanged, and otherwise becomes the folder's new image once
  // loaded. Other errors are not caught.
  void LoadBook(const std::string& Identifier);

  // Defines the book table in BookTable and, unless it exists already,
  // creates it and stores its text-index parameters and blob block size.
  vdb::TVDBTable* CreateBookTable(const std::string& TableName);

  // See velmorra::CollectFiles.
  void CollectFiles(vdb::TStringList& List, const std::string& Directory, const std::string& Mask);

  // The reply to one search: the HTML fragment of the matching chapters,
  // "KO" when none matches, or the message of any error. Never throws.
  // REQUIRES: the caller holds the browser session's lock.
  std::string SearchBook(const std::string& SearchText) override;

 private:
  // Closes and deletes the book table; errors are dropped (the session is
  // ending and nothing can be reported any more).
  void DropBookTable() noexcept;
};

}  // namespace velmorra
