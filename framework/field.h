// Field objects: one per column of an open dataset, reading and writing the
// column's value in the record buffer of the dataset's current state.
//
// A field never holds its value: every read asks the dataset for the native
// value (field_types.h) through GetFieldData, every write hands it over through
// SetFieldData, so the state of the dataset (browse, edit, insert, filter,
// calculation...) decides which record buffer is meant. Blob and memo fields
// move their value through the dataset's blob stream instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/event_slot.h"
#include "framework/component.h"
#include "framework/date_time.h"
#include "framework/field_types.h"
#include "framework/variant.h"

namespace vdb {

class TDataSet;
class TStream;
class TField;

using TFieldNotifyEvent = TEventSlot<void(TField* Sender)>;

class TField : public TObject {
 public:
  TField(TDataSet* DataSet, const std::string& FieldName, TFieldType DataType, int Size, TFieldKind Kind = fkData);

  TDataSet* DataSet() const { return FDataSet; }
  const std::string& FieldName() const { return FFieldName; }
  // 1-based number of a data field in the record; 0 for calculated fields.
  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int Value) { FFieldNo = Value; }
  TFieldType DataType() const { return FDataType; }
  int Size() const { return FSize; }
  // Bytes of the native value (field_types.h).
  int DataSize() const { return FieldDataSize(FDataType, FSize); }
  TFieldKind FieldKind() const { return FFieldKind; }
  bool Calculated() const { return FFieldKind == fkCalculated || FFieldKind == fkInternalCalc; }
  bool IsBlob() const { return IsBlobType(FDataType); }
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  std::string DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const std::string& Value) { FDisplayLabel = Value; }
  const std::string& Origin() const { return FOrigin; }
  void SetOrigin(const std::string& Value) { FOrigin = Value; }
  // Offset of a calculated field's null byte in the calculated-field area.
  int Offset() const { return FOffset; }
  void SetOffset(int Value) { FOffset = Value; }
  bool IsIndexField() const;

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;

  // The native value into Buffer (which may be nullptr to test for null);
  // true when the value is not null.
  bool GetData(void* Buffer) const;
  // Writes the native value; nullptr sets the field to null.
  void SetData(const void* Buffer);

  virtual bool IsNull() const;
  virtual void Clear() { SetData(nullptr); }

  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& Value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t Value) { SetAsLargeInt(Value); }
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t Value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double Value);
  double AsCurrency() const { return AsFloat(); }
  void SetAsCurrency(double Value) { SetAsFloat(Value); }
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool Value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime Value);
  virtual Variant AsVariant() const;
  virtual void SetAsVariant(const Variant& Value);
  Variant Value() const { return AsVariant(); }
  void SetValue(const Variant& Value) { SetAsVariant(Value); }

  // The value before the edit started, and writes to the old and new values
  // (handed to the dataset's state-value hook).
  Variant OldValue() const;
  void SetOldValue(const Variant& Value);
  void SetNewValue(const Variant& Value);

  // Called by the dataset before a new value is stored.
  virtual void Validate(const void* Buffer);
  // Called by the dataset after a value was stored.
  virtual void Change();

 protected:
  [[noreturn]] void TypeMismatch() const;
  [[noreturn]] void RangeError(const std::string& Value) const;
  std::vector<uint8_t> NativeValue(bool& NotNull) const;

 private:
  TDataSet* FDataSet;
  std::string FFieldName;
  TFieldType FDataType;
  int FSize;
  TFieldKind FFieldKind;
  int FFieldNo = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  std::string FDisplayLabel;
  std::string FOrigin;
  int FOffset = 0;
};

// Blob, memo and graphic fields: their value moves through the dataset's blob
// stream (CreateBlobStream); AsString reads or writes the whole value.
class TBlobField : public TField {
 public:
  TBlobField(TDataSet* DataSet, const std::string& FieldName, TFieldType DataType, int Size = 0,
             TFieldKind Kind = fkData);

  bool IsNull() const override;
  void Clear() override;
  std::string AsString() const override;
  void SetAsString(const std::string& Value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& Value) override;
  int64_t BlobSize() const;

  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName) const;
};

using TMemoField = TBlobField;

}  // namespace vdb
