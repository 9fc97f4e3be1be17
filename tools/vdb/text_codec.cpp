// Text forms of the vdb tool: UTF-8, Windows-1252 and base64.
#include "tools/vdb/text_codec.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace vdb::tool {

namespace {

// Code points of 0x80 to 0x9F; the unassigned codes map to themselves.
const uint16_t High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                           0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                           0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Three bytes are the most this writes: the callers' values are single bytes or entries of High,
// none above 0xFFFF. The euro sign 0x20AC splits into 2, 0x02 and 0x2C and comes out as E2 82 AC.
void PutUtf8(uint32_t C, std::string& Out) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

// The code 0x80 to 0x9F of a character (the inverse of High), or -1.
int HighCode(uint32_t C) {
  // These cases must mirror High entry for entry; a change in one table alone breaks the round
  // trip of that byte.
  switch (C) {
    case 0x20AC: return 0x80;
    case 0x0081: return 0x81;
    case 0x201A: return 0x82;
    case 0x0192: return 0x83;
    case 0x201E: return 0x84;
    case 0x2026: return 0x85;
    case 0x2020: return 0x86;
    case 0x2021: return 0x87;
    case 0x02C6: return 0x88;
    case 0x2030: return 0x89;
    case 0x0160: return 0x8A;
    case 0x2039: return 0x8B;
    case 0x0152: return 0x8C;
    case 0x008D: return 0x8D;
    case 0x017D: return 0x8E;
    case 0x008F: return 0x8F;
    case 0x0090: return 0x90;
    case 0x2018: return 0x91;
    case 0x2019: return 0x92;
    case 0x201C: return 0x93;
    case 0x201D: return 0x94;
    case 0x2022: return 0x95;
    case 0x2013: return 0x96;
    case 0x2014: return 0x97;
    case 0x02DC: return 0x98;
    case 0x2122: return 0x99;
    case 0x0161: return 0x9A;
    case 0x203A: return 0x9B;
    case 0x0153: return 0x9C;
    case 0x009D: return 0x9D;
    case 0x017E: return 0x9E;
    case 0x0178: return 0x9F;
    default: return -1;
  }
}

// The position of a character is its six-bit value, and Sextet computes the reverse, so the two
// must change together.
const char* Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "=" yields -1 like any foreign character, so Base64Decode has to deal with padding before it
// asks here.
int Sextet(char C) {
  if (C >= 'A' && C <= 'Z') return C - 'A';
  if (C >= 'a' && C <= 'z') return C - 'a' + 26;
  if (C >= '0' && C <= '9') return C - '0' + 52;
  if (C == '+') return 62;
  if (C == '/') return 63;
  return -1;
}

}  // namespace

// Only 0x80 to 0x9F go through High; every other byte already equals its code point. The loop
// variable is unsigned because a signed char would turn bytes from 0x80 up negative and miss the
// table.
std::string Cp1252ToUtf8(const std::string& Bytes) {
  std::string Out;
  Out.reserve(Bytes.size());
  for (unsigned char B : Bytes) PutUtf8(B >= 0x80 && B < 0xA0 ? High[B - 0x80] : B, Out);
  return Out;
}

