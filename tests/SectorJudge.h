// The CD-ROM sector codes as ECMA-130 defines them (14.3 to 14.5 and Annex
// A), written here apart from the program's own and as plainly as the
// definitions read: the EDC a bit at a time, the P and Q parity by their
// parity check matrices over GF(2^8). Slow, and meant to be: the tests judge
// every sector before and after a scan by it, never by the code under test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace judge {

enum class TKind {
  Mode1,       // user data at 16, EDC over bytes 0 to 2,063, P and Q
  Mode2Form1,  // user data at 24, EDC over 16 to 2,071, P and Q over a zero header
  Mode2Form2,  // user data at 24, EDC over 16 to 2,347 (zero: none written)
  None,        // no sync pattern, no mode the judge knows, or subheader copies that differ
};

// What a 2,352-byte sector says it is: its sync pattern, mode byte and
// subheader, read by ECMA-130's and the XA layout's words.
TKind KindOf(const std::uint8_t* sector);

// The EDC of `size` bytes: the remainder of their bits, bit 0 of the first
// byte first, divided by (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1).
std::uint32_t Edc(const std::uint8_t* bytes, std::size_t size);

// Whether the sector's EDC, and for Mode 1 and Form 1 each P and Q code
// vector, check: the EDC field holds the EDC of what it covers, and every
// code vector times its parity check matrix gives zero. A Form 2 sector's
// EDC of zero means none was written, and checks.
bool Verifies(const std::uint8_t* sector, TKind kind);

// Writes the sector's EDC and (Mode 1, Form 1) its P and Q parity from its
// other bytes, by solving each code vector's two check equations. For
// building sectors that the program's code has no part in.
void Encode(std::uint8_t* sector, TKind kind);

}  // namespace judge
