// What rewriting the images of a container makes of its bytes, under one
// option set or several at once (a scan, a patch, or a backup judged by every
// way it could have been made). The images come in as a reader finds them;
// out come, in increasing order of offset, the pieces the rewrite may change:
// a plain image's palette (a piece at a time), or in a raw image each sector
// a palette touches, whole, its codes computed anew, once no later image
// touches it. Each piece comes with its former bytes and what each option
// set leaves there: the former bytes where it leaves them as they are, as it
// does in a sector whose codes did not hold.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "disc/ContainerReader.h"

class TContainerRewrite {
 public:
  using TPiece = std::function<void(std::uint64_t offset, std::size_t count, const std::uint8_t* former,
                                    const std::vector<const std::uint8_t*>& ways)>;

  // `reader` is the reader that finds the images: it reads their palettes
  // and sectors.
  TContainerRewrite(const TContainerReader& reader, std::vector<TPaletteOptions> ways, TPiece piece);

  void Add(const TFound& image);
  // The last sector out.
  void Finish();
  // Where in the file the first byte still to go out may lie (none before).
  std::uint64_t Pending() const { return Sector == kNone ? kNone : Reader.Kind.Layout.RecordAt(Sector); }

 private:
  void FinishSector();

  const TContainerReader& Reader;
  const std::vector<TPaletteOptions> Ways;
  const TPiece Piece;
  // Raw: the sector the last image touched, as it was and as each way leaves it.
  static constexpr std::uint64_t kNone = ~0ull;
  std::uint64_t Sector = kNone;
  TSectorKind Kind = TSectorKind::Other;
  std::vector<std::uint8_t> Former;
  std::vector<std::vector<std::uint8_t>> Now;
  std::vector<bool> Dirty;
  std::vector<const std::uint8_t*> Pointers;
  // An image's palette as it is and as each way makes it.
  std::vector<std::uint8_t> Palette;
  std::vector<std::vector<std::uint8_t>> Made;
  std::vector<bool> Changes;
};
