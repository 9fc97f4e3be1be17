// The JSON Lines parser module: one simdjson DOM parser, the members of each
// line's object flattened into plain structs.
#include "tools/vdb/jsonl_module.h"

#include <simdjson.h>

#include <new>
#include <vector>

static_assert(simdjson::SIMDJSON_PADDING <= kJsonlPadding, "the caller's padding is too small for simdjson");

namespace {

// The state behind the opaque pointer. Dom owns the strings and Members the array that a result
// points into, so the next parse or the destroy call ends the life of both.
struct TParser {
  simdjson::dom::parser Dom;
  std::vector<TJsonlMember> Members;
};

// Copies no text, only pointers and lengths. The value_unsafe calls skip the error check, which
// holds because type() has already chosen the matching case.
TJsonlValue Flatten(simdjson::dom::element E) {
  TJsonlValue V{};
  std::string_view Text;
  switch (E.type()) {
    case simdjson::dom::element_type::NULL_VALUE: V.Kind = kJsonlNull; break;
    case simdjson::dom::element_type::BOOL:
      V.Kind = kJsonlBoolean;
      V.Boolean = E.get_bool().value_unsafe();
      break;
    case simdjson::dom::element_type::INT64:
      V.Kind = kJsonlInt;
      V.Int = E.get_int64().value_unsafe();
      break;
    case simdjson::dom::element_type::UINT64:
      V.Kind = kJsonlUInt;
      V.UInt = E.get_uint64().value_unsafe();
      // Leaves kJsonlUInt only for values above the int64 maximum, the rule TModuleValue relies
      // on.
      if (V.UInt <= uint64_t(INT64_MAX)) {
        V.Kind = kJsonlInt;
        V.Int = int64_t(V.UInt);
      }
      break;
    case simdjson::dom::element_type::DOUBLE:
      V.Kind = kJsonlDouble;
      V.Double = E.get_double().value_unsafe();
      break;
    case simdjson::dom::element_type::STRING:
      Text = E.get_string().value_unsafe();
      V.Kind = kJsonlString;
      V.Text = Text.data();
      V.Length = Text.size();
      break;
    case simdjson::dom::element_type::OBJECT: {
      V.Kind = kJsonlOther;
      simdjson::dom::object O = E.get_object().value_unsafe();
      simdjson::dom::element M;
      // All three conditions must hold; {"base64": 5} or an object with a second member stays
      // kJsonlOther.
      if (O.size() == 1 && O.at_key("base64").get(M) == simdjson::SUCCESS && M.get(Text) == simdjson::SUCCESS) {
        V.Kind = kJsonlBase64;
        V.Text = Text.data();
        V.Length = Text.size();
      }
      break;
    }
    default: V.Kind = kJsonlOther;
  }
  return V;
}

}  // namespace

extern "C" {

// Returns null when memory runs out, as no exception may leave a C function.
void* VdbJsonlCreate() { return new (std::nothrow) TParser(); }

void VdbJsonlDestroy(void* Parser) { delete static_cast<TParser*>(Parser); }

int VdbJsonlParse(void* Parser, const char* Text, size_t Length, const TJsonlMember** Members, size_t* Count) {
  auto* P = static_cast<TParser*>(Parser);
  P->Members.clear();
  *Members = nullptr;
  *Count = 0;
  try {
    simdjson::dom::element Root;
    // The false tells simdjson not to copy the input, so the caller must keep kJsonlPadding
    // readable bytes after Length.
    if (P->Dom.parse(reinterpret_cast<const uint8_t*>(Text), Length, false).get(Root) != simdjson::SUCCESS)
      return kJsonlInvalid;
    simdjson::dom::object Object;
    // Valid JSON that is no object, such as [1], gets its own code. On each failure the outputs
    // stay null and 0.
    if (Root.get(Object) != simdjson::SUCCESS) return kJsonlNotObject;
    for (simdjson::dom::key_value_pair Member : Object)
      P->Members.push_back({Member.key.data(), Member.key.size(), Flatten(Member.value)});
  } catch (...) {  // out of memory; nothing may cross the C interface
    return kJsonlNoMemory;
  }
  *Members = P->Members.data();
  *Count = P->Members.size();
  return kJsonlOk;
}
}
