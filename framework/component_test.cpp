/*
 * Exercises component trees and the memory and file streams. The component tests build small trees
 * of TProbe objects, which write their loading and destruction to the shared Log and remember what
 * notifications told them. Tests that compare Log must clear it first, because it outlives each
 * test.
 */
#include "framework/component.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/db_error.h"
#include "framework/stream.h"

namespace vdb {
namespace {

std::vector<std::string> Log;

class TProbe : public TComponent {
 public:
  explicit TProbe(TComponent* AOwner, const std::string& AName = "") : TComponent(AOwner) {
    SetName(AName);
    // Announces the probe again now that it is a complete TProbe; the base constructor's
    // announcement came too early for the type test in Notification.
    AnnounceInsert();
  }
  ~TProbe() override { Log.push_back("free " + Name()); }
  bool Seen = false;
  TComponent* Watched = nullptr;

 protected:
  void Loaded() override {
    TComponent::Loaded();
    Log.push_back("loaded " + Name());
  }
  void Notification(TComponent* C, TOperation Op) override {
    TComponent::Notification(C, Op);
    // During the base constructor's announcement this cast yields null, so only AnnounceInsert can
    // set Seen.
    if (Op == opInsert && dynamic_cast<TProbe*>(C)) Seen = true;
    if (Op == opRemove && C == Watched) Watched = nullptr;
  }
};

TEST(Component, OwnerFreesOwnedComponentsLastFirst) {
  Log.clear();
  {
    TProbe Root(nullptr, "Root");
    new TProbe(&Root, "A");
    new TProbe(&Root, "B");
    EXPECT_EQ(Root.ComponentCount(), 2);
    EXPECT_EQ(Root.FindComponent("b")->Name(), "B");
  }
  // "free Root" comes first because the derived destructor body runs before the base destructor
  // frees the owned components.
  EXPECT_EQ(Log, (std::vector<std::string>{"free Root", "free B", "free A"}));
}

TEST(Component, NamesAreUniquePerOwnerIgnoringCase) {
  TProbe Root(nullptr, "Root");
  TProbe* A = new TProbe(&Root, "Session1");
  // SetName raises after the base part was inserted, so unwinding runs the base destructor, which
  // takes the half-built probe out of Root again.
  EXPECT_THROW(new TProbe(&Root, "SESSION1"), EComponentError);
  EXPECT_EQ(Root.ComponentCount(), 1);
  A->SetName("session1");  // a change of case only is allowed
  EXPECT_THROW(A->SetName("1bad"), EComponentError);
  TProbe Other(nullptr, "Session1");  // other owners do not clash
}

TEST(Component, LoadingDefersToLoadedInCreationOrder) {
  Log.clear();
  TProbe Root(nullptr, "Root");
  Root.BeginLoading();
  TProbe* A = new TProbe(&Root, "A");
  TProbe* B = new TProbe(&Root, "B");
  EXPECT_TRUE(A->IsLoading());
  EXPECT_TRUE(B->IsLoading());
  Root.EndLoading();
  EXPECT_FALSE(A->IsLoading());
  EXPECT_FALSE(Root.IsLoading());
  EXPECT_EQ(Log, (std::vector<std::string>{"loaded A", "loaded B", "loaded Root"}));
}

TEST(Component, SiblingsHearOfInsertsAndFreeNotificationsClearLinks) {
  TProbe Root(nullptr, "Root");
  TProbe* A = new TProbe(&Root, "A");
  new TProbe(&Root, "B");
  EXPECT_TRUE(A->Seen);  // told of B, recognised by type
  TProbe Outside(nullptr, "Outside");
  TProbe* C = new TProbe(&Root, "C");
  Outside.Watched = C;
  Outside.FreeNotification(C);
  delete C;
  EXPECT_EQ(Outside.Watched, nullptr);
  EXPECT_EQ(Root.ComponentCount(), 2);
}

TEST(Streams, MemoryStreamReadsWritesAndSeeks) {
  TMemoryStream S;
  S.WriteBuffer("hello world", 11);
  EXPECT_EQ(S.Size(), 11);
  S.Seek(-5, soEnd);
  char Buf[8] = {0};
  // Seeking 5 back from the end of 11 bytes leaves 5 to read, so the request for 8 comes back
  // short. The zeroed buffer ends the string.
  EXPECT_EQ(S.Read(Buf, 8), 5);
  EXPECT_STREQ(Buf, "world");
  S.SetPosition(0);
  S.WriteBuffer("J", 1);
  EXPECT_EQ(S.DataString(), "Jello world");
  S.Seek(0, soEnd);
  S.SetSize(5);  // a position past the new end moves back to it
  EXPECT_EQ(S.Position(), 5);
  EXPECT_THROW(S.ReadBuffer(Buf, 1), EStreamError);
}

TEST(Streams, FileStreamCreatesAndReopens) {
  std::string Path = ::testing::TempDir() + "vdb_fs_test.bin";
  {
    TFileStream F(Path, fmCreate);
    F.WriteBuffer("abcdef", 6);
  }
  TFileStream F(Path, fmOpenRead);
  EXPECT_EQ(F.Size(), 6);
  F.Seek(2, soBeginning);
  // Reads from the current position: 2 of the 6 bytes are skipped.
  EXPECT_EQ(F.ReadAll(), "cdef");
  EXPECT_THROW(TFileStream(Path + ".none", fmOpenRead), EStreamError);
  std::remove(Path.c_str());
}

}  // namespace
}  // namespace vdb