// Text must not view Out's own buffer, since Out is resized before the first byte is read. The
// word loop copies ASCII, and whatever stops it is decoded one character at a time below.
bool Utf8ToCp1252(std::string_view Text, std::string& Out) {
  // One pass into a buffer of the input's size (the output is never longer);
  // runs of ASCII move eight bytes at a time.
  const size_t N = Text.size();
  Out.resize(N);
  const auto* S = reinterpret_cast<const unsigned char*>(Text.data());
  char* D = Out.data();
  size_t I = 0;
  while (I < N) {
    while (I + 8 <= N) {
      uint64_t W;
      std::memcpy(&W, S + I, 8);
      std::memcpy(D, S + I, 8);  // D never runs ahead of I: eight bytes fit
      // A byte of 0x80 or more leaves its top bit set here. The count of trailing zeros finds the
      // first such byte in memory only with little-endian words: for "caf" followed by C3 the
      // lowest set bit is 31, and 31 / 8 keeps 3 bytes.
      const uint64_t HighBits = W & 0x8080808080808080ULL;
      if (HighBits) {
        // Keep the ASCII bytes before the first one that is not.
        const size_t Ascii = size_t(std::countr_zero(HighBits)) / 8;
        // All eight bytes were stored, but D moves past the ASCII ones only; the rest are
        // overwritten by later output or cut off by the final resize.
        D += Ascii;
        I += Ascii;
        break;
      }
      D += 8;
      I += 8;
    }
    // The word loop can end exactly at the end of the text, where S[I] would lie outside it.
    if (I == N) break;
    unsigned char B = S[I];
    // Reached by the last bytes of the text when fewer than eight are left.
    if (B < 0x80) {
      *D++ = static_cast<char>(B);
      ++I;
      continue;
    }
    // The accented letters and signs of 0xA0 to 0xFF: two bytes, one code.
    if ((B == 0xC2 || B == 0xC3) && I + 1 < N && (S[I + 1] & 0xC0) == 0x80) {
      // C3 A9 gives (3 << 6) | 0x29 = 0xE9. Results below 0xA0 fall through to the general path,
      // where C2 81 is accepted by HighCode and an overlong form cannot occur.
      const uint32_t Two = (uint32_t(B & 0x1F) << 6) | (S[I + 1] & 0x3F);
      if (Two >= 0xA0) {
        *D++ = static_cast<char>(Two);
        I += 2;
        continue;
      }
    }
    uint32_t C;
    int More;
    if ((B & 0xE0) == 0xC0) {
      C = B & 0x1F;
      More = 1;
    } else if ((B & 0xF0) == 0xE0) {
      C = B & 0x0F;
      More = 2;
    } else if ((B & 0xF8) == 0xF0) {
      C = B & 0x07;
      More = 3;
    } else {
      return false;
    }
    // I + More is the index of the character's last byte, so this check keeps the loop below
    // inside the text. A lone C3 has I = 0, More = 1 and N = 1, and fails.
    if (I + static_cast<size_t>(More) >= N) return false;
    for (int K = 1; K <= More; ++K) {
      unsigned char X = S[I + K];
      if ((X & 0xC0) != 0x80) return false;
      C = (C << 6) | (X & 0x3F);
    }
    // Least holds the smallest code point that needs that many continuation bytes, which refuses
    // overlong forms: C0 AF decodes to 0x2F, below 0x80.
    static const uint32_t Least[4] = {0, 0x80, 0x800, 0x10000};
    if (C < Least[More] || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) return false;
    I += static_cast<size_t>(More) + 1;
    if (C >= 0xA0 && C <= 0xFF) {
      *D++ = static_cast<char>(C);
      continue;
    }
    // What gets here is either 0x80 to 0x9F or above 0xFF. Of the first range only the five
    // unassigned codes are accepted; U+0080 itself is refused, as byte 0x80 means the euro sign.
    const int Code = HighCode(C);
    if (Code < 0) return false;
    *D++ = static_cast<char>(Code);
  }
  Out.resize(static_cast<size_t>(D - Out.data()));
  return true;
}

std::string Base64Encode(const std::string& Bytes) {
  std::string Out;
  Out.reserve((Bytes.size() + 2) / 3 * 4);
  size_t I = 0;
  // Written as I + 2 < size because size - 2 would wrap around for texts shorter than two bytes.
  for (; I + 2 < Bytes.size(); I += 3) {
    // The casts to uint8_t stop a negative char from spreading its sign bits over the other two
    // bytes.
    uint32_t V = (uint8_t(Bytes[I]) << 16) | (uint8_t(Bytes[I + 1]) << 8) | uint8_t(Bytes[I + 2]);
    for (int S = 18; S >= 0; S -= 6) Out += Alphabet[(V >> S) & 0x3F];
  }
  // One or two bytes can be left, and the missing ones count as zero bits. "f" is 0x660000, whose
  // top sextets 25 and 32 give "Zg", then "==".
  size_t Left = Bytes.size() - I;
  if (Left) {
    uint32_t V = uint8_t(Bytes[I]) << 16;
    if (Left == 2) V |= uint8_t(Bytes[I + 1]) << 8;
    Out += Alphabet[(V >> 18) & 0x3F];
    Out += Alphabet[(V >> 12) & 0x3F];
    Out += Left == 2 ? Alphabet[(V >> 6) & 0x3F] : '=';
    Out += '=';
  }
  return Out;
}

// Empty text is valid and gives empty bytes. On failure Out may hold the groups decoded so far.
bool Base64Decode(const std::string& Text, std::string& Out) {
  Out.clear();
  if (Text.size() % 4 != 0) return false;
  for (size_t I = 0; I < Text.size(); I += 4) {
    int V[4];
    int Pad = 0;
    for (int K = 0; K < 4; ++K) {
      char C = Text[I + K];
      // Padding counts only in the last two places of the last group. Anywhere else "=" goes on to
      // Sextet and is refused, as in "Z===" or "Zg==Zg==".
      if (C == '=' && I + 4 == Text.size() && K >= 2) {
        V[K] = 0;
        ++Pad;
        continue;
      }
      // Nothing but "=" may follow a "=", so "Zg=A" is refused.
      if (Pad) return false;
      V[K] = Sextet(C);
      if (V[K] < 0) return false;
    }
    uint32_t W = (V[0] << 18) | (V[1] << 12) | (V[2] << 6) | V[3];
    // Each "=" takes one byte off the group's three: "Zm8=" gives two bytes and "Zg==" one.
    Out += static_cast<char>((W >> 16) & 0xFF);
    if (Pad < 2) Out += static_cast<char>((W >> 8) & 0xFF);
    if (Pad < 1) Out += static_cast<char>(W & 0xFF);
  }
  return true;
}

}  // namespace vdb::tool
