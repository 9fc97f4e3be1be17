// The dataset framework driven through a small in-memory dataset.
#include "framework/data_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "framework/date_time.h"

namespace vdb {
namespace {

// Records in a vector; each field's place is a null byte and the native value.
// Buffer: [fields][calc area][id int32][flag byte].
class TListDataSet : public TDataSet {
 public:
  // Definitions are turned into FieldDefs at each open, and their order fixes both the field
  // numbers and the record layout. Size and Required are handed on unchanged.
  struct Def {
    std::string Name;
    TFieldType Type;
    int Size;
    bool Required;
  };
  explicit TListDataSet(std::vector<Def> Defs) : TDataSet(nullptr), FDefs(std::move(Defs)) {}
  ~TListDataSet() override { Close(); }

  // Each row pairs an id with its stored field bytes; calculated values are not kept here. The id
  // serves as the bookmark, so a bookmark still finds its row after deletions have shifted the
  // indexes.
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> Rows;
  std::vector<std::string> Blobs;
  std::vector<std::string> Calls;

 protected:
  // The size depends on FRecSize and CalcFieldsSize, so both must be settled before a buffer is
  // allocated. The trailing () zeroes the buffer, which makes every field null.
  TRecordBuffer AllocRecordBuffer() override { return new uint8_t[BufSize()](); }
  void FreeRecordBuffer(TRecordBuffer& B) override {
    delete[] B;
    B = nullptr;
  }
  void GetBookmarkData(TRecordBuffer B, TBookmark& D) override {
    D.assign(B + FRecSize + CalcFieldsSize(), B + FRecSize + CalcFieldsSize() + 4);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer B) override {
    return static_cast<TBookmarkFlag>(B[FRecSize + CalcFieldsSize() + 4]);
  }
  void SetBookmarkFlag(TRecordBuffer B, TBookmarkFlag V) override { B[FRecSize + CalcFieldsSize() + 4] = V; }
  // FPos runs from -1 (before the first row) to N (after the last). The loop passes over rows the
  // filter refuses: with id 2 refused, gmNext from index 0 steps to 1, is turned down, and returns
  // index 2.
  TGetResult GetRecord(TRecordBuffer B, TGetMode Mode, bool) override {
    int N = static_cast<int>(Rows.size());
    for (;;) {
      if (Mode == gmNext) ++FPos;
      if (Mode == gmPrior) --FPos;
      if (FPos < 0) {
        // Pinning the position at the end reached keeps repeated failed moves from drifting
        // further out, so the next move the other way lands on a real row.
        FPos = -1;
        return grBOF;
      }
      if (FPos >= N) {
        FPos = N;
        return grEOF;
      }
      std::memcpy(B, Rows[FPos].second.data(), FRecSize);
      std::memcpy(B + FRecSize + CalcFieldsSize(), &Rows[FPos].first, 4);
      B[FRecSize + CalcFieldsSize() + 4] = bfCurrent;
      // The test comes after the copy because the filter handler reads the candidate record from
      // B.
      if (!Filtered() || !OnFilterRecord() || Accept(B)) break;
      // gmCurrent does not move, so looping again would test the same refused row forever.
      if (Mode == gmCurrent) return grError;
    }
    // Runs only after the stored fields are in B, because OnCalcFields derives its values from
    // them, and only for accepted rows.
    GetCalcFields(B);
    return grOK;
  }
  int GetRecordSize() override { return FRecSize; }
  void InternalAddRecord(TRecordBuffer B, bool) override { AddRow(B); }
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    Calls.push_back("close");
  }
  // FPos must stand on a row. It is left unchanged, so it now points at the row that followed:
  // deleting index 1 of ids 1, 2, 3 leaves it on id 3.
  void InternalDelete() override { Rows.erase(Rows.begin() + FPos); }
  // Stands before the first row, not on it; the gmNext that follows steps to index 0. InternalLast
  // mirrors this for gmPrior.
  void InternalFirst() override { FPos = -1; }
  void InternalLast() override { FPos = static_cast<int>(Rows.size()); }
  // Searches by id, not by index. An id that no longer exists leaves the position as it was.
  void InternalGotoBookmark(const TBookmark& Bm) override {
    int32_t Id;
    std::memcpy(&Id, Bm.data(), 4);
    for (size_t I = 0; I < Rows.size(); ++I)
      if (Rows[I].first == Id) FPos = static_cast<int>(I);
  }
  void InternalSetToRecord(TRecordBuffer B) override {
    TBookmark Bm;
    GetBookmarkData(B, Bm);
    InternalGotoBookmark(Bm);
  }
  void InternalInitFieldDefs() override {
    // Definitions from an earlier open would otherwise stay and each field would appear twice.
    FieldDefs().Clear();
    for (const Def& D : FDefs) FieldDefs().Add(D.Name, D.Type, D.Size, D.Required);
  }
  void InternalInitRecord(TRecordBuffer B) override { std::memset(B, 0, FRecSize); }
  // Fields are built from the definitions and then bound before the layout is computed. Persistent
  // fields take the place of built ones, so CreateFields is skipped for them.
  void InternalOpen() override {
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    FRecSize = 0;
    FOffsets.clear();
    for (int I = 0; I < FieldDefs().Count(); ++I) {
      // FRecSize doubles as the running offset: the first field starts at 0, the second at 1 plus
      // the data size of the first, the one being the null byte. After the loop it is the size of
      // all stored fields.
      FOffsets.push_back(FRecSize);
      FRecSize += 1 + FieldDataSize(FieldDefs()[I]->DataType(), FieldDefs()[I]->Size());
    }
    FPos = -1;
    Calls.push_back("open");
  }
  void InternalPost() override {
    // Comes first so that an exception raised here leaves Rows untouched.
    TDataSet::InternalPost();
    // An edit overwrites the row at FPos, so the cursor must stand on the active record by now. An
    // insert adds a new row at the end, whichever way it was started.
    if (State() == dsEdit)
      std::memcpy(Rows[FPos].second.data(), ActiveBuffer(), FRecSize);
    else
      AddRow(ActiveBuffer());
  }
  bool IsCursorOpen() override { return FRecSize > 0; }
  int GetRecordCount() override { return static_cast<int>(Rows.size()); }
  int GetRecNo() override { return FPos + 1; }

