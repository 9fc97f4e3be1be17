// TCursorEval: filter texts parsed over the table's fields, and trees
// evaluated against record images: the evaluator's view of the cursor (the
// locale, column values, memos read whole, the word rule).
#include "engine/table/cursor_eval.h"

#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_check.h"
#include "engine/expr/expression_eval.h"
#include "engine/expr/expression_parser.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/field_value.h"
#include "engine/table/cursor_blobs.h"
#include "engine/table/cursor_context.h"
#include "engine/table/cursor_text.h"
#include "engine/table/data_table.h"

namespace vdb {

// The cursor as the evaluator sees it: the locale, column values from record
// images (memos read whole from the blob file), the word rule.
class TCursorExpressionContext : public TExpressionContext {
 public:
  explicit TCursorExpressionContext(TCursorEval& E)
      : C_(E.Context_), Blobs_(E.Blobs_), Text_(E.Text_), Copy_(E.RecordCopy_), MemoText_(E.MemoText_) {
    TableName = C_.TableName();
  }
  ~TCursorExpressionContext() override { TCursorBlobs::KeepThreadValueBytes(Memo_); }
  TCursorExpressionContext(const TCursorExpressionContext&) = delete;
  TCursorExpressionContext& operator=(const TCursorExpressionContext&) = delete;
  std::uint32_t LocaleId() const override { return C_.LocaleId(); }
  const TWordRule& WordRule() override { return Text_.WordRule(); }
  void FetchColumn(TExpToken& Node, const std::uint8_t* Record) override {
    if (!Node.SourceCursor) Node.SourceCursor = C_.Owner();
    if (!Record || Node.FieldNumber < 1 || Node.FieldNumber > C_.Fields().size()) {
      Node.IsNull = true;
      Node.SetValueSize(0);
      return;
    }
    const TFieldDescriptor& F = C_.Fields()[Node.FieldNumber - 1u];
    if (F.IsBlob()) {
      std::string Text;
      bool Present = ReadBlobText(F, Record, Text);
      Node.IsNull = !Present;
      Node.SetValueSize(int32_t(Text.size() + 1));
      std::memcpy(Node.Data(), Text.data(), Text.size());
      Node.Data()[Text.size()] = 0;
      Node.ValueSize = int32_t(Text.size() + 1);
      return;
    }
    bool Null = false;
    uint8_t Value[kValueBufferSize] = {};
    ReadFieldValue(F, Record, Null, Value);
    Node.IsNull = Null;
    if (F.DataType == dtString) {
      size_t N = strnlen(reinterpret_cast<const char*>(Value), F.StorageSize);
      Node.SetString(std::string_view(reinterpret_cast<const char*>(Value), N));
      Node.IsNull = Null || N == 0;
      return;
    }
    const int32_t Size = F.IsAutoInc() ? 4 : F.StorageSize;
    Node.SetValueSize(Size);
    std::memcpy(Node.Data(), Value, size_t(Size));
    Node.ValueSize = Size;
  }
  bool FetchText(const TExpToken& Column, const std::uint8_t* Record, std::string_view& Text) override {
    Text = {};
    if (!Record || Column.FieldNumber < 1 || Column.FieldNumber > C_.Fields().size()) return false;
    const TFieldDescriptor& F = C_.Fields()[Column.FieldNumber - 1u];
    if (F.IsBlob()) {
      if (ReadStoredMemo(F, Record, Text)) return true;
      const bool Present = ReadBlobText(F, Record, MemoText_);
      Text = MemoText_;
      return Present;
    }
    if (F.DataType != dtString || Record[F.RecordOffset] == 0) return false;
    const char* P = reinterpret_cast<const char*>(Record + F.RecordOffset + 1);
    Text = std::string_view(P, strnlen(P, F.StorageSize));
    return !Text.empty();
  }

