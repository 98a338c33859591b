/*
 * Builds version 5 CHD files in memory for the tests. TChdWriter::Write lays down the header, the
 * metadata chain, the compressed hunks and then the map, and fills in header offsets once the part
 * they point to is about to be appended. RecompressedWithZstd feeds it the decoded hunks of an
 * existing CHD, and ChdOfRawImage feeds it the sectors of a raw image. Both have their hunks
 * compressed by CdZstdHunk, which also drops the bytes a reader can work out again.
 */
#include "ChdWriter.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>

#include "disc/CdSector.h"
#include "disc/Chd.h"
#include "disc/ChdFormat.h"

namespace {

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  chd::WriteBig(bytes.data() + at, value, 4);
}

// Appends the low `count` bits of `value`, highest first. `bit` is the running position that
// successive calls share, and the buffer grows by a zero byte when it crosses into a new one. With
// `bit` at 4, the value 5 in 4 bits fills the low half of byte 0.
void PutBits(Bytes& out, std::uint64_t& bit, std::uint64_t value, int count) {
  for (int i = count - 1; i >= 0; --i, ++bit) {
    if (bit / 8 >= out.size()) out.push_back(0);
    if ((value >> i) & 1) out[bit / 8] |= std::uint8_t(0x80 >> (bit % 8));
  }
}

Bytes Zstd(const std::uint8_t* bytes, std::size_t count, int level) {
  Bytes out(ZSTD_compressBound(count));
  const std::size_t size = ZSTD_compress(out.data(), out.size(), bytes, count, level);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

}  // namespace