 public:
  // Out may be null when the caller only wants to know whether the field has a value. Calculated
  // fields lie behind the stored ones at their own offset; stored fields are found through their
  // one-based field number.
  bool GetFieldData(TField* F, void* Out) override {
    TRecordBuffer B = GetActiveRecBuf();
    if (!B) return false;
    uint8_t* Place = F->Calculated() ? B + FRecSize + F->Offset() : B + FOffsets[F->FieldNo() - 1];
    if (Out) std::memcpy(Out, Place + 1, F->DataSize());
    return Place[0] != 0;
  }
  void SetFieldData(TField* F, const void* In) override {
    TRecordBuffer B = GetActiveRecBuf();
    // Checked before B is used, since B is null for an empty dataset in browse state. dsCalcFields
    // is allowed because OnCalcFields handlers assign calculated fields through this method.
    if (State() != dsEdit && State() != dsInsert && State() != dsCalcFields) DatabaseError("Not editing");
    uint8_t* Place = F->Calculated() ? B + FRecSize + F->Offset() : B + FOffsets[F->FieldNo() - 1];
    Place[0] = In ? 1 : 0;
    // Clearing first leaves no bytes of the old value behind a null.
    std::memset(Place + 1, 0, F->DataSize());
    if (In) std::memcpy(Place + 1, In, F->DataSize());
    // Skipped during a calculation, so that merely computing a record does not mark it modified.
    if (State() != dsCalcFields) FieldChanged(F);
  }
  std::unique_ptr<TStream> CreateBlobStream(TField* F, TBlobStreamMode Mode) override;

