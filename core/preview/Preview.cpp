#include "preview/Preview.h"

#include <array>
#include <cstdlib>
#include <new>
#include <unordered_set>

#include "LittleEndian.h"
#include "tim/TimFormat.h"

namespace {

// The PNG encoder's blocks during one call. The encoder carries on with a
// buffer it could not grow, so running out of memory throws instead, and the
// blocks it had are freed here.
thread_local std::unordered_set<void*>* PngBlocks = nullptr;

void* PngAllocate(void* old, std::size_t size) {
  void* block = std::realloc(old, size);
  if (block == nullptr) throw std::bad_alloc();
  if (old != nullptr) PngBlocks->erase(old);
  try {
    PngBlocks->insert(block);
  } catch (...) {
    std::free(block);
    throw;
  }
  return block;
}

void PngFree(void* block) {
  if (block == nullptr) return;
  PngBlocks->erase(block);
  std::free(block);
}

}  // namespace

#define STBIW_MALLOC(size) PngAllocate(nullptr, size)
#define STBIW_REALLOC(block, size) PngAllocate(block, size)
#define STBIW_FREE(block) PngFree(block)
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

std::uint8_t Widen(unsigned fiveBits) {
  return static_cast<std::uint8_t>((fiveBits << 3) | (fiveBits >> 2));
}

// One entry or 16-bit pixel as the console draws it.
void PutColour(std::uint8_t* out, std::uint16_t entry) {
  out[0] = Widen(entry & 0x1F);
  out[1] = Widen((entry >> 5) & 0x1F);
  out[2] = Widen((entry >> 10) & 0x1F);
  if (entry == 0x0000) {
    out[3] = 0;
  } else if ((entry & 0x8000) != 0 && (entry & 0x7FFF) != 0) {
    out[3] = 128;
  } else {
    out[3] = 255;
  }
}

// The first palette row as colours; entries past the palette's end are missing.
struct TColourTable {
  std::array<std::uint8_t, 256 * 4> Rgba{};
  std::size_t Count = 0;
};

TColourTable FirstRow(const std::uint8_t* palette, std::size_t entries, std::size_t rowEntries,
                      const TPaletteOptions* options) {
  TColourTable table;
  table.Count = entries < rowEntries ? entries : rowEntries;
  for (std::size_t i = 0; i < table.Count; ++i) {
    std::uint16_t entry = le::Read16(palette + 2 * i);
    if (options != nullptr) entry = RewriteClutEntry(entry, *options);
    PutColour(table.Rgba.data() + 4 * i, entry);
  }
  return table;
}

// Indexed pixels, `bits` 4 or 8 each, the low nibble first (on the left).
TPreviewFailure DecodeIndexed(const std::uint8_t* data, std::uint64_t rowBytes, const TColourTable& table, int bits,
                              TPreviewImage& image) {
  std::uint8_t* out = image.Rgba.data();
  for (std::uint64_t y = 0; y < image.Height; ++y) {
    const std::uint8_t* row = data + y * rowBytes;
    for (std::uint64_t i = 0; i < rowBytes; ++i) {
      const unsigned byte = row[i];
      const unsigned indices[2] = {bits == 4 ? byte & 0xF : byte, byte >> 4};
      for (int k = 0; k < (bits == 4 ? 2 : 1); ++k) {
        if (indices[k] >= table.Count) return TPreviewFailure::EntryPastPalette;
        const std::uint8_t* colour = table.Rgba.data() + 4 * indices[k];
        out[0] = colour[0];
        out[1] = colour[1];
        out[2] = colour[2];
        out[3] = colour[3];
        out += 4;
      }
    }
  }
  return TPreviewFailure::None;
}

