// A randomized differential workload: the same operations on an engine table
// (through the table and database components) and on an SQLite table in the
// same process, every result compared.
//
// The workload creates a table with a field of every type the components
// offer and indexes of every option, then runs steps chosen at random from
// one seed: inserts (one record, or many in one transaction), updates and
// deletes of the records a random filter admits, filtered walks in the order
// of a random index in both directions, restructures (fields added, dropped,
// retyped and resized; indexes added and dropped; the blob block size and the
// text-indexed fields changed) and deliberate rollbacks. After every step the
// record count is compared; the whole table is compared with the oracle and
// the engine walks its own indexes at intervals and at the end.
//
// The oracle's filters follow the engine's rules: `=` with one NULL side is
// false and `<>` true, ordering comparisons of texts read NULL as empty, a
// string constant ending in `*` compares a prefix (unless partial compares
// are off), a case-insensitive filter compares `=` and `<>` without case
// (LIKE respects case, also where it becomes a prefix compare),
// and a TEXTSEARCH without words (or with stop words only) admits every
// record, whether the text index answers it or not.
#pragma once

#include <cstdint>
#include <string>

namespace vdb::torture {

struct TTortureOptions {
  uint64_t Seed = 1;
  int Records = 3000;  // records the workload grows the table to
  int Steps = 200;     // steps after the table is created
  // Whole-table comparisons and index walks run every this many steps (and
  // after every restructure and at the end); 1 compares after every step.
  int VerifyEvery = 1;
  bool Verbose = false;   // one line per step on standard error
  std::string Directory;  // an empty directory for the table
  bool InMemory = false;  // the table in the database "Memory" instead
};

// Runs the workload; "" when every result agreed, else the first difference
// with the step that showed it.
std::string RunTorture(const TTortureOptions& Options);

}  // namespace vdb::torture
