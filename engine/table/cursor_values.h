// Field values from their text forms, as the cursor's parts need them: the
// defaults and limits of a field's descriptor (the writer) and the constants
// of a filter converted to a column's type (the view). No state.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/table_header.h"

namespace vdb {

class TExpToken;

// Stores Text as field F's value in Record (strings in the locale LocaleId);
// false when the text is no value of F's type.
bool StoreTextValue(const TFieldDescriptor& F, const std::string& Text, uint8_t* Record, uint32_t LocaleId);
// Field F of Record against the value of Text: -1, 0 or 1 (0 when the text is
// no value of F's type).
int CompareWithText(const TFieldDescriptor& F, const uint8_t* Record, const std::string& Text, uint32_t LocaleId);
// Converts Constant to the given type when the value survives the round trip
// unchanged; false (Constant untouched) otherwise.
bool ConvertConstantExactly(TExpToken* Constant, uint8_t DataType, uint8_t SubType, int32_t Size, uint8_t Scale);

}  // namespace vdb
