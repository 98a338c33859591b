// A TIM image as the console draws it, for a picture of what the palette rule
// does: pure logic, no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Limits.h"
#include "tim/TimPalette.h"

// Why an image gets no picture; each has its own text.
enum class TPreviewFailure {
  None,
  NotTim,               // identifier is not 0x0010, or the file ends inside its first 8 bytes
  PaletteShort,         // the file ends inside the palette block
  PaletteMalformed,     // the palette block's length is below its own 12-byte header
  NoPalette,            // a 4-bit or 8-bit image without a palette block
  PixelBlockMissing,    // the file ends before the pixel block's 12-byte header
  PixelBlockMalformed,  // the pixel block's length is below its own 12-byte header
  Empty,                // width or height 0
  WidthMismatch,        // width x height does not fill the pixel block's length exactly
  PixelBlockShort,      // the file ends inside the pixel block
  TwentyFourBit,        // 24-bit images are not drawn through a palette or as 16-bit colours
  UnknownMode,          // pixel modes 4 to 7
  EntryPastPalette,     // a pixel names an entry the palette does not have
  TooLarge,             // more pixels than a picture may hold
  OutOfMemory,
};

// Short English text, as "PATH: no preview: TEXT" shows it.
std::string_view PreviewFailureText(TPreviewFailure failure);

struct TPreviewImage {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::vector<std::uint8_t> Rgba;  // Width x Height pixels, R G B A, rows top to bottom
};

struct TPreview {
  TPreviewFailure Failure = TPreviewFailure::None;
  TPreviewImage Image;  // only when Failure is None
};

// Decodes a whole TIM file. 4-bit and 8-bit images go through the first 16 or
// 256 entries of the palette (its first row); a pixel naming an entry past the
// end of a shorter palette makes the image fail, as nothing says what the
// console would find there. 16-bit images are their own colours.
//
// With `options`, every palette entry is first put through RewriteClutEntry:
// the picture after the run (the rule is idempotent, so an already rewritten
// file shows the same). Without, the palette as stored. 16-bit pixels are
// never rewritten.
//
// Entry 0x0000 is cut out (alpha 0); an entry that is not black (low 15 bits
// not all zero) with bit 15 set is semi-transparent (alpha 128); everything
// else, 0x8000 included, is opaque. Colours are BGR555 (red in bits 0-4),
// each 5-bit value v widened to (v << 3) | (v >> 2).
// `maxPixels`: the most a picture may hold (TLimits::PreviewPixels).
TPreview MakePreview(const std::uint8_t* tim, std::size_t size, const TPaletteOptions* options,
                     std::uint64_t maxPixels = TLimits().PreviewPixels);
TPreview MakePreview(const std::vector<std::uint8_t>& tim, const TPaletteOptions* options,
                     std::uint64_t maxPixels = TLimits().PreviewPixels);

// The image as an 8-bit RGBA PNG. Empty when it cannot be made: an image
// whose Rgba does not hold Width x Height pixels, or past maxPixels
// (failure TooLarge), or memory running out (OutOfMemory).
std::vector<std::uint8_t> EncodePng(const TPreviewImage& image, TPreviewFailure* failure = nullptr,
                                    std::uint64_t maxPixels = TLimits().PreviewPixels);
