// Checks of the invariants that the comments state, for checked builds.
//
// VDB_INVARIANT(Condition, "what must hold") tests Condition where the build defines VDB_CHECK_INVARIANTS (the
// Debug and Asan build types, or any build configured with -DVELMORRA_INVARIANTS=ON); a false Condition prints the
// file, the line, the text and the condition to standard error and aborts. Elsewhere the condition is compiled (so
// that it stays correct) but never evaluated, and costs nothing.
//
// A check is a statement about state the code itself keeps, never about bytes read from a file or what the
// engine's users hand in: damaged files and bad input are errors the engine reports, not broken invariants. A check
// whose cost is a loop goes inside `if constexpr (kCheckInvariants)`; a check may cost O(size of the one object it
// looks at) per change, never O(table).
#pragma once

namespace vdb {

#ifdef VDB_CHECK_INVARIANTS
inline constexpr bool kCheckInvariants = true;
#else
inline constexpr bool kCheckInvariants = false;
#endif

// Prints "File:Line: invariant failed: What (Condition)" and aborts.
[[noreturn]] void InvariantFailed(const char* File, int Line, const char* Condition, const char* What);

}  // namespace vdb

#ifdef VDB_CHECK_INVARIANTS
#define VDB_INVARIANT(Condition, What) \
  ((Condition) ? static_cast<void>(0) : ::vdb::InvariantFailed(__FILE__, __LINE__, #Condition, What))
#else
#define VDB_INVARIANT(Condition, What) static_cast<void>(sizeof(!(Condition)))
#endif