 private:
  // A stored memo (the image refers to a chain, not to an open buffer) read
  // straight from the blob file into Memo_: no blob buffer is opened, and the
  // text is not copied again. False when the image holds no chain; engine
  // errors of the read raise, naming the field.
  bool ReadStoredMemo(const TFieldDescriptor& F, const std::uint8_t* Record, std::string_view& Text) {
    const std::uint8_t* Field = Record + F.RecordOffset;
    const int32_t First = layout::GetI32(Field + kBlobFirstBlockOffset);
    if (Field[0] == 0 || First <= 0 || !C_.Table() || !C_.Table()->HasBlobFile()) return false;
    std::vector<uint8_t>& Value = Memo_;
    if (Value.capacity() == 0) Value = TCursorBlobs::TakeThreadValueBytes();
    int Rc;
    try {
      Rc = C_.Table()->BlobFile->ReadValue(C_.Link(), First, layout::GetI32(Field + 5), Value);
    } catch (const EVDBEngineError& E) {
      Rc = E.Code;
    }
    if (Rc != 0) C_.RaiseField(Rc, F.FieldName);
    const char* P = reinterpret_cast<const char*>(Value.data());
    Text = std::string_view(P, strnlen(P, Value.size()));
    return true;
  }
  // A memo of a record image: from the cursor's open buffer when the image
  // holds one, else read from the blob file.
  bool ReadBlobText(const TFieldDescriptor& F, const std::uint8_t* Record, std::string& Text) {
    Text.clear();
    if (Record[F.RecordOffset] == 0) return false;
    Copy_.assign(Record, Record + C_.RecordSize());
    uint32_t Size = 0;
    int Rc = Blobs_.Open(C_.Table(), F.FieldNumber, Copy_.data(), kBlobOpenRead, Size);
    if (Rc != 0) C_.RaiseField(Rc, F.FieldName);
    Text.resize(Size);
    uint32_t Got = 0;
    if (Size)
      Rc = Blobs_.Read(C_.Table(), F.FieldNumber, Copy_.data(), 0, Size, reinterpret_cast<uint8_t*>(Text.data()), Got);
    int Rc2 = Blobs_.Close(C_.Table(), F.FieldNumber, Copy_.data());
    if (Rc != 0 && Rc != kErrEndOfBlob) C_.RaiseField(Rc, F.FieldName);
    if (Rc2 != 0) C_.RaiseField(Rc2, F.FieldName);
    Text.resize(Got);
    Text.resize(strnlen(Text.data(), Text.size()));
    return true;
  }
  const TCursorContext& C_;
  TCursorBlobs& Blobs_;
  TCursorText& Text_;
  std::vector<uint8_t>& Copy_;  // the cursor's record copy for blob reads
  std::string& MemoText_;       // the memo text FetchText hands out (the cursor's buffer)
  // The stored memo FetchText hands out: the thread's kept value bytes, borrowed
  // for this evaluation and kept again when it ends, so a thread holds one
  // large buffer for its memo tests and its blob buffers together.
  std::vector<uint8_t> Memo_;
};

TExpToken* TCursorEval::Evaluate(const TExpToken* N, const uint8_t* Record) {
  TCursorExpressionContext Context(*this);
  return vdb::Evaluate(N, Record, Context).Release();
}

bool TCursorEval::Test(const TExpToken* N, const uint8_t* Record) {
  TCursorExpressionContext Context(*this);
  return EvaluateCondition(N, Record, Context);
}

TExpToken* TCursorEval::Parse(const std::string& Text) const {
  TExpressionParser Parser(Context_.Owner());
  TColumnResolver Resolver = [this](TExpToken& Node) {
    int N = Context_.FieldNumberByName(Node.ColumnName);
    if (N <= 0) return false;
    const TFieldDescriptor& F = Context_.Fields()[size_t(N - 1)];
    Node.FieldNumber = uint16_t(N);
    Node.DataType = F.DataType;
    Node.SubType = F.SubType;
    Node.ValueSize = F.IsAutoInc() ? 4 : F.StorageSize;
    Node.Scale = F.StorageDecimals;
    Node.TableName.clear();
    return true;
  };
  return ParseFilterText(Parser, Text, Context_.TableName(), Resolver).Release();
}

}  // namespace vdb