Bytes TChdWriter::Write(std::uint32_t codec, const std::vector<Bytes>& hunks,
                        const std::function<Bytes(const Bytes&)>& compress) const {
  Bytes file(chd::kHeaderBytesV5, 0);
  std::copy_n("MComprHD", 8, file.begin());
  Put32(file, 8, chd::kHeaderBytesV5);
  Put32(file, 12, 5);
  Put32(file, 16, codec);
  chd::WriteBig(file.data() + 32, LogicalBytes, 8);
  Put32(file, 56, HunkBytes);
  Put32(file, 60, kChdFrameBytes);
  chd::WriteBig(file.data() + 48, file.size(), 8);
  for (std::size_t i = 0; i < Metadata.size(); ++i) {
    const Bytes& data = Metadata[i].second;
    Bytes entry(16, 0);
    Put32(entry, 0, Metadata[i].first);
    // The length shares its word with a top byte, so it has 24 bits; ChdMetadataOf masks the top
    // byte off again.
    Put32(entry, 4, 0x01000000u | std::uint32_t(data.size()));
    // Nothing of this entry is in the file yet, so file.size() is still its own start. An entry at
    // 200 with 10 bytes of data names 226 as the next; the last entry names 0, which ends the
    // chain.
    const std::uint64_t next = i + 1 < Metadata.size() ? file.size() + 16 + data.size() : 0;
    chd::WriteBig(entry.data() + 8, next, 8);
    file.insert(file.end(), entry.begin(), entry.end());
    file.insert(file.end(), data.begin(), data.end());
  }
  const std::uint64_t first = file.size();
  // Kinds: codec 0, or 5 (the same as an earlier hunk, named in 32 bits).
  std::vector<int> same(hunks.size(), -1);
  std::vector<std::uint32_t> lengths(hunks.size());
  for (std::size_t h = 0; h < hunks.size(); ++h) {
    // Looks for an equal hunk among the earlier ones that are stored themselves, so a reference
    // found here leads straight to data. Of three equal hunks 0, 1 and 2, both 1 and 2 name 0.
    for (std::size_t e = 0; e < h && same[h] < 0; ++e) {
      if (same[e] < 0 && hunks[e] == hunks[h]) same[h] = int(e);
    }
    // Runs after the search so that a forced reference wins over a found one. Such a hunk is never
    // compressed, and its own content does not reach the file.
    for (const auto& [hunk, named] : Same) {
      if (hunk == h) same[h] = int(named);
    }
    if (same[h] >= 0) continue;
    const Bytes payload = compress(hunks[h]);
    lengths[h] = std::uint32_t(payload.size());
    file.insert(file.end(), payload.begin(), payload.end());
  }
  Bytes stream;
  std::uint64_t bit = 0;
  for (int symbol = 0; symbol < 16; ++symbol) PutBits(stream, bit, 4, 4);  // 16 codes of 4 bits: code = symbol
  // The kinds of all hunks come before any of their fields, since the kind decides how many bits
  // follow: 24 + 16 for a stored hunk, 32 for a reference.
  for (std::size_t h = 0; h < hunks.size(); ++h) PutBits(stream, bit, same[h] < 0 ? 0 : 5, 4);
  // The map's CRC runs over the unpacked 12-byte records, not over the bit stream: kind, 3 bytes
  // of length, 6 of offset, 2 of CRC. A reference puts the hunk number where the offset goes and
  // leaves length and CRC zero.
  std::uint16_t crc = 0xFFFF;
  std::uint64_t offset = first;
  for (std::size_t h = 0; h < hunks.size(); ++h) {
    std::uint8_t record[12] = {};
    if (same[h] < 0) {
      PutBits(stream, bit, lengths[h], 24);
      // Taken over the hunk before compression, so it checks what a decoder gives back.
      const std::uint16_t hunkCrc = chd::Crc16(hunks[h].data(), hunks[h].size());
      PutBits(stream, bit, hunkCrc, 16);
      chd::WriteBig(record + 1, lengths[h], 3);
      chd::WriteBig(record + 4, offset, 6);
      chd::WriteBig(record + 10, hunkCrc, 2);
      // References take no room among the payloads, so the offset moves on for stored hunks alone.
      offset += lengths[h];
    } else {
      PutBits(stream, bit, std::uint64_t(same[h]), 32);
      record[0] = 5;
      chd::WriteBig(record + 4, std::uint64_t(same[h]), 6);
    }
    crc = chd::Crc16(record, sizeof record, crc);
  }
  // The map goes at the current end of the file, so this has to come after the last payload and
  // before the map is appended.
  chd::WriteBig(file.data() + 40, file.size(), 8);
  Bytes map(16, 0);
  Put32(map, 0, std::uint32_t(stream.size()));
  chd::WriteBig(map.data() + 4, first, 6);
  chd::WriteBig(map.data() + 10, crc, 2);
  // The widths of the length and reference fields; they must match the counts given to PutBits
  // above.
  map[12] = 24;
  map[13] = 32;
  file.insert(file.end(), map.begin(), map.end());
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

// The metadata entries of a CHD, as they stand.
std::vector<std::pair<std::uint32_t, Bytes>> ChdMetadataOf(const Bytes& file) {
  std::vector<std::pair<std::uint32_t, Bytes>> entries;
  for (std::uint64_t at = chd::Read64(file.data() + 48); at != 0; at = chd::Read64(file.data() + at + 8)) {
    const std::uint32_t length = chd::Read32(file.data() + at + 4) & 0xFFFFFF;
    entries.emplace_back(chd::Read32(file.data() + at), Bytes(file.begin() + at + 16, file.begin() + at + 16 + length));
  }
  return entries;
}

// A hunk as cdzs stores it: frames whose sync and ECC are right flagged and
// those bytes left out, the sectors and the subcode each a zstd frame.
Bytes CdZstdHunk(const Bytes& hunk, int level) {
  const std::size_t frames = hunk.size() / kChdFrameBytes;
  Bytes sectors, subcode, bitmap((frames + 7) / 8, 0);
  for (std::size_t i = 0; i < frames; ++i) {
    Bytes frame(hunk.begin() + i * kChdFrameBytes, hunk.begin() + (i + 1) * kChdFrameBytes);
    Bytes again = frame;
    // If rebuilding sync and ECC leaves the frame as it was, a reader can do the same, and the
    // bytes may go. A frame that differs is kept whole with its flag clear.
    RestoreSyncAndEcc(again.data());
    if (again == frame) {
      bitmap[i / 8] |= std::uint8_t(1 << (i % 8));
      // The bytes are zeroed rather than removed, so a sector keeps its 2,352 bytes and its place.
      std::fill(frame.begin(), frame.begin() + 12, 0);
      std::fill(frame.begin() + 2076, frame.begin() + 2352, 0);
    }
    sectors.insert(sectors.end(), frame.begin(), frame.begin() + 2352);
    subcode.insert(subcode.end(), frame.begin() + 2352, frame.end());
  }
  const Bytes base = Zstd(sectors.data(), sectors.size(), level);
  const Bytes sub = Zstd(subcode.data(), subcode.size(), level);
  Bytes payload = bitmap;
  // Only the sectors' length is written; the subcode runs to the payload's end. A hunk of 19,584
  // bytes gets a 2-byte length, one of 65,536 a 3-byte one.
  const int lengthBytes = hunk.size() < 65536 ? 2 : 3;
  payload.resize(payload.size() + std::size_t(lengthBytes));
  chd::WriteBig(payload.data() + bitmap.size(), base.size(), lengthBytes);
  payload.insert(payload.end(), base.begin(), base.end());
  payload.insert(payload.end(), sub.begin(), sub.end());
  return payload;
}

Bytes RecompressedWithZstd(const Bytes& source) {
  auto file = std::make_shared<const Bytes>(source);
  TChd chd;
  TChdRefusal refusal;
  const TContainerSource read = [file](std::uint64_t offset, std::uint8_t* out, std::size_t count) -> std::size_t {
    if (offset >= file->size()) return 0;
    // A read across the end is cut short: 20 bytes asked for at 90 of a 100-byte file give 10.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, file->size() - offset));
    std::copy_n(file->data() + offset, n, out);
    return n;
  };
  // An ASSERT cannot be used in a function that returns a value, so after a failure here the work
  // goes on.
  EXPECT_TRUE(OpenChd(read, file->size(), chd, refusal)) << refusal.Text();
  TChdDecoder decoder(chd);
  std::vector<Bytes> hunks(chd.Hunks.size(), Bytes(chd.HunkBytes));
  for (std::size_t h = 0; h < hunks.size(); ++h) {
    EXPECT_TRUE(decoder.DecodeHunk(h, hunks[h].data())) << decoder.Refusal.Text();
  }
  const TChdWriter writer{chd.HunkBytes, chd.LogicalBytes, ChdMetadataOf(source), {}};
  return writer.Write(chd::kCdZstd, hunks, [](const Bytes& hunk) { return CdZstdHunk(hunk); });
}

Bytes ChdOfRawImage(const Bytes& raw) {
  constexpr std::size_t kFramesPerHunk = 8;
  const std::size_t frames = raw.size() / kRawSectorSize;
  const std::size_t stored = (frames + 3) / 4 * 4;  // padded to whole 4 frames
  // Ten frames are stored as 12 and need two hunks of 8. The last four slots stay zero and lie
  // past LogicalBytes, while the track text still says 10 frames.
  std::vector<Bytes> hunks((stored + kFramesPerHunk - 1) / kFramesPerHunk, Bytes(kFramesPerHunk * kChdFrameBytes, 0));
  for (std::size_t f = 0; f < frames; ++f) {
    // Frame 10 goes to hunk 1, slot 2. The subcode after each sector stays zero.
    std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(f * kRawSectorSize), kRawSectorSize,
                hunks[f / kFramesPerHunk].begin() + static_cast<std::ptrdiff_t>(f % kFramesPerHunk * kChdFrameBytes));
  }
  const std::string track = "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
                            " PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:0";
  Bytes text(track.begin(), track.end());
  // The closing zero byte belongs to the entry and is counted in its length.
  text.push_back(0);
  const TChdWriter writer{
      std::uint32_t(kFramesPerHunk * kChdFrameBytes), stored * kChdFrameBytes, {{chd::kTrackText2, text}}, {}};
  return writer.Write(chd::kCdZstd, hunks, [](const Bytes& hunk) { return CdZstdHunk(hunk, 3); });
}
