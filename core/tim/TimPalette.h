// The palette entry rule, the change the whole program exists to make: pure
// logic over bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// The palette rule's choices: the window's first two check boxes, and the
// command line's long palettes.
struct TPaletteOptions {
  bool SemiTransparent = true;   // set bit 15 on every colour that is not black
  bool BlackTransparent = true;  // black becomes 0x0000 (cut out), else 0x8000
  bool LargePalettes = false;    // accept palette data of any length the file holds
};

// What the rule made of a palette's entries, counted on the new values.
struct TPaletteCounts {
  std::uint64_t Entries = 0;
  std::uint64_t Changed = 0;          // entries whose value the rule changed
  std::uint64_t CutOut = 0;           // 0x0000: not drawn at all, a see-through hole
  std::uint64_t DrawnBlack = 0;       // 0x8000
  std::uint64_t SemiTransparent = 0;  // bit 15 set, not black
  std::uint64_t Opaque = 0;           // bit 15 clear, not black
};

// One palette entry under the two colour rules.
std::uint16_t RewriteClutEntry(std::uint16_t entry, const TPaletteOptions& options);

// Applies RewriteClutEntry in place to the length/2 little-endian words of a
// palette; an odd last byte belongs to no entry and stays as it is. Adds what
// it did to `counts` when given, so a palette can pass through in pieces of
// even length.
void RewritePalette(std::uint8_t* palette, std::size_t length, const TPaletteOptions& options,
                    TPaletteCounts* counts = nullptr);

// The ways a palette can have been rewritten: semi-transparency on or off,
// black cut out or drawn (ways 0 to 3), each with and without long palettes
// (4 to 7 without). What a rewrite leaves is what one of them makes of the
// former palette.
constexpr std::size_t kWaysOfRewriting = 8;
TPaletteOptions WayOfRewriting(std::size_t way);
