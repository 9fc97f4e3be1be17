/*
 * Pins down how engine errors are worded, thrown and classified: message texts, the names an
 * exception carries, and the codes given to errno values. Most tests raise an error and examine
 * what they catch, comparing whole messages. Text from a thrown exception starts with "VDB Engine
 * Error #" and the code, while EngineMessageText yields the bare sentence.
 */
#include "engine/base/engine_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace vdb {
namespace {

// A call that returns without throwing yields "not raised", so a missing throw shows up as a text
// mismatch in the caller. The text is copied into the result before the exception object is
// destroyed.
std::string MessageOf(int code, const TEngineErrorNames& names) {
  try {
    RaiseEngineError(code, names);
  } catch (const EVDBEngineError& e) {
    return e.what();
  }
  return "not raised";
}

TEST(EngineErrorTest, MessagesFillPlaceholdersFromTheirItems) {
  // Every name is set for every case, so 11290 and 1234 also show that names without a placeholder
  // stay out of the text.
  TEngineErrorNames n{.Server = "srv",
                      .User = "usr",
                      .Database = "db",
                      .Table = "books",
                      .Field = "pdfname",
                      .Index = "ByName",
                      .Info = "bad token"};
  struct Case {
    int code;
    const char* message;
  } cases[] = {
      {8706, "VDB Engine Error # 8706 End of table 'books' unexpectedly encountered"},
      {9729,
       "VDB Engine Error # 9729 Duplicate key found in the index 'ByName' of the table "
       "'books'"},
      {10023,
       "VDB Engine Error # 10023 Invalid field number 'pdfname' specified in the index "
       "'ByName' for the table 'books'"},
      {10051, "VDB Engine Error # 10051 Filter error for the table 'books' - bad token"},
      {11279,
       "VDB Engine Error # 11279 An unknown error ('bad token') occurred with the "
       "connection to the database server at 'srv', please check the server log"},
      {11297,
       "VDB Engine Error # 11297 The database user 'usr' does not exist for the database "
       "'db' on the database server at 'srv'"},
      {11949, "VDB Engine Error # 11949 SQL error - bad token"},
      {11290, "VDB Engine Error # 11290 The user name is either invalid or blank"},
      {1234, "VDB Engine Error # 1234 An unknown error occurred"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageOf(c.code, n), c.message) << c.code;
}

TEST(EngineErrorTest, OsErrorTakesTheFirstPlaceholderOf11047) {
  TEngineErrorContext context;
  context.Code = 11047;
  // The number 5 fills the first gap of the text and the table name the second.
  context.OSError = 5;
  context.Names.Table = "t";
  EXPECT_EQ(EngineMessageText(context), "An unknown operating system error 5 occurred with the table 't'");
}

TEST(EngineErrorTest, TextIsCutTo254Characters) {
  // At 300 characters the name alone exceeds the limit, so the size is 254 whatever fixed words
  // surround it.
  std::string long_name(300, 'x');
  TEngineErrorContext context;
  context.Code = 11949;
  context.Names.Info = long_name;
  EXPECT_EQ(EngineMessageText(context).size(), 254u);
}

TEST(EngineErrorTest, ExceptionCarriesCodeAndNames) {
  try {
    // The code goes in negative and is expected back as 11010, without its sign.
    RaiseEngineError(-11010, {.Database = "C:\\data\\", .Table = "books"});
    FAIL();
  } catch (const EDatabaseError& e) {
    auto* engine = dynamic_cast<const EVDBEngineError*>(&e);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->Code, 11010);
    EXPECT_EQ(engine->Table, "books");
    EXPECT_EQ(engine->Database, "C:\\data\\");
    EXPECT_EQ(EngineErrorCode(e), 11010);
  }
  // The last code is read after the handler has ended, so it must outlive the exception.
  EXPECT_EQ(LastEngineErrorCode(), 11010);
  // Exceptions from outside the engine count as 11047, whether passed by reference or as an
  // exception_ptr.
  EXPECT_EQ(EngineErrorCode(std::runtime_error("other")), 11047);
  EXPECT_EQ(EngineErrorCode(std::make_exception_ptr(std::bad_alloc())), 11047);
}

TEST(EngineErrorTest, RaiseFromResult) {
  EXPECT_NO_THROW(RaiseFromResult(0, "t", "d"));
  try {
    RaiseFromResult(10051, "t", "d", "why");
    FAIL();
  } catch (const EVDBEngineError& e) {
    EXPECT_EQ(e.Info, "why");
    EXPECT_EQ(e.Database, "d");
  }
  try {
    // Here the fourth argument lands in Field and Info stays empty, unlike RaiseFromResult above.
    RaiseBlobFromResult(-10029, "t", "d", "text");
    FAIL();
  } catch (const EVDBEngineError& e) {
    EXPECT_EQ(e.Code, 10029);
    EXPECT_EQ(e.Field, "text");
    EXPECT_EQ(e.Info, "");
  }
}

TEST(EngineErrorTest, ConcurrentRaisesKeepTheirOwnNames) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the counts are read after the joins, so no lock
  // is needed.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      std::string table = "table" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        try {
          RaiseEngineError(8709, {.Table = table});
        } catch (const EVDBEngineError& e) {
          if (e.Table != table || std::string(e.what()).find(table) == std::string::npos) ++wrong[size_t(t)];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

TEST(EngineErrorTest, SystemErrorsMapToFileCodes) {
  // Several errno values may share a code, as ENOENT and ENOTDIR do; EIO and EEXIST get the
  // general 11047.
  struct Case {
    int error;
    int code;
  } cases[] = {{ENOENT, 11010},      {ENOTDIR, 11010}, {EMFILE, 11012}, {EACCES, 11013},
               {EWOULDBLOCK, 11013}, {EBADF, 11014},   {ENOMEM, 11016}, {ENODEV, 11023},
               {EXDEV, 11025},       {EIO, 11047},     {EEXIST, 11047}};
  for (const Case& c : cases) EXPECT_EQ(EngineCodeOfSystemError(c.error), c.code) << c.error;
}

}  // namespace
}  // namespace vdb
