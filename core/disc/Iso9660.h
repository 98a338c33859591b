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

struct TIsoFile {
  std::string Path;          // "DATA/ARCH.BIN", without the ";1" version
  std::uint32_t Extent = 0;  // its first logical sector
  std::uint64_t Size = 0;    // in bytes, from that sector on
};

// `readSector(lba, out)` fills 2,048 bytes of user data of logical sector
// `lba`; false where that sector cannot be read as data. Files come in the
// order of their first sector.
// `limits`: the bounds a damaged or looping tree ends at.
std::vector<TIsoFile> ReadIsoFiles(const std::function<bool(std::uint32_t lba, std::uint8_t* out)>& readSector,
                                   const TLimits& limits = TLimits());
