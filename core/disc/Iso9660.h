// The files of an ISO 9660 file system (ECMA-119): their paths and where
// their bytes lie, for naming the images found in a disc image. Pure logic:
// the sectors are asked of a reader. A damaged file system gives what could
// be read of it, and never more than it holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Limits.h"

// A run of a file's bytes on the disc: `Size` bytes from logical sector `Lba` on.
struct TIsoExtent {
  std::uint32_t Lba = 0;
  std::uint64_t Size = 0;
};

struct TIsoFile {
  std::string Path;          // "DATA/ARCH.BIN", without the ";1" version
  std::uint32_t Extent = 0;  // its first logical sector
  std::uint64_t Size = 0;    // in bytes, all its extents'
  // Its bytes in order: one extent, or a multi-extent file's several (a
  // directory record for each, all but the last flagged).
  std::vector<TIsoExtent> Extents;
};

// `readSector(lba, out)` fills 2,048 bytes of user data of logical sector
// `lba`; false where that sector cannot be read as data. `limits`: the
// bounds a damaged or looping tree ends at. The volume's descriptors begin
// at sector `volumeStart` + 16 (a volume of a later session holds sectors
// from its track's first on). Files come in the order of their first sector.
std::vector<TIsoFile> ReadIsoFiles(const std::function<bool(std::uint32_t lba, std::uint8_t* out)>& readSector,
                                   const TLimits& limits = TLimits(), std::uint32_t volumeStart = 0);
