// Text forms of the vdb tool: UTF-8 outside, Windows-1252 in the tables, and
// base64 for bytes.
#pragma once

#include <string>
#include <string_view>

namespace vdb::tool {

// Windows-1252 bytes as UTF-8. The five codes without a character (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) become the control characters of the same number,
// so that every byte survives a round trip.
std::string Cp1252ToUtf8(const std::string& Bytes);
// UTF-8 as Windows-1252; false (Out unspecified) when the text is not valid
// UTF-8 or holds a character that Windows-1252 has no code for.
bool Utf8ToCp1252(std::string_view Text, std::string& Out);

std::string Base64Encode(const std::string& Bytes);
// False when the text is not base64 (standard alphabet, "=" padding).
bool Base64Decode(const std::string& Text, std::string& Out);

}  // namespace vdb::tool