 private:
  friend class TListBlob;
  // The last 8 bytes hold the four-byte id and the flag byte; three are spare.
  int BufSize() { return FRecSize + CalcFieldsSize() + 8; }
  void AddRow(TRecordBuffer B) {
    Rows.push_back({++FNextId, std::vector<uint8_t>(B, B + FRecSize)});
    FPos = static_cast<int>(Rows.size()) - 1;
  }
  // Points the filter buffer at B and enters dsFilter so that the handler's field reads see the
  // candidate, not the active record. Both are put back afterwards. Ok starts true, so a handler
  // that leaves it alone accepts the record.
  bool Accept(TRecordBuffer B) {
    TRecordBuffer Saved = FilterBuffer();
    SetFilterBuffer(B);
    TDataSetState S = SetTempState(dsFilter);
    bool Ok = true;
    OnFilterRecord()(this, Ok);
    RestoreState(S);
    SetFilterBuffer(Saved);
    return Ok;
  }
  std::vector<Def> FDefs;
  std::vector<int> FOffsets;
  int FRecSize = 0;
  int FPos = -1;
  // The last id handed out. It only grows, so a deleted row's id is not given to another row.
  int32_t FNextId = 0;
};

// A blob is an index into Blobs (+1; 0 is null); writes land on destruction.
class TListBlob : public TMemoryStream {
 public:
  // Only bmRead loads the existing text. A writing stream starts empty, so what is written
  // replaces the whole value.
  TListBlob(TListDataSet* DS, TField* F, TBlobStreamMode Mode) : FDS(DS), FField(F), FMode(Mode) {
    uint8_t Native[8] = {0};
    int32_t Ref = 0;
    bool NotNull = F->GetData(Native);
    std::memcpy(&Ref, Native, 4);
    if (NotNull && Ref > 0 && Mode == bmRead) {
      const std::string& S = DS->Blobs[Ref - 1];
      WriteBuffer(S.data(), static_cast<int64_t>(S.size()));
      // Writing left the position at the end, where a reader would find nothing.
      SetPosition(0);
    }
  }
  // The reference reaches the field only here, so a writing stream must be destroyed before the
  // record is posted. Text is added as a new entry and the old one stays, so after a cancelled
  // edit the row's old reference still leads to its old text.
  ~TListBlob() override {
    if (FMode == bmRead) return;
    FDS->Blobs.push_back(DataString());
    // Taken after the push, which makes it one-based: the first text gets 1 and is read back from
    // Blobs[0].
    int32_t Ref = static_cast<int32_t>(FDS->Blobs.size());
    uint8_t Native[8] = {0};
    std::memcpy(Native, &Ref, 4);
    FField->SetData(DataString().empty() ? nullptr : Native);
  }

