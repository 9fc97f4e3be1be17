// Table components on in-memory and disk tables.
#include "engine/components/vdb_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/table/data_cursor.h"
#include "framework/data_source.h"
#include "framework/string_list.h"

namespace vdb {
namespace {

// Runs TVDBTable and its definition collections against small tables, nearly all of them in the
// "Memory" database and one in a temporary directory on disk. The BookTable fixture describes a
// table in SetUp, Fill creates and opens it, and Names walks it under the current index and
// filter, so many checks compare that walk before and after a setting changes. Tests without the
// fixture that create tables also close and delete them. UniqueName joins the base, the process id
// and a running counter, so tables of one process or of parallel processes don't collide.
std::string UniqueName(const char* Base) {
  static std::atomic<int> N{0};
  return std::string(Base) + std::to_string(::getpid()) + "_" + std::to_string(N++);
}

// The book table's layout: AutoInc id, a 100-character name, a memo.
class BookTable : public ::testing::Test {
 protected:
  // Only describes the table. Nothing is created until Fill or CreateTable runs, so a test can
  // still change IndexDefs first.
  void SetUp() override {
    T = std::make_unique<TVDBTable>(nullptr);
    T->SetDatabaseName("Memory");
    T->SetTableName(UniqueName("books"));
    T->SetExclusive(true);
    T->FieldDefs().Add("id", ftAutoInc);
    T->FieldDefs().Add("pdfname", ftString, 100);
    T->FieldDefs().Add("text", ftMemo);
    T->IndexDefs().Add("", "id", ixPrimary | ixUnique);
  }
  // The table must be closed before it is deleted. The two conditions let a test end with the
  // table open, closed or never created.
  void TearDown() override {
    if (T->Active()) T->Close();
    if (T->TableExists()) T->DeleteTable();
  }
  // Creates the table only if it doesn't exist, then leaves it open on the last posted row. The id
  // is never set here: AutoInc numbers the rows 1, 2, 3 in the order of Rows, and later checks
  // rely on those ids.
  void Fill(const std::vector<std::pair<std::string, std::string>>& Rows) {
    if (!T->TableExists()) T->CreateTable();
    T->Open();
    for (const auto& R : Rows) {
      T->Append();
      T->FieldByName("pdfname")->SetAsString(R.first);
      T->FieldByName("text")->SetAsString(R.second);
      T->Post();
    }
  }
  // Moves the table's own cursor and leaves it at the end, so a caller that cares about the
  // position must set it again afterwards.
  std::vector<std::string> Names() {
    std::vector<std::string> Out;
    for (T->First(); !T->Eof(); T->Next()) Out.push_back(T->FieldByName("pdfname")->AsString());
    return Out;
  }
  std::unique_ptr<TVDBTable> T;
};

TEST_F(BookTable, CreateFillAndReadBack) {
  EXPECT_TRUE(T->InMemory());
  EXPECT_FALSE(T->TableExists());
  // The memos cover a line break kept as written, an empty value and a long value of 5000
  // characters.
  Fill({{"a.pdf", "first text\r\n"}, {"b.pdf", ""}, {"c.pdf", std::string(5000, 'x')}});
  EXPECT_TRUE(T->TableExists());
  EXPECT_EQ(T->RecordCount(), 3);
  std::vector<int> Ids;
  std::vector<std::string> Texts;
  for (T->First(); !T->Eof(); T->Next()) {
    Ids.push_back(T->FieldByName("id")->AsInteger());
    Texts.push_back(T->FieldByName("text")->AsString());
  }
  EXPECT_EQ(Ids, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Texts[0], "first text\r\n");
  EXPECT_EQ(Texts[1], "");
  EXPECT_EQ(Texts[2], std::string(5000, 'x'));
  T->Next();  // past the last record: the end, not an error
  EXPECT_TRUE(T->Eof());
  // At the end the cursor still stands on the last record, so its fields stay readable.
  EXPECT_EQ(T->FieldByName("id")->AsInteger(), 3);
  EXPECT_EQ(T->IndexDefs().Count(), 1);
  EXPECT_TRUE(T->IndexDefs()[0]->Options() & ixPrimary);
}

TEST_F(BookTable, EditDeleteAndCancel) {
  Fill({{"a.pdf", "one"}, {"b.pdf", "two"}});
  T->First();
  T->Edit();
  T->FieldByName("pdfname")->SetAsString("changed.pdf");
  EXPECT_EQ(T->FieldByName("pdfname")->OldValue().AsString(), "a.pdf");  // as the edit began
  T->FieldByName("text")->SetAsString("new text");
  T->Post();
  EXPECT_EQ(T->FieldByName("text")->AsString(), "new text");
  // A second edit of the same record, to show that Cancel falls back to the last posted values and
  // not to those of the first edit.
  T->Edit();
  EXPECT_EQ(T->FieldByName("pdfname")->OldValue().AsString(), "changed.pdf");  // the next edit's own
  T->FieldByName("text")->SetAsString("dropped");
  T->Cancel();
  EXPECT_EQ(T->FieldByName("text")->AsString(), "new text");
  // The cursor is still on id 1, so Next reaches b.pdf with id 2, and that is the record deleted.
  T->Next();
  T->Delete();
  EXPECT_EQ(Names(), (std::vector<std::string>{"changed.pdf"}));
  T->Append();
  T->FieldByName("pdfname")->SetAsString("c.pdf");
  T->Post();
  EXPECT_EQ(T->FieldByName("id")->AsInteger(), 3);  // AutoInc values are not reused
}

TEST_F(BookTable, FiltersAndTheirSettings) {
  Fill({{"alpha.pdf", "reef and dive"}, {"beta.pdf", "mountains"}, {"alps.pdf", "reef"}});
  // The trailing asterisk matches any ending: alpha.pdf and alps.pdf pass, beta.pdf doesn't.
  T->SetFilter("pdfname = 'al*'");
  EXPECT_EQ(Names().size(), 3u);  // not filtered yet
  T->SetFiltered(true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha.pdf", "alps.pdf"}));
  // Leaves the first record on purpose, so that the return to it caused by the next call can be
  // seen.
  T->Last();
  T->SetFilter("pdfname = 'al*'");  // same text: back to the first record only
  EXPECT_EQ(T->FieldByName("pdfname")->AsString(), "alpha.pdf");
  T->Last();
  // Filtering is already on. Setting it again also goes back to the first record.
  T->SetFiltered(true);
  EXPECT_EQ(T->FieldByName("pdfname")->AsString(), "alpha.pdf");
  // No name equals the three characters "al*", so the filtered set is empty, which shows as Eof
  // and Bof both being true.
  T->SetFilterOptions(foNoPartialCompare);
  EXPECT_TRUE(T->Eof() && T->Bof());  // "al*" is now compared as written
  // Clearing the options brings partial comparison back before the next filter is set.
  T->SetFilterOptions(0);
  T->SetFilter("TEXTSEARCH('reef' IN text)");
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha.pdf", "alps.pdf"}));
  EXPECT_EQ(T->RecordCount(), 2);
  // The handler works together with the filter text, and a record must pass both. alps.pdf passes
  // the text search for "reef" but is refused here, which leaves alpha.pdf.
  T->SetOnFilterRecord([](TDataSet* D, bool& Accept) { Accept = D->FieldByName("pdfname")->AsString() != "alps.pdf"; });
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha.pdf"}));
  // Switches off the filter text and the handler together, so all three rows return.
  T->SetFiltered(false);
  EXPECT_EQ(Names().size(), 3u);
  try {
    // The expression is parsed as soon as it is set, so the error comes even though filtering is
    // off at this point.
    T->SetFilter("pdfname = ");
    ADD_FAILURE();
  } catch (const EVDBEngineError& E) {
    EXPECT_EQ(E.Code, 10051);
  }
}

TEST_F(BookTable, FilterSetBeforeOpeningAppliesAtOpen) {
  Fill({{"a.pdf", "x"}, {"b.pdf", "y"}});
  T->Close();
  // Set while the table is closed, the filter has no cursor to act on. It has to be kept and
  // applied by Open.
  T->SetFilter("pdfname = 'b.pdf'");
  T->SetFiltered(true);
  T->Open();
  EXPECT_EQ(Names(), (std::vector<std::string>{"b.pdf"}));
}

TEST_F(BookTable, BlobStreamNeedsEditOrInsertState) {
  Fill({{"a.pdf", "text"}});
  try {
    // Fill ended with Post, so the table is only browsing, and a stream for writing is refused.
    T->CreateBlobStream(T->FieldByName("text"), bmWrite);
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Table is not in edit or insert mode.");
  }
  auto R = T->CreateBlobStream(T->FieldByName("text"), bmRead);
  // Seeking to the end returns the stream's length: 4 for "text". Reading needs no edit state.
  EXPECT_EQ(R->Seek(0, soEnd), 4);
  R.reset();
  T->Edit();
  {
    // The write stream starts empty, so nothing of "text" remains. "abc" is written, then position
    // 1 is overwritten with "Z", giving "aZc". The inner block ends the stream before the field is
    // read.
    auto W = T->CreateBlobStream(T->FieldByName("text"), bmWrite);
    W->WriteBuffer("abc", 3);
    W->Seek(1, soBeginning);
    W->WriteBuffer("Z", 1);
  }
  EXPECT_EQ(T->FieldByName("text")->AsString(), "aZc");  // the modified value within the edit
  T->Post();
  EXPECT_EQ(T->FieldByName("text")->AsString(), "aZc");
  try {
    // Post ended the edit, so an ordinary field write is refused with the same message as the
    // stream.
    T->FieldByName("pdfname")->SetAsString("x");
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Table is not in edit or insert mode.");
  }
}

TEST_F(BookTable, LocateAndLookup) {
  Fill({{"a.pdf", "x"}, {"b.pdf", "y"}, {"B2.pdf", "z"}});
  EXPECT_TRUE(T->Locate("pdfname", Variant("b.pdf"), 0));
  EXPECT_EQ(T->FieldByName("id")->AsInteger(), 2);
  // With both options "b2" matches the beginning of "B2.pdf" whatever the case. "b.pdf" doesn't
  // match, as its second character differs.
  EXPECT_TRUE(T->Locate("pdfname", Variant("b2"), loCaseInsensitive | loPartialKey));
  EXPECT_EQ(T->FieldByName("id")->AsInteger(), 3);
  // A failed Locate returns false and leaves the cursor where it was, on id 3.
  EXPECT_FALSE(T->Locate("pdfname", Variant("nope"), 0));
  EXPECT_EQ(T->FieldByName("id")->AsInteger(), 3);
  // Lookup returns values of the matching record without moving there: the name comes from id 1
  // while the cursor stays on id 3.
  VariantArray V = T->Lookup("id", {Variant(1)}, "pdfname");
  EXPECT_EQ(V[0].AsString(), "a.pdf");
  EXPECT_EQ(T->FieldByName("id")->AsInteger(), 3);
}

TEST_F(BookTable, PrimaryListedLastStillMakesThePrimaryIndex) {
  // Drops the index definition made by SetUp, so that the primary one can be added after a
  // secondary one.
  T->IndexDefs().Clear();
  T->IndexDefs().Add("byname", "pdfname", 0);
  T->IndexDefs().Add("", "id", ixPrimary | ixUnique);
  T->CreateTable();
  // Clear followed by Update reads the definitions back from the created table. Without it the
  // checks would only see what the test itself had added.
  T->IndexDefs().Clear();
  T->IndexDefs().Update();
  ASSERT_EQ(T->IndexDefs().Count(), 2);
  EXPECT_TRUE(T->IndexDefs()[0]->Options() & ixPrimary);
  EXPECT_EQ(T->IndexDefs()[0]->Fields(), "id");
  EXPECT_EQ(T->IndexDefs()[1]->Name(), "byname");
}

TEST_F(BookTable, RestructureStoresTextIndexParameters) {
  Fill({{"a.pdf", "Reef-dive"}});
  // Restructuring is done on the closed table, which is then opened again to check that the rows
  // survived.
  T->Close();
  T->RestructureFieldDefs().Add(1, "id", ftAutoInc, 0, false);
  T->RestructureFieldDefs().Add(2, "pdfname", ftString, 100, false);
  T->RestructureFieldDefs().Add(3, "text", ftMemo, 0, false);
  T->RestructureIndexDefs().Add("", "id", ixPrimary | ixUnique, 0);
  TStringList Stop{"A", "THE"};
  // The last arguments are the stop words, the separator characters and the characters that belong
  // to words. With "-" as a separator, "Reef-dive" is indexed as two words, so a search for "dive"
  // alone finds it.
  T->RestructureTable(0, 0, 1, 0, false, "", "", 64, -1, "", &Stop, " -", "abcdefghijklmnopqrstuvwxyz", true);
  T->Open();
  EXPECT_EQ(T->RecordCount(), 1);
  EXPECT_EQ(T->FieldByName("text")->AsString(), "Reef-dive");
  T->SetFilter("TEXTSEARCH('dive' IN text)");
  T->SetFiltered(true);
  EXPECT_EQ(T->RecordCount(), 1);  // "-" now separates words
}

// Index fields follow the definitions' numbers, not their positions, when the
// fields are reordered and a new one is added.
TEST_F(BookTable, RestructureWithReorderedFieldsKeepsIndexesOnTheirFields) {
  Fill({{"b.pdf", "coral reef"}, {"a.pdf", "atoll"}});
  T->Close();
  // The numbers 1 to 3 refer to the existing id, pdfname and text fields. 9 matches none of them,
  // so "extra" becomes a new field. The order of the calls gives the new layout: text, id, extra,
  // pdfname.
  T->RestructureFieldDefs().Add(3, "text", ftMemo, 0, false);
  T->RestructureFieldDefs().Add(1, "id", ftAutoInc, 0, false);
  T->RestructureFieldDefs().Add(9, "extra", ftInteger, 0, false);
  T->RestructureFieldDefs().Add(2, "pdfname", ftString, 100, false);
  T->RestructureIndexDefs().Add("", "id", ixPrimary | ixUnique, 0);
  T->RestructureIndexDefs().Add("byname", "pdfname", 0, 0);
  T->RestructureTable(0, 0, 1, 0, false, "", "", 512, -1, "text", nullptr, "", "", true);
  T->Open();
  ASSERT_EQ(T->IndexDefs().Count(), 2);
  EXPECT_EQ(T->IndexDefs()[0]->Fields(), "id");
  EXPECT_EQ(T->IndexDefs()[1]->Fields(), "pdfname");
  T->SetIndexName("byname");
  // b.pdf was inserted first, so this order can only come from an index that really holds pdfname.
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.pdf", "b.pdf"}));
  T->SetFilter("TEXTSEARCH('reef' IN text)");
  T->SetFiltered(true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"b.pdf"}));
  // Rows that existed before the restructure have no value in the added field.
  EXPECT_TRUE(T->FieldByName("extra")->IsNull());
}

TEST(Tables, RestructureDefinitionChecks) {
  TRestructureFieldDefs F;
  F.Add(1, "id", ftInteger, 0, false);
  // Each case is added as field 2 next to "id". "ID" clashes because names are compared without
  // regard to case, a string needs a size from 1 up to a limit below 251, and an integer takes no
  // size.
  const struct {
    const char* Name;
    TFieldType Type;
    uint16_t Size;
    const char* Message;
  } Cases[] = {
      {"", ftInteger, 0, "Field name missing"},  {"ID", ftInteger, 0, "Duplicate field name 'ID'"},
      {"s", ftString, 0, "Invalid field size"},  {"s", ftString, 251, "Invalid field size"},
      {"n", ftInteger, 4, "Invalid field size"}, {"b", ftBCD, 33, "Invalid field size"},
  };
  for (const auto& C : Cases) {
    try {
      F.Add(2, C.Name, C.Type, C.Size, false);
      ADD_FAILURE() << C.Name;
    } catch (const EDatabaseError& E) {
      EXPECT_STREQ(E.what(), C.Message) << C.Name;
    }
  }
  // 32 is accepted where 33 was refused. The count of 2 also shows that the six refused additions
  // left nothing behind.
  F.Add(2, "b", ftBCD, 32, false);
  EXPECT_EQ(F.Count(), 2);
  EXPECT_EQ(F.IndexOf("B"), 1);
  EXPECT_THROW(F.Find("zz"), EDatabaseError);
  delete F.Items(0);  // an item leaves its collection when freed
  EXPECT_EQ(F.Count(), 1);

  TRestructureIndexDefs I;
  I.Add("", "id", ixPrimary);
  try {
    // The unnamed primary index already occupies the empty name, so a second index without a name
    // is a duplicate.
    I.Add("", "b", 0);
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Duplicate index name ''");
  }
  TRestructureIndexDefs Copy;
  Copy.Assign(I);
  EXPECT_EQ(Copy.Count(), 1);
}

TEST(Tables, TableNameWithAPathSetsTheDatabase) {
  TVDBTable T(nullptr);
  T.SetTableName("/data/books/chapters");
  // Forward slashes become backslashes, and the path keeps its closing one. Only the last part is
  // the table's name.
  EXPECT_EQ(T.DatabaseName(), "\\data\\books\\");
  EXPECT_EQ(T.TableName(), "chapters");
  TVDBTable M(nullptr);
  M.SetDatabaseName("memory");
  EXPECT_TRUE(M.InMemory());
  // An in-memory database isn't replaced by a path in the table name: "x/" is dropped and only "y"
  // is kept. The word "memory" is recognised in any case.
  M.SetTableName("x/y");
  EXPECT_EQ(M.DatabaseName(), "memory");
  EXPECT_EQ(M.TableName(), "y");
  try {
    TVDBTable N(nullptr);
    N.SetDatabaseName("Memory");
    N.Open();
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Missing table name.");
  }
}

TEST(Tables, DiskTableThroughATemporaryDatabase) {
  std::string Dir = ::testing::TempDir() + UniqueName("vdbdisk");
  ASSERT_EQ(::mkdir(Dir.c_str(), 0755), 0);
  {
    // T lives in an inner block so that it is gone before the directory is removed, because rmdir
    // only removes an empty directory.
    TVDBTable T(nullptr);
    T.SetTableName(Dir + "/items");
    // The last argument makes the field required, which the refused Post further down depends on.
    T.FieldDefs().Add("n", ftInteger, 0, true);
    T.FieldDefs().Add("when", ftDate);
    T.IndexDefs().Add("", "n", ixPrimary);
    T.CreateTable();
    T.Open();
    // Record 2 goes in before record 1, so insertion order and index order differ. The two dates
    // are given once as text and once as a date value.
    T.AppendRecord({Variant(2), Variant("2009-03-07")});
    T.AppendRecord({Variant(1), Variant::FromDateTime(EncodeDate(2000, 1, 1))});
    std::vector<int> Order;
    for (T.First(); !T.Eof(); T.Next()) Order.push_back(T.FieldByName("n")->AsInteger());
    EXPECT_EQ(Order, (std::vector<int>{1, 2}));  // primary-index order
    T.Last();
    EXPECT_EQ(T.FieldByName("when")->AsString(), "2009-03-07");
    T.Append();
    try {
      // No field was set, so the required n is null and Post must refuse the record. Cancel then
      // drops it before the table is closed.
      T.Post();
      ADD_FAILURE();
    } catch (const EDatabaseError& E) {
      EXPECT_STREQ(E.what(), "Field 'n' must have a value");
    }
    T.Cancel();
    T.Close();
    T.DeleteTable();
    EXPECT_FALSE(T.TableExists());
  }
  ::rmdir(Dir.c_str());
}

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

TEST_F(BookTable, IndexSelectionOrdersTheWalk) {
  // Added before Fill, because the table is created there from the definitions present at that
  // time.
  T->IndexDefs().Add("byname", "pdfname", ixCaseInsensitive);
  Fill({{"c.pdf", "3"}, {"A.pdf", "1"}, {"b.pdf", "2"}});
  EXPECT_EQ(Names(), (std::vector<std::string>{"c.pdf", "A.pdf", "b.pdf"}));
  T->SetIndexName("byname");
  // An index is chosen either by name or by fields: setting one empties the other, and the reverse
  // is checked below.
  EXPECT_EQ(T->IndexFieldNames(), "");
  EXPECT_TRUE(T->FieldByName("pdfname")->IsIndexField());
  EXPECT_EQ(Names(), (std::vector<std::string>{"A.pdf", "b.pdf", "c.pdf"}));
  T->First();
  T->Next();
  // The record number counts along the selected index. b.pdf is second by name although it was
  // inserted third.
  EXPECT_EQ(T->RecNo(), 2);
  TBookmark B = T->GetBookmark();
  T->Last();
  T->GotoBookmark(B);
  EXPECT_EQ(T->FieldByName("pdfname")->AsString(), "b.pdf");
  T->SetIndexFieldNames("id");
  EXPECT_EQ(T->IndexName(), "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"c.pdf", "A.pdf", "b.pdf"}));
  // No index covers the memo, so it can't be used to order the table.
  EXPECT_THROW(T->SetIndexFieldNames("text"), EDatabaseError);
}

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

// Gives the test access to FieldDefsFromCursor. The table must be open, since the handle is
// dereferenced.
class TProbeTable : public TVDBTable {
 public:
  using TVDBTable::TVDBTable;
  void DefsFromCursor() { FieldDefsFromCursor(*Handle()); }
};

TEST(Tables, EngineFieldsOfOneNameGetNumberedDefinitions) {
  TProbeTable T(nullptr);
  T.SetDatabaseName("Memory");
  T.SetTableName(UniqueName("twins"));
  T.FieldDefs().Add("id", ftInteger);
  T.FieldDefs().Add("other", ftString, 10);
  T.FieldDefs().Add("more", ftString, 10);
  T.CreateTable();
  T.Open();
  // Descriptors of a query result may repeat a name; make the cursor's copies do so.
  std::vector<TFieldDescriptor> Twins = T.Handle()->Fields().List();
  Twins[1].FieldName = "id";
  Twins[2].FieldName = "id";
  // Changes the names in the open cursor only. The definitions are then built again from three
  // descriptors that are all called "id".
  T.Handle()->SetFieldDescriptors(Twins);
  T.DefsFromCursor();
  ASSERT_EQ(T.FieldDefs().Count(), 3);
  EXPECT_EQ(T.FieldDefs()[1]->Name(), "id_1");
  EXPECT_EQ(T.FieldDefs()[2]->Name(), "id_2");
  // The number still points to the third engine field, so fields that share a name can be told
  // apart.
  EXPECT_EQ(T.FieldDefs()[2]->FieldNo(), 3);
  T.Close();
  T.DeleteTable();
}

TEST(Tables, DetailShowsTheRecordsOfTheMastersCurrentRecord) {
  TVDBTable Master(nullptr), Detail(nullptr);
  for (TVDBTable* T : {&Master, &Detail}) {
    T->SetDatabaseName("Memory");
    T->SetTableName(UniqueName("md"));
    T->SetExclusive(true);
  }
  Master.FieldDefs().Add("id", ftInteger);
  Master.IndexDefs().Add("", "id", ixPrimary);
  Detail.FieldDefs().Add("line", ftAutoInc);
  Detail.FieldDefs().Add("mid", ftInteger);
  Detail.IndexDefs().Add("", "line", ixPrimary);
  Detail.IndexDefs().Add("bymaster", "mid", 0);
  Master.CreateTable();
  Detail.CreateTable();
  Master.Open();
  Detail.Open();
  for (int Id : {1, 2}) Master.AppendRecord({Variant(Id)});
  // The empty first value leaves "line" to AutoInc. One row belongs to master 1 and three belong
  // to master 2, the counts expected below.
  for (int Mid : {2, 1, 2, 2}) Detail.AppendRecord({Variant(), Variant(Mid)});
  TDataSource Source(nullptr);
  Source.SetDataSet(&Master);
  // The master's "id" is matched against the fields of the detail's current index, so the index on
  // "mid" has to be selected.
  Detail.SetIndexName("bymaster");
  Detail.SetMasterFields("id");
  Detail.SetMasterSource(&Source);
  Master.First();
  // Moving the master is enough: the detail narrows to the matching rows without a call of its
  // own.
  EXPECT_EQ(Detail.RecordCount(), 1);
  Master.Next();
  EXPECT_EQ(Detail.RecordCount(), 3);
  for (Detail.First(); !Detail.Eof(); Detail.Next()) EXPECT_EQ(Detail.FieldByName("mid")->AsInteger(), 2);
  TDataSource Back(nullptr);
  Back.SetDataSet(&Detail);
  try {
    // Detail already follows Master, so making Master follow Detail would close a circle, and the
    // link is refused.
    Master.SetMasterSource(&Back);
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Circular data links are not allowed.");
  }
  // Without a master the restriction is gone and all four rows are visible again.
  Detail.SetMasterSource(nullptr);
  EXPECT_EQ(Detail.RecordCount(), 4);
  Detail.Close();
  Master.Close();
  Detail.DeleteTable();
  Master.DeleteTable();
}

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

TEST_F(BookTable, KeysAndRangesOverTheCurrentIndex) {
  T->IndexDefs().Add("byname", "pdfname", ixCaseInsensitive);
  Fill({{"delta.pdf", ""}, {"alpha.pdf", ""}, {"charlie.pdf", ""}, {"bravo.pdf", ""}});
  T->SetIndexName("byname");
  // The index ignores case, so the upper-case key finds "charlie.pdf".
  EXPECT_TRUE(T->FindKey({Variant("CHARLIE.PDF")}));
  EXPECT_EQ(T->FieldByName("pdfname")->AsString(), "charlie.pdf");
  EXPECT_FALSE(T->FindKey({Variant("echo.pdf")}));
  // No name equals "b", so the cursor goes to the first one that sorts after it, bravo.pdf.
  T->FindNearest({Variant("b")});
  EXPECT_EQ(T->FieldByName("pdfname")->AsString(), "bravo.pdf");
  // Only index fields may be written while a key is edited; cancelling restores the key.
  T->SetKey();
  EXPECT_EQ(T->State(), dsSetKey);
  try {
    T->FieldByName("id")->SetAsInteger(1);
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Field id is not in the current index.");
  }
  T->FieldByName("pdfname")->SetAsString("alpha.pdf");
  // The refused write to id didn't end the key edit. The search uses the name written to the key
  // and finds alpha.pdf, which was inserted second.
  EXPECT_TRUE(T->GotoKey());
  EXPECT_EQ(T->FieldByName("id")->AsInteger(), 2);
  EXPECT_TRUE(T->Locate("pdfname", Variant("DELTA.pdf"), loCaseInsensitive));  // through the index
  EXPECT_EQ(T->FieldByName("id")->AsInteger(), 1);
  EXPECT_FALSE(T->Locate("pdfname", Variant("zulu.pdf"), loCaseInsensitive));
  EXPECT_EQ(T->FieldByName("id")->AsInteger(), 1);             // not found: position kept
  EXPECT_TRUE(T->Locate("pdfname", Variant("bravo.pdf"), 0));  // case matters: the filter answers
  EXPECT_EQ(T->FieldByName("id")->AsInteger(), 4);
  // Both bounds are compared as whole keys. alpha.pdf sorts before "b", and delta.pdf sorts after
  // "d" because it is longer, so only bravo.pdf and charlie.pdf remain.
  T->SetRange({Variant("b")}, {Variant("d")});
  EXPECT_EQ(Names(), (std::vector<std::string>{"bravo.pdf", "charlie.pdf"}));
  EXPECT_EQ(T->RecordCount(), 2);
  T->CancelRange();
  EXPECT_EQ(T->RecordCount(), 4);
  // Reopened, the first key edit makes the key buffers again.
  T->Close();
  T->Open();
  T->SetIndexName("byname");
  T->SetKey();
  // Cancelling straight away leaves no key behind, and the FindKey that follows must still work
  // with its own value.
  T->Cancel();
  EXPECT_TRUE(T->FindKey({Variant("bravo.pdf")}));
  EXPECT_EQ(T->FieldByName("id")->AsInteger(), 4);
}

}  // namespace
}  // namespace vdb
