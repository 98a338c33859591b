#include "tim/TimPalette.h"

#include "LittleEndian.h"

namespace {

constexpr std::uint16_t kSemiTransparencyBit = 0x8000;
constexpr std::uint16_t kColourMask = 0x7FFF;

}  // namespace

std::uint16_t RewriteClutEntry(std::uint16_t entry, const TPaletteOptions& options) {
  if ((entry & kColourMask) == 0) {
    return options.BlackTransparent ? 0x0000 : kSemiTransparencyBit;
  }
  return options.SemiTransparent ? static_cast<std::uint16_t>(entry | kSemiTransparencyBit)
                                 : static_cast<std::uint16_t>(entry & kColourMask);
}

void RewritePalette(std::uint8_t* palette, std::size_t length, const TPaletteOptions& options, TPaletteCounts* counts) {
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    const std::uint16_t before = le::Read16(palette + i);
    const std::uint16_t after = RewriteClutEntry(before, options);
    le::Write16(palette + i, after);
    if (!counts) continue;
    ++counts->Entries;
    counts->Changed += after != before;
    if (after == 0) {
      ++counts->CutOut;
    } else if (after == kSemiTransparencyBit) {
      ++counts->DrawnBlack;
    } else if (after & kSemiTransparencyBit) {
      ++counts->SemiTransparent;
    } else {
      ++counts->Opaque;
    }
  }
}

TPaletteOptions WayOfRewriting(std::size_t way) {
  TPaletteOptions options;
  options.SemiTransparent = (way & 1) == 0;
  options.BlackTransparent = (way & 2) == 0;
  options.LargePalettes = (way & 4) == 0;
  return options;
}
