/*
 * Turns each image's palette into the bytes every option set would leave in the file, and hands
 * them to a callback beside the former bytes. Add reads the palette once and rewrites a copy for
 * each option set. Plain data goes out at once, while raw data gathers in one pending sector until
 * an image touches another. Finish must follow the last Add, or that sector never goes out.
 */
#include "disc/ContainerRewrite.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// A plain palette goes out this much at a time.
constexpr std::size_t kPlainPiece = 16 * 1024;
static_assert(kPlainPiece % 2 == 0, "whole entries");

constexpr std::uint64_t kMaxEntries = kMaxClutLength / 2;

}  // namespace

TContainerRewrite::TContainerRewrite(const TContainerReader& reader, std::vector<TPaletteOptions> ways, TPiece piece)
    : Reader(reader),
      Ways(std::move(ways)),
      Piece(std::move(piece)),
      Now(Ways.size()),
      Dirty(Ways.size()),
      Pointers(Ways.size()),
      Made(Ways.size()),
      Changes(Ways.size()) {}

void TContainerRewrite::Add(const TFound& image) {
  const std::uint64_t entries = image.Image.PaletteEntries();
  // The buffers are the rewrite's own, kept from one image to the next.
  std::vector<std::uint8_t>& palette = Palette;
  std::vector<std::vector<std::uint8_t>>& made = Made;
  palette.resize(static_cast<std::size_t>(entries * 2));
  Reader.ReadPalette(image, palette);
  // What each way makes of the palette, and whether it changes it at all.
  std::vector<bool>& changes = Changes;
  for (std::size_t w = 0; w < Ways.size(); ++w) {
    changes[w] = false;
    // A way skipped here leaves an earlier image's bytes in made[w], so wayBytes asks changes[w]
    // before using them.
    if (LeftAsItIs(image.Refusal) || (entries > kMaxEntries && !Ways[w].LargePalettes)) continue;
    made[w] = palette;
    TPaletteCounts counts;
    RewritePalette(made[w].data(), made[w].size(), Ways[w], &counts);
    changes[w] = counts.Changed > 0;
  }
  const auto wayBytes = [&](std::size_t w) { return changes[w] ? made[w].data() : palette.data(); };
  std::size_t done = 0;
  image.Run.EachPiece(image.Image.PaletteStart(), palette.size(), [&](std::uint64_t offset, std::uint64_t length) {
    if (!image.Run.Raw) {
      // A plain palette of 40,000 bytes goes out as 16,384, 16,384 and 7,232.
      for (std::size_t at = 0; at < length; at += kPlainPiece) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(length - at, kPlainPiece));
        for (std::size_t w = 0; w < Ways.size(); ++w) Pointers[w] = wayBytes(w) + done + at;
        Piece(offset + at, count, palette.data() + done + at, Pointers);
      }
    } else {
      const TSectorLayout& layout = image.Run.Layout;
      const std::uint64_t index = layout.SectorOf(offset);
      if (index != Sector) {
        FinishSector();
        Former.resize(kRawSectorSize);
        if (!Reader.ReadSector(index, Former.data())) throw std::logic_error("short sector");
        // Each way starts from the former bytes, and later palettes in the same sector add to what
        // earlier ones left.
        for (auto& now : Now) now = Former;
        std::fill(Dirty.begin(), Dirty.end(), false);
        Sector = index;
        Kind = image.Run.Kind;
      }
      // Now holds whole sectors: where records lack the 16 bytes of sync and header, byte 8 of a
      // record is byte 24 here.
      const std::uint64_t inSector = offset - layout.RecordAt(index) + layout.Missing();
      for (std::size_t w = 0; w < Ways.size(); ++w) {
        if (!changes[w]) continue;
        std::memcpy(Now[w].data() + inSector, made[w].data() + done, static_cast<std::size_t>(length));
        Dirty[w] = true;
      }
    }
    done += static_cast<std::size_t>(length);
    return true;
  });
}

void TContainerRewrite::Finish() {
  FinishSector();
}

void TContainerRewrite::FinishSector() {
  // Nothing is pending before the first raw sector, for plain data, or after a Finish.
  if (Sector == kNone) return;
  const TSectorLayout& layout = Reader.Kind.Layout;
  for (std::size_t w = 0; w < Ways.size(); ++w) {
    // Its codes held (an image in a sector whose codes did not is left as
    // it is): moved by the palettes' change alone.
    if (Dirty[w]) UpdateSectorCodes(Now[w].data(), Former.data(), Kind);
    Pointers[w] = Now[w].data() + layout.Missing();
  }
  // The sector goes out even if no way changed it, without the bytes the file does not hold.
  Piece(layout.RecordAt(Sector), layout.Held(), Former.data() + layout.Missing(), Pointers);
  Sector = kNone;
}