 private:
  TListDataSet* FDS;
  TField* FField;
  TBlobStreamMode FMode;
};

std::unique_ptr<TStream> TListDataSet::CreateBlobStream(TField* F, TBlobStreamMode Mode) {
  return std::make_unique<TListBlob>(this, F, Mode);
}

// Gives an open dataset with ids 1 to 3, names book1 to book3 and null memos, standing on the
// first record. The tests below rely on these values.
std::unique_ptr<TListDataSet> MakeBooks() {
  auto DS = std::make_unique<TListDataSet>(std::vector<TListDataSet::Def>{
      {"id", ftInteger, 0, true}, {"name", ftString, 10, false}, {"text", ftMemo, 0, false}});
  DS->Open();
  for (int I = 1; I <= 3; ++I) {
    DS->Append();
    DS->FieldByName("id")->SetAsInteger(I);
    DS->FieldByName("name")->SetAsString("book" + std::to_string(I));
    DS->Post();
  }
  DS->First();
  return DS;
}

// Moves the cursor and leaves it on the last record. Eof turns true only when a Next fails, so the
// last id is still collected, and an empty dataset gives an empty list.
std::vector<int> Walk(TDataSet& DS) {
  std::vector<int> Ids;
  for (DS.First(); !DS.Eof(); DS.Next()) Ids.push_back(DS.FieldByName("id")->AsInteger());
  return Ids;
}

TEST(DataSet, WalksForwardAndBackAndStopsAtTheEnds) {
  auto DS = MakeBooks();
  EXPECT_EQ(Walk(*DS), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(DS->Eof());
  EXPECT_EQ(DS->FieldByName("id")->AsInteger(), 3);  // the last record stays current
  // The failed Next left the cursor at index 3, past the end. Stepping back from there would read
  // id 3 again; the framework first returns to the active record at index 2, so Prior reaches id
  // 2.
  DS->Prior();
  EXPECT_EQ(DS->FieldByName("id")->AsInteger(), 2);  // no repeat of the last record
  DS->Last();
  EXPECT_TRUE(DS->Eof());
  std::vector<int> Back;
  for (; !DS->Bof(); DS->Prior()) Back.push_back(DS->FieldByName("id")->AsInteger());
  EXPECT_EQ(Back, (std::vector<int>{3, 2, 1}));
  // The backward walk ended on the first of three records, so only two of the five steps can be
  // made.
  EXPECT_EQ(DS->MoveBy(5), 2);
  EXPECT_EQ(DS->MoveBy(-5), -2);
}

TEST(DataSet, EmptyDataSetIsBothBofAndEof) {
  TListDataSet DS({{"id", ftInteger, 0, false}});
  DS.Open();
  EXPECT_TRUE(DS.Bof());
  EXPECT_TRUE(DS.Eof());
  EXPECT_TRUE(DS.IsEmpty());
  // With no active record there is no buffer to read, and the field reports null instead of
  // raising.
  EXPECT_TRUE(DS.FieldByName("id")->IsNull());
  EXPECT_THROW(DS.Delete(), EDatabaseError);
  DS.Next();
  EXPECT_TRUE(DS.Eof());
}

TEST(DataSet, EditPostCancelAndDelete) {
  auto DS = MakeBooks();
  DS->Next();
  DS->Edit();
  EXPECT_EQ(DS->State(), dsEdit);
  DS->FieldByName("name")->SetAsString("changed");
  EXPECT_TRUE(DS->Modified());
  // Edits live in the active buffer until InternalPost copies them to the row, so the old name can
  // still be read back.
  DS->Cancel();
  EXPECT_EQ(DS->FieldByName("name")->AsString(), "book2");
  DS->Edit();
  DS->FieldByName("name")->SetAsString("changed");
  DS->Post();
  EXPECT_EQ(DS->State(), dsBrowse);
  EXPECT_EQ(DS->FieldByName("name")->AsString(), "changed");
  DS->Delete();
  EXPECT_EQ(DS->FieldByName("id")->AsInteger(), 3);
  EXPECT_EQ(Walk(*DS), (std::vector<int>{1, 3}));
}

TEST(DataSet, CancelledAppendReturnsToTheRecordShownBefore) {
  auto DS = MakeBooks();
  // Starts from the middle record, so that returning to it after Cancel differs from landing on
  // the first or last one.
  DS->Next();
  DS->Append();
  EXPECT_EQ(DS->State(), dsInsert);
  EXPECT_TRUE(DS->FieldByName("id")->IsNull());
  DS->FieldByName("id")->SetAsInteger(9);
  DS->Cancel();
  EXPECT_EQ(DS->FieldByName("id")->AsInteger(), 2);
  EXPECT_EQ(DS->RecordCount(), 3);
}

TEST(DataSet, RequiredFieldsAndMovingWhileEditingPosts) {
  auto DS = MakeBooks();
  DS->Append();
  DS->FieldByName("name")->SetAsString("no id");
  EXPECT_THROW(DS->Post(), EDatabaseError);
  // A refused Post keeps the insert state, so the missing id can be supplied and the same record
  // posted.
  EXPECT_EQ(DS->State(), dsInsert);
  DS->FieldByName("id")->SetAsInteger(4);
  DS->First();  // leaving insert state posts the modified record
  EXPECT_EQ(Walk(*DS), (std::vector<int>{1, 2, 3, 4}));
}

TEST(DataSet, EventsFireAroundOperations) {
  auto DS = MakeBooks();
  std::vector<std::string> Seen;
  DS->BeforePost = [&](TDataSet*) { Seen.push_back("before post"); };
  DS->AfterPost = [&](TDataSet*) { Seen.push_back("after post"); };
  DS->OnNewRecord = [&](TDataSet* D) {
    Seen.push_back("new record");
    D->FieldByName("id")->SetAsInteger(7);
  };
  DS->AfterScroll = [&](TDataSet*) { Seen.push_back("scroll"); };
  DS->Append();
  EXPECT_FALSE(DS->Modified());  // values set in OnNewRecord do not count
  // An explicit Post stores the record even though Modified is false; the count of 4 below
  // includes it.
  DS->Post();
  EXPECT_EQ(Seen, (std::vector<std::string>{"new record", "scroll", "before post", "after post"}));
  // An exception from a Before event stops the operation before any row is touched and reaches the
  // caller.
  DS->BeforeDelete = [](TDataSet*) { throw EAbort(); };
  EXPECT_THROW(DS->Delete(), EAbort);
  EXPECT_EQ(DS->RecordCount(), 4);
}

TEST(DataSet, FilterCallbackReadsTheTestedRecord) {
  auto DS = MakeBooks();
  DS->SetOnFilterRecord([](TDataSet* D, bool& Accept) {
    EXPECT_EQ(D->State(), dsFilter);
    Accept = D->FieldByName("id")->AsInteger() != 2;
  });
  // Only sets a flag here; the filter takes effect as records are read, which Walk does from the
  // first one.
  DS->SetFiltered(true);
  EXPECT_EQ(Walk(*DS), (std::vector<int>{1, 3}));
  DS->SetFiltered(false);
  EXPECT_EQ(Walk(*DS), (std::vector<int>{1, 2, 3}));
}

TEST(DataSet, BookmarksAndLocate) {
  auto DS = MakeBooks();
  DS->Next();
  TBookmark B = DS->GetBookmark();
  DS->Last();
  DS->GotoBookmark(B);
  EXPECT_EQ(DS->FieldByName("id")->AsInteger(), 2);
  EXPECT_TRUE(DS->Locate("name", Variant("BOOK3"), loCaseInsensitive));
  EXPECT_EQ(DS->FieldByName("id")->AsInteger(), 3);
  // All three names begin with "boo". Finding id 1 while standing on id 3 shows that the search
  // starts at the first record.
  EXPECT_TRUE(DS->Locate("name", Variant("boo"), loPartialKey));
  EXPECT_EQ(DS->FieldByName("id")->AsInteger(), 1);
  DS->Next();
  // Both values exist, but in different records; every key field must match in the same one.
  EXPECT_FALSE(DS->Locate("id;name", VariantArray{Variant(3), Variant("book1")}, 0));
  EXPECT_EQ(DS->FieldByName("id")->AsInteger(), 2);  // not found: position kept
  // Results come in the order of the result list, name before id, and the current record stays
  // where it was.
  VariantArray R = DS->Lookup("id", {Variant(3)}, "name;id");
  EXPECT_EQ(R[0].AsString(), "book3");
  EXPECT_EQ(R[1].AsInteger(), 3);
  EXPECT_EQ(DS->FieldByName("id")->AsInteger(), 2);
  EXPECT_THROW(DS->FieldByName("nope"), EDatabaseError);
}

TEST(DataSet, MemoFieldsGoThroughTheBlobStream) {
  auto DS = MakeBooks();
  TField* Text = DS->FieldByName("text");
  EXPECT_TRUE(Text->IsBlob());
  EXPECT_TRUE(Text->IsNull());
  DS->Edit();
  Text->SetAsString("line one\r\nline two\r\n");
  DS->Post();
  EXPECT_EQ(Text->AsString(), "line one\r\nline two\r\n");
  // The second record has no memo. Its null reads as an empty string, and the text of the first
  // record must not show through.
  DS->Next();
  EXPECT_EQ(Text->AsString(), "");
}

TEST(DataSet, LoadingStoresActiveUntilLoaded) {
  TComponent Module(nullptr);
  Module.BeginLoading();
  auto* DS = new TListDataSet({{"id", ftInteger, 0, false}});
  Module.InsertComponent(DS);
  // While the owner is loading, the request is only remembered; EndLoading is what opens the
  // dataset.
  DS->SetActive(true);
  EXPECT_FALSE(DS->Active());
  Module.EndLoading();
  EXPECT_TRUE(DS->Active());
}

TEST(DataSet, CalculatedFieldsAreComputedPerRecord) {
  auto DS = std::make_unique<TListDataSet>(std::vector<TListDataSet::Def>{{"id", ftInteger, 0, false}});
  // Persistent fields must be added before opening. As soon as there are any, none are built from
  // the definitions, so "id" has to be added too for the handler to find it.
  DS->AddField("id", ftInteger);
  DS->AddField("double", ftInteger, 0, fkCalculated);
  DS->OnCalcFields = [](TDataSet* D) { D->FieldByName("double")->SetAsInteger(D->FieldByName("id")->AsInteger() * 2); };
  DS->Open();
  EXPECT_FALSE(DS->DefaultFields());
  DS->AppendRecord({Variant(21)});
  EXPECT_EQ(DS->FieldByName("double")->AsInteger(), 42);
  DS->Close();
  EXPECT_EQ(DS->FieldCount(), 2);  // persistent fields survive closing
}

// Field conversions through a single-record dataset of every simple type.
TEST(Fields, ConversionsBetweenTypes) {
  TListDataSet DS({{"s", ftString, 5, false},
                   {"i", ftSmallint, 0, false},
                   {"w", ftWord, 0, false},
                   {"b", ftBoolean, 0, false},
                   {"f", ftFloat, 0, false},
                   {"c", ftBCD, 2, false},
                   {"c4", ftBCD, 4, false},
                   {"d", ftDate, 0, false},
                   {"t", ftTime, 0, false},
                   {"ts", ftDateTime, 0, false},
                   {"l", ftLargeint, 0, false},
                   {"vb", ftVarBytes, 6, false}});
  DS.Open();
  DS.Append();
  struct Case {
    const char* Field;
    std::string In, Out;
  };
  // All cases write to one record that is never posted, and checks after the loop read what the
  // last case for a field left, such as -0.5 in "c". Keep that in mind when adding or reordering
  // cases.
  const Case Cases[] = {
      {"s", "abcdefgh", "abcde"},
      {"i", "-32768", "-32768"},
      {"w", "65535", "65535"},
      {"b", "true", "True"},
      {"f", "2.5", "2.5"},
      {"c", "12.345", "12.35"},
      {"c", "1e2", "100"},
      {"c", "-0.5", "-0.5"},
      {"c4", "123456789012345", "123456789012345"},  // exact: no double on the way
      {"c4", "-922337203685477.5807", "-922337203685477.5807"},
      {"d", "2009-3-7", "2009-03-07"},
      {"t", "09:05:30.25", "09:05:30.250"},
      {"ts", "2009-03-07 14:00", "2009-03-07 14:00:00"},
      {"l", "-9000000000", "-9000000000"},
      {"vb", "abcdefgh", "abcd"},
  };
  for (const Case& C : Cases) {
    TField* F = DS.FieldByName(C.Field);
    F->SetAsString(C.In);
    EXPECT_EQ(F->AsString(), C.Out) << C.Field << " " << C.In;
  }
  // 40000 is above the smallint maximum of 32767. The refused assignments here must leave the old
  // value in place, since "d" is read again below.
  EXPECT_THROW(DS.FieldByName("i")->SetAsInteger(40000), EDatabaseError);
  DS.FieldByName("c4")->SetAsLargeInt(922337203685477);
  EXPECT_EQ(DS.FieldByName("c4")->AsString(), "922337203685477");
  // Amounts are held as 64-bit integers scaled by 10000. 922337203685477 becomes
  // 9223372036854770000, which fits; one more gives 9223372036854780000, above the maximum of
  // 9223372036854775807.
  EXPECT_THROW(DS.FieldByName("c4")->SetAsLargeInt(922337203685478), EDatabaseError);
  EXPECT_THROW(DS.FieldByName("w")->SetAsString("-1"), EDatabaseError);
  EXPECT_THROW(DS.FieldByName("i")->SetAsString("12x"), EDatabaseError);
  EXPECT_THROW(DS.FieldByName("d")->SetAsString("2009/03/07"), EDatabaseError);
  EXPECT_THROW(DS.FieldByName("b")->SetAsString("maybe"), EDatabaseError);
  EXPECT_THROW(DS.FieldByName("d")->AsBoolean(), EDatabaseError);

  int32_t Day = 0;
  DS.FieldByName("d")->GetData(&Day);
  // A date is stored as a day number in which 1 January of year 1 is day 1.
  EXPECT_EQ(Day, 733473);
  EXPECT_DOUBLE_EQ(DS.FieldByName("d")->AsDateTime(), EncodeDate(2009, 3, 7));
  double Ms = 0;
  DS.FieldByName("ts")->GetData(&Ms);
  // Milliseconds on the same day count: 733473 days of 86400000 ms, plus 50400000 ms for 14:00.
  EXPECT_DOUBLE_EQ(Ms, 63372117600000.0);
  EXPECT_DOUBLE_EQ(DS.FieldByName("c")->AsFloat(), -0.5);
  DS.FieldByName("s")->Clear();
  EXPECT_TRUE(DS.FieldByName("s")->IsNull());
  // Empty text makes a numeric field null instead of failing as a bad number.
  DS.FieldByName("f")->SetAsString("");
  EXPECT_TRUE(DS.FieldByName("f")->IsNull());
}

TEST(DateTime, DayNumbersAndTexts) {
  const struct {
    int Y, M, D;
    int32_t Day;
  } Days[] = {{1, 1, 1, 1},         {1899, 12, 30, 693594}, {2000, 1, 1, 730120},
              {2009, 3, 7, 733473}, {2000, 2, 29, 730179},  {9999, 12, 31, 3652059}};
  for (const auto& C : Days) {
    EXPECT_EQ(DateToDayNumber(C.Y, C.M, C.D), C.Day);
    int Y, M, D;
    DayNumberToDate(C.Day, Y, M, D);
    // Packs each date into one number, such as 20090307, so a single check compares all three
    // parts.
    EXPECT_EQ(Y * 10000 + M * 100 + D, C.Y * 10000 + C.M * 100 + C.D);
  }
  // 1900 is divisible by 100 but not by 400, so it is no leap year; 2000 above is one.
  EXPECT_FALSE(DateIsValid(1900, 2, 29));
  int32_t Ms;
  EXPECT_TRUE(TextToMSecs("23:59:59.999", Ms));
  EXPECT_EQ(MSecsToText(Ms), "23:59:59.999");
  EXPECT_FALSE(TextToMSecs("24:00", Ms));
  // Dates this early are negative numbers, and the fraction counts forward within the day whatever
  // the sign. Subtracting 0.25 therefore gives 06:00 of the same day, not 18:00 of the day before.
  EXPECT_EQ(DateTimeToText(EncodeDate(1850, 6, 1) - 0.25), "1850-06-01 06:00:00");
}

TEST(Bcd, CurrencyRoundTrip) {
  // Values are scaled by 10000. 123450 is 12.345, which at two places becomes 12.35, or 123500;
  // -1.5 at no places becomes -2, so halves round away from zero. More than four places change
  // nothing.
  const struct {
    int64_t Value;
    int Places;
    int64_t Back;
  } Cases[] = {{123450, 2, 123500},     {-5000, 1, -5000}, {0, 0, 0},
               {12345678, 4, 12345678}, {7, 6, 7},         {-15000, 0, -20000}};
  for (const auto& C : Cases) {
    uint8_t B[kBcdSize];
    EncodeBcd(C.Value, C.Places, B);
    EXPECT_EQ(B[0], 32);
    int64_t Back = 0;
    ASSERT_TRUE(DecodeBcd(B, Back));
    EXPECT_EQ(Back, C.Back) << C.Value << " places " << C.Places;
  }
}

TEST(Bcd, DecimalTextIsReadDigitByDigit) {
  // Value is scaled by 10000 and Places counts the decimals up to the last nonzero one, so
  // "-12.50" gives -125000 and 1. The range is lopsided like that of a 64-bit integer: the
  // fraction .5808 at the limit is accepted only with a minus sign.
  const struct {
    const char* Text;
    bool Ok;
    int64_t Value;
    int Places;
  } Cases[] = {
      {"123456789012345", true, 1234567890123450000, 0},
      {"123456789012345.0001", true, 1234567890123450001, 4},
      {"922337203685477.5807", true, 9223372036854775807, 4},
      {"-922337203685477.5808", true, std::numeric_limits<int64_t>::min(), 4},
      {"922337203685477.5808", false, 0, 0},
      {" -12.50 ", true, -125000, 1},
      {"0.00005", true, 1, 5},  // the fifth place rounds half away from zero
      {"-0.00004", true, 0, 5},
      {".5", true, 5000, 1},
      {"7.", true, 70000, 0},
      {"1e3", false, 0, 0},
      {"", false, 0, 0},
      {"-", false, 0, 0},
      {"1.2.3", false, 0, 0},
  };
  for (const auto& C : Cases) {
    int64_t V = 0;
    // No case expects -1, so a call that accepts the text but does not set Places fails the check.
    int Places = -1;
    EXPECT_EQ(DecimalTextToCurrency(C.Text, V, Places), C.Ok) << C.Text;
    if (!C.Ok) continue;
    EXPECT_EQ(V, C.Value) << C.Text;
    EXPECT_EQ(Places, C.Places) << C.Text;
  }
}

}  // namespace
}  // namespace vdb
