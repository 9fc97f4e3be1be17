// The JSON Lines parser module (libvdb_jsonl.so): simdjson behind a C
// interface, loaded by `vdb insert` when it starts a load.
//
// vdb links its C++ runtime in, so that every command starts without binding
// one; simdjson comes only as a shared library that needs the shared runtime.
// Loading it at the first insert keeps that cost off every other command, and
// the C interface keeps the two runtimes apart: nothing but plain structs
// crosses it, and no exception.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Bytes past the end of a text that the parser may read (any value): the
// caller's buffer holds them.
enum { kJsonlPadding = 64 };

enum TJsonlKind {
  kJsonlNull,
  kJsonlBoolean,
  kJsonlInt,   // fits int64_t
  kJsonlUInt,  // above INT64_MAX
  kJsonlDouble,
  kJsonlString,
  kJsonlBase64,  // an object of one member "base64" whose value is a string: Text is that string
  kJsonlOther,   // an array, or any other object
};

struct TJsonlValue {
  int Kind;
  bool Boolean;
  int64_t Int;
  uint64_t UInt;
  double Double;
  const char* Text;  // kJsonlString, kJsonlBase64: UTF-8, valid until the next parse
  size_t Length;
};

struct TJsonlMember {
  const char* Key;  // valid until the next parse
  size_t KeyLength;
  TJsonlValue Value;
};

enum TJsonlResult { kJsonlOk = 0, kJsonlInvalid = 1, kJsonlNotObject = 2, kJsonlNoMemory = 3 };

// A parser; null when out of memory.
void* VdbJsonlCreate();
void VdbJsonlDestroy(void* Parser);
// Parses one JSON text of Length bytes (kJsonlPadding readable bytes follow)
// and gives the members of its object in order.
int VdbJsonlParse(void* Parser, const char* Text, size_t Length, const TJsonlMember** Members, size_t* Count);
}
