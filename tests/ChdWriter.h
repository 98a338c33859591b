// CHDs the tests write themselves, where chdman cannot: a version 5 CHD of
// hunks given, each compressed by one codec, and chdman's own hunks
// compressed again by cdzs (zstd), which this chdman does not offer.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "TestSupport.h"

// A version 5 CHD of `hunks` (each HunkBytes), every hunk compressed by the
// one codec `codec` given, or the same as a hunk before it, with `metadata`
// (the source CHD's entries, as they stand) and a map of 4-bit codes.
struct TChdWriter {
  std::uint32_t HunkBytes = 0;
  std::uint64_t LogicalBytes = 0;
  std::vector<std::pair<std::uint32_t, Bytes>> Metadata;  // tag, data
  std::vector<std::pair<std::size_t, std::size_t>> Same;  // hunks made to name another, whatever they hold

  Bytes Write(std::uint32_t codec, const std::vector<Bytes>& hunks,
              const std::function<Bytes(const Bytes&)>& compress) const;
};

// The metadata entries of a CHD, as they stand.
std::vector<std::pair<std::uint32_t, Bytes>> ChdMetadataOf(const Bytes& file);

// A hunk as cdzs stores it: frames whose sync and ECC are right flagged and
// those bytes left out, the sectors and the subcode each a zstd frame (of
// zstd's `level`; chdman writes its highest).
Bytes CdZstdHunk(const Bytes& hunk, int level = 22);

// A CHD chdman made, every hunk decoded (each checked by its CRC) and
// compressed again by cdzs, its map's codec and CRCs right.
Bytes RecompressedWithZstd(const Bytes& chd);

// A CHD of one Mode 2 track (MODE2_RAW, as chdman keeps a PlayStation
// disc) holding the 2,352-byte sectors of `raw`, in hunks of 8 frames, cdzs.
Bytes ChdOfRawImage(const Bytes& raw);
