// Case mapping and string comparison by locale, and the installed locales.
//
// A locale id is sort * 65536 + language. Language 0 is the engine's own
// ordering: bytes compare as unsigned bytes and case maps by the Western
// (1252) table. Other installed locales compare through ICU collation over the
// text decoded from the locale's ANSI code page; locales of code page 1252
// (US English 1033 among them) map case by the same 1252 table, the others by
// a table built once from ICU's simple case mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

constexpr uint32_t kLocaleUsEnglish = 1033;

constexpr uint32_t MakeLocaleId(uint16_t language, uint16_t sort) { return (uint32_t(sort) << 16) | language; }
constexpr uint16_t LanguageOf(uint32_t locale) { return uint16_t(locale & 0xFFFF); }

// The 256-byte case tables of code page 1252.
const uint8_t* UpperTable1252();
const uint8_t* LowerTable1252();

// True for language 0 and every locale the layer maps.
bool IsLocaleInstalled(uint32_t locale);

// In-place case mapping of `count` bytes for a locale (language 0 maps as 1033).
// An uninstalled locale maps as 1033.
void MapUpper(uint32_t locale, char* text, size_t count);
void MapLower(uint32_t locale, char* text, size_t count);
std::string ToUpper(uint32_t locale, std::string_view text);
std::string ToLower(uint32_t locale, std::string_view text);

// Comparison flags.
constexpr unsigned kCompareIgnoreCase = 1;

// Compares exactly the given bytes of each side (NUL bytes included).
// Language 0: unsigned byte order (after upper-casing both sides when case is
// ignored). Other locales: ICU collation, non-spacing marks ignored, strings
// sorted as strings; primary strength with the case level, or primary strength
// alone with kCompareIgnoreCase. An uninstalled locale compares as 1033.
// Returns -1, 0 or 1.
int CompareStrings(uint32_t locale, unsigned flags, std::string_view a, std::string_view b);

// The bytes that sort lowest and highest among 1..255 under CompareStrings for
// the locale (case significant): what range keys pad string areas with.
// Language 0: 0 and 255.
uint8_t LowestChar(uint32_t locale);
uint8_t HighestChar(uint32_t locale);

}  // namespace platform
