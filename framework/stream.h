// Streams: the abstract byte stream, memory streams and file streams.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "framework/component.h"

namespace vdb {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream with a position. Read and Write move the position by the
// bytes transferred and return that count; ReadBuffer and WriteBuffer raise
// EStreamError when fewer bytes move than asked.
class TStream : public TObject {
 public:
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  virtual int64_t Size();
  virtual void SetSize(int64_t NewSize);

  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source at its position (all of Source from its
  // start when Count is 0); returns the bytes copied.
  int64_t CopyFrom(TStream& Source, int64_t Count);
  // The bytes from the position to the end, as a string.
  std::string ReadAll();
};

// A stream over a growable byte block held in memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string Data) : FData(std::move(Data)) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t NewSize) override;
  void Clear();
  const std::string& DataString() const { return FData; }
  const char* Memory() const { return FData.data(); }
  void LoadFromStream(TStream& Source);
  void LoadFromFile(const std::string& FileName);
  void SaveToStream(TStream& Dest);
  void SaveToFile(const std::string& FileName);

 private:
  std::string FData;
  int64_t FPosition = 0;
};

// File open modes of TFileStream.
enum TFileMode : unsigned {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmCreate = 0xFF00,
};

// A stream over a file. Both "\" and "/" separate path parts in the name.
// Raises EStreamError when the file cannot be opened or created.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& FileName, unsigned Mode);
  ~TFileStream() override;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
  int FHandle = -1;
};

// The path as the operating system takes it: every "\" becomes "/".
std::string NativePath(const std::string& Path);

}  // namespace vdb