TPreviewFailure Decode(const std::uint8_t* bytes, std::size_t size, const TPaletteOptions* options,
                       std::uint64_t maxPixels, TPreviewImage& image) {
  if (size < 8 || le::Read16(bytes) != tim::kIdentifier) return TPreviewFailure::NotTim;
  const std::uint32_t flags = le::Read32(bytes + 4);
  const std::uint32_t mode = flags & tim::kModeMask;
  if (mode == tim::k24Bit) return TPreviewFailure::TwentyFourBit;
  if (mode > tim::k24Bit) return TPreviewFailure::UnknownMode;

  // Offsets and lengths in 64 bits: a 32-bit block length plus its offset
  // cannot wrap there.
  const std::uint64_t fileSize = size;
  std::uint64_t at = tim::kPaletteBlockAt;
  const std::uint8_t* palette = nullptr;
  std::size_t paletteEntries = 0;
  if ((flags & tim::kFlagPalette) != 0) {
    if (fileSize - at < tim::kBlockHeaderSize) return TPreviewFailure::PaletteShort;
    const std::uint64_t length = le::Read32(bytes + at);
    if (length < tim::kBlockHeaderSize) return TPreviewFailure::PaletteMalformed;
    if (length > fileSize - at) return TPreviewFailure::PaletteShort;
    palette = bytes + at + tim::kBlockHeaderSize;
    paletteEntries = static_cast<std::size_t>((length - tim::kBlockHeaderSize) / 2);
    at += length;
  } else if (mode < tim::k16Bit) {
    return TPreviewFailure::NoPalette;
  }

  if (fileSize - at < tim::kBlockHeaderSize) return TPreviewFailure::PixelBlockMissing;
  const tim::TBlockHeader block = tim::ReadBlockHeader(bytes + at);
  const std::uint64_t length = block.Length;
  const std::uint64_t width16 = block.Width;
  const std::uint64_t height = block.Height;
  if (length < tim::kBlockHeaderSize) return TPreviewFailure::PixelBlockMalformed;
  if (width16 == 0 || height == 0) return TPreviewFailure::Empty;
  const std::uint64_t rowBytes = width16 * 2;
  // Some games' images have a pixel block 2 bytes longer than their pixels.
  const std::uint64_t pixelBytes = length - tim::kBlockHeaderSize;
  if (pixelBytes != rowBytes * height && pixelBytes != rowBytes * height + tim::kPixelBlockQuirk)
    return TPreviewFailure::WidthMismatch;
  if (fileSize - at - tim::kBlockHeaderSize < rowBytes * height) return TPreviewFailure::PixelBlockShort;
  const std::uint8_t* data = bytes + at + tim::kBlockHeaderSize;

  const std::uint64_t width = width16 * tim::PixelsPerWord(mode);
  if (width * height > maxPixels) return TPreviewFailure::TooLarge;
  image.Width = static_cast<std::uint32_t>(width);
  image.Height = static_cast<std::uint32_t>(height);
  try {
    image.Rgba.resize(static_cast<std::size_t>(width * height * 4));
  } catch (const std::bad_alloc&) {
    return TPreviewFailure::OutOfMemory;
  }

  if (mode == tim::k16Bit) {
    std::uint8_t* out = image.Rgba.data();
    for (std::uint64_t i = 0; i < width * height; ++i, out += 4) PutColour(out, le::Read16(data + 2 * i));
    return TPreviewFailure::None;
  }
  const TColourTable table = FirstRow(palette, paletteEntries, mode == tim::k4Bit ? 16 : 256, options);
  return DecodeIndexed(data, rowBytes, table, mode == tim::k4Bit ? 4 : 8, image);
}

void AppendBytes(void* context, void* data, int size) {
  auto* png = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  png->insert(png->end(), bytes, bytes + size);
}

}  // namespace

std::string_view PreviewFailureText(TPreviewFailure failure) {
  switch (failure) {
    case TPreviewFailure::None:
      return "";
    case TPreviewFailure::NotTim:
      return "not a TIM file";
    case TPreviewFailure::PaletteShort:
      return "palette block is short";
    case TPreviewFailure::PaletteMalformed:
      return "palette block length is malformed";
    case TPreviewFailure::NoPalette:
      return "no palette for a 4-bit or 8-bit image";
    case TPreviewFailure::PixelBlockMissing:
      return "no pixel block";
    case TPreviewFailure::PixelBlockMalformed:
      return "pixel block length is malformed";
    case TPreviewFailure::Empty:
      return "image is empty";
    case TPreviewFailure::WidthMismatch:
      return "width does not match the data";
    case TPreviewFailure::PixelBlockShort:
      return "pixel block is short";
    case TPreviewFailure::TwentyFourBit:
      return "24-bit image";
    case TPreviewFailure::UnknownMode:
      return "unknown pixel mode";
    case TPreviewFailure::EntryPastPalette:
      return "a pixel uses an entry past the palette";
    case TPreviewFailure::TooLarge:
      return "image is too large";
    case TPreviewFailure::OutOfMemory:
      return "not enough memory";
  }
  return "unknown failure";
}

TPreview MakePreview(const std::uint8_t* tim, std::size_t size, const TPaletteOptions* options,
                     std::uint64_t maxPixels) {
  TPreview preview;
  preview.Failure = Decode(tim, size, options, maxPixels, preview.Image);
  if (preview.Failure != TPreviewFailure::None) preview.Image = TPreviewImage();
  return preview;
}

TPreview MakePreview(const std::vector<std::uint8_t>& tim, const TPaletteOptions* options, std::uint64_t maxPixels) {
  return MakePreview(tim.data(), tim.size(), options, maxPixels);
}

std::vector<std::uint8_t> EncodePng(const TPreviewImage& image, TPreviewFailure* failure, std::uint64_t maxPixels) {
  TPreviewFailure outcome = TPreviewFailure::None;
  std::vector<std::uint8_t> png;
  const std::uint64_t pixels = static_cast<std::uint64_t>(image.Width) * image.Height;
  if (pixels == 0) {
    outcome = TPreviewFailure::Empty;
  } else if (pixels > maxPixels) {
    outcome = TPreviewFailure::TooLarge;
  } else if (image.Rgba.size() != pixels * 4) {
    outcome = TPreviewFailure::WidthMismatch;
  } else {
    // Within the limit every size the encoder counts in int fits.
    std::unordered_set<void*> blocks;
    PngBlocks = &blocks;
    try {
      const int width = static_cast<int>(image.Width);
      if (stbi_write_png_to_func(AppendBytes, &png, width, static_cast<int>(image.Height), 4, image.Rgba.data(),
                                 width * 4) == 0) {
        outcome = TPreviewFailure::OutOfMemory;
      }
    } catch (const std::bad_alloc&) {
      outcome = TPreviewFailure::OutOfMemory;
    }
    for (void* block : blocks) std::free(block);
    PngBlocks = nullptr;
  }
  if (outcome != TPreviewFailure::None) png = std::vector<std::uint8_t>();
  if (failure != nullptr) *failure = outcome;
  return png;
}
