/*
 * Opens a CHD, checks its header, hunk map and track metadata, and turns its hunks back into the
 * bytes of a CD image. OpenChd fills a TChd in a fixed order: header, size limits, the map for its
 * version, the place of each hunk in the file, then the tracks, each step relying on what the ones
 * before it checked. TChdDecoder works on that filled TChd: ReadImage goes from an image offset to
 * a track, from there to a frame, and Frame decodes the hunk that holds it and keeps it for the
 * next call. Failures come back as a problem and a detail, with false or null.
 */
#include "disc/Chd.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "Limits.h"
#include "disc/ChdCodecs.h"
#include "disc/ChdFormat.h"
#include "disc/ChdMap.h"

namespace chd {

// Takes the code's bytes from the highest down. One byte outside printable ASCII turns the whole
// result into hexadecimal, whatever text was gathered before it: a code of 1 gives "0x00000001".
std::string FourCcText(std::uint32_t fourCc) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(fourCc >> shift);
    if (c < 0x20 || c > 0x7E)
      return "0x" + [&] {
        static const char kHex[] = "0123456789ABCDEF";
        std::string hex;
        for (int nibble = 28; nibble >= 0; nibble -= 4) hex += kHex[(fourCc >> nibble) & 0xF];
        return hex;
      }();
    text += c;
  }
  return text;
}

// Eight bytes at a time: table k holds what a byte does followed by k more.
std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc) {
  using TTables = std::array<std::array<std::uint16_t, 256>, 8>;
  // Built once, on the first call; the initialisation of a function's static is thread-safe in
  // C++.
  static const TTables kTables = [] {
    TTables t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i << 8;
      // Bits shifted above the sixteenth stay in `c` until the cast drops them, as the test looks
      // at bit 15 alone. For i = 1, seven shifts bring 0x0100 to 0x8000 and the eighth applies the
      // polynomial, so t[0][1] is 0x1021.
      for (int bit = 0; bit < 8; ++bit) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
      t[0][i] = static_cast<std::uint16_t>(c);
    }
    // Each table takes the one before it a zero byte further, so it must be filled after that one.
    // t[1][1] is 0x2100 ^ t[0][0x10], that is 0x2100 ^ 0x1231 = 0x3331.
    for (std::size_t k = 1; k < 8; ++k) {
      for (unsigned i = 0; i < 256; ++i)
        t[k][i] = static_cast<std::uint16_t>(t[k - 1][i] << 8 ^ t[0][t[k - 1][i] >> 8]);
    }
    return t;
  }();
  const TTables& t = kTables;
  // The running CRC has 16 bits, so it folds into the first two bytes of the eight; the other six
  // are looked up as they are. The first byte has seven more after it and so uses table 7, the
  // last uses table 0.
  for (; count >= 8; bytes += 8, count -= 8) {
    crc =
        static_cast<std::uint16_t>(t[7][bytes[0] ^ crc >> 8] ^ t[6][bytes[1] ^ (crc & 0xFF)] ^ t[5][bytes[2]] ^
                                   t[4][bytes[3]] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]]);
  }
  // The up to seven bytes left over go one at a time, with the same result as the wide step.
  for (; count > 0; ++bytes, --count) crc = static_cast<std::uint16_t>(crc << 8 ^ t[0][(crc >> 8 ^ *bytes) & 0xFF]);
  return crc;
}

// zlib takes its length as a uInt, which can be narrower than size_t, so the data goes in by
// pieces of at most 1 GiB, each continuing the CRC of the last. No bytes at all give zlib's
// starting value, 0.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count) {
  uLong crc = crc32(0, nullptr, 0);
  for (std::size_t done = 0; done < count;) {
    const std::size_t piece = std::min<std::size_t>(count - done, 1u << 30);
    crc = crc32(crc, bytes + done, static_cast<uInt>(piece));
    done += piece;
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace chd

namespace {

struct TProblemText {
  TChdProblem Problem;
  const char* Text;
};
// Looked up by the Problem field, so the order is free, but a new TChdProblem needs a row here or
// ChdProblemText gives an empty string for it.
constexpr TProblemText kProblemTexts[] = {
    {TChdProblem::None, "read"},
    {TChdProblem::NotChd, "not a CHD"},
    {TChdProblem::Version, "a CHD of a version not read"},
    {TChdProblem::Parent, "a CHD that needs its parent CHD, which is not read"},
    {TChdProblem::Truncated, "the CHD is cut short"},
    {TChdProblem::Header, "a CHD header that does not add up"},
    {TChdProblem::TooLarge, "a CHD larger than any CD"},
    {TChdProblem::Map, "a CHD hunk map that does not add up"},
    {TChdProblem::Metadata, "CHD track metadata that cannot be read"},
    {TChdProblem::NotCd, "a CHD that holds no CD"},
    {TChdProblem::Codec, "a CHD codec this build does not read"},
    {TChdProblem::Damaged, "a damaged CHD hunk"},
};

// The type names of the track metadata, chdman's first.
struct TTypeName {
  const char* Name;
  TChdTrackType Type;
};
// Several names may lead to one type. ParseTrackText compares the whole value, case included, and
// refuses a track whose type is not in this list.
constexpr TTypeName kTypeNames[] = {
    {"MODE1", TChdTrackType::Mode1},
    {"MODE1/2048", TChdTrackType::Mode1},
    {"MODE1_RAW", TChdTrackType::Mode1Raw},
    {"MODE1/2352", TChdTrackType::Mode1Raw},
    {"MODE2", TChdTrackType::Mode2},
    {"MODE2/2336", TChdTrackType::Mode2},
    {"MODE2_FORM1", TChdTrackType::Mode2Form1},
    {"MODE2/2048", TChdTrackType::Mode2Form1},
    {"MODE2_FORM2", TChdTrackType::Mode2Form2},
    {"MODE2/2324", TChdTrackType::Mode2Form2},
    {"MODE2_FORM_MIX", TChdTrackType::Mode2FormMix},
    {"MODE2_RAW", TChdTrackType::Mode2Raw},
    {"MODE2/2352", TChdTrackType::Mode2Raw},
    {"CDI/2352", TChdTrackType::Mode2Raw},
    {"AUDIO", TChdTrackType::Audio},
};

// The bytes of each frame a track of the type keeps, and its mode in a cue
// sheet; in the order of the binary metadata's numbers.
struct TTypeInfo {
  TChdTrackType Type;
  std::uint32_t SectorBytes;
  const char* CueMode;
};
constexpr TTypeInfo kTypes[] = {
    {TChdTrackType::Mode1, 2048, "MODE1/2048"},      {TChdTrackType::Mode1Raw, 2352, "MODE1/2352"},
    {TChdTrackType::Mode2, 2336, "MODE2/2336"},      {TChdTrackType::Mode2Form1, 2048, "MODE2/2048"},
    {TChdTrackType::Mode2Form2, 2324, "MODE2/2324"}, {TChdTrackType::Mode2FormMix, 2336, "MODE2/2336"},
    {TChdTrackType::Mode2Raw, 2352, "MODE2/2352"},   {TChdTrackType::Audio, 2352, "AUDIO"},
};

// Indexes by the enumerator's value, so the rows of kTypes must stand in the order of
// TChdTrackType. ParseTrackBinary indexes the same table by the number in the file, which ties
// that order to the format too.
const TTypeInfo& InfoOf(TChdTrackType type) {
  return kTypes[static_cast<std::size_t>(type)];
}

// Returns false in every case, so that a caller can record the reason and leave in one statement.
bool Refuse(TChdRefusal& refusal, TChdProblem problem, std::string detail = {}) {
  refusal.Problem = problem;
  refusal.Detail = std::move(detail);
  return false;
}

// The count is compared with what is left after the offset rather than added to it, since a sum
// with an offset taken from the file could wrap around. A source that delivers fewer bytes than
// asked counts as a failure too.
bool ReadExactly(const TChd& chd, std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  if (offset > chd.FileBytes || count > chd.FileBytes - offset) return false;
  return chd.Source(offset, out, count) == count;
}

// A decimal number of at most `limit`.
bool ParseCount(const std::string& text, std::uint64_t limit, std::uint32_t& value) {
  // Ten digits reach 9,999,999,999 at most, which 64 bits hold, so the sum below cannot overflow.
  // The limit is tested before the value is narrowed to 32 bits, and `value` is left alone on
  // failure.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + std::uint64_t(c - '0');
  }
  if (number > limit) return false;
  value = static_cast<std::uint32_t>(number);
  return true;
}

// One track of text metadata: "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE
// FRAMES:200 ..." (the older tag without the gaps).
bool ParseTrackText(const std::string& text, TChdTrack& track, std::string& problem, std::uint64_t limit) {
  // Which of the fields that a track must have were read; the fields may come in any order, and
  // the gaps may be missing.
  bool number = false, type = false, subtype = false, frames = false;
  for (std::size_t at = 0; at < text.size();) {
    // At the last word find gives npos, which min turns into the text's size; `at` then lands one
    // past the end and the loop stops.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    const std::size_t colon = word.find(':');
    if (colon == std::string::npos) return problem = "'" + word + "' is no field", false;
    const std::string key = word.substr(0, colon);
    const std::string value = word.substr(colon + 1);
    bool good = true;
    if (key == "TRACK") {
      std::uint32_t n = 0;
      // Number 0 is refused here; whether the numbers run on from 1 is for ReadTracks to check,
      // which sees all the tracks.
      good = number = ParseCount(value, 99, n) && n > 0;
      track.Number = n;
    } else if (key == "TYPE") {
      const auto named = std::find_if(std::begin(kTypeNames), std::end(kTypeNames),
                                      [&](const TTypeName& name) { return value == name.Name; });
      good = type = named != std::end(kTypeNames);
      if (good) track.Type = named->Type;
    } else if (key == "SUBTYPE") {
      good = subtype = value == "RW" || value == "RW_RAW" || value == "NONE";
      track.Subcode = value != "NONE";
    } else if (key == "FRAMES") {
      good = frames = ParseCount(value, limit, track.Frames);
    } else if (key == "PREGAP") {
      good = ParseCount(value, limit, track.Pregap);
    } else if (key == "PGTYPE") {
      // A value that begins with V says that the pregap's frames are stored in the CHD and counted
      // in FRAMES. Otherwise CueSheet names the gap as one that the image does not hold.
      track.PregapStored = !value.empty() && value[0] == 'V';
    } else if (key == "POSTGAP") {
      good = ParseCount(value, limit, track.Postgap);
    }
    // PGSUB, and fields not known, say nothing of where frames lie.
    if (!good) return problem = "'" + word + "' cannot be read", false;
  }
  if (!number || !type || !subtype || !frames) return problem = "a track without its number, type or frames", false;
  // Tested after the loop, because PREGAP, PGTYPE and FRAMES may come in any order.
  if (track.StoredPregap() > track.Frames) return problem = "a pregap stored longer than its track", false;
  // Fills the track up to a multiple of 4 frames: 201 frames get 3 more. The outer remainder turns
  // the 4 that a track of 200 would get into 0.
  track.PadFrames = (4 - track.Frames % 4) % 4;
  return true;
}

// The oldest, binary metadata: a count of tracks, then 99 records of type,
// subtype, data and subcode sizes, frames and padding frames, in the byte
// order of the machine that wrote it.
bool ParseTrackBinary(const std::vector<std::uint8_t>& data, std::vector<TChdTrack>& tracks, std::string& problem,
                      std::uint64_t maxFrames) {
  constexpr std::size_t kRecords = 99;
  if (data.size() < 4 + kRecords * 24) return problem = "binary track metadata cut short", false;
  // The count tells the byte order, as it is at most 99 when read the right way round. A
  // little-endian 12 read as big-endian is 0x0C000000, far above that. A count of 0 looks the same
  // both ways and is refused below.
  bool little = chd::Read32(data.data()) > kRecords;
  const auto word = [&](std::size_t i) {
    const std::uint8_t* p = data.data() + 4 * i;
    // The top byte is widened before its shift, as a byte of 0x80 or more would otherwise be
    // shifted into the sign bit of an int.
    return little ? std::uint32_t(p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24) : chd::Read32(p);
  };
  const std::uint32_t count = word(0);
  if (count == 0 || count > kRecords)
    return problem = "binary track metadata of " + std::to_string(count) + " tracks", false;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Word 0 is the count, then six words make a record: the second track's begins at word 7, byte
    // 28. Words 2 and 3 of a record, the two sizes, are not used; ReadTracks takes the sector size
    // from the type.
    const std::size_t at = 1 + std::size_t(i) * 6;
    TChdTrack track;
    track.Number = i + 1;
    // The type is checked before it indexes kTypes. Of the subcode types 0, 1 and 2, the last
    // means that the track has none.
    if (word(at) >= std::size(kTypes) || word(at + 1) > 2) return problem = "a track of no type known", false;
    track.Type = kTypes[word(at)].Type;
    track.Subcode = word(at + 1) != 2;
    track.Frames = word(at + 4);
    track.PadFrames = word(at + 5);
    // The padding comes from the file here, not from a computation as in ParseTrackText, so it
    // needs the limit as well.
    if (track.Frames > maxFrames || track.PadFrames > maxFrames) {
      return problem = "a track longer than any CD", false;
    }
    tracks.push_back(track);
  }
  return true;
}

// The header's fields, whatever its version.
struct THeader {
  std::uint32_t Version = 0;
  std::uint32_t Bytes = 0;
  std::uint64_t LogicalBytes = 0;
  std::uint64_t MapOffset = 0;
  std::uint64_t MetadataOffset = 0;
  std::uint32_t HunkBytes = 0;
  // Versions 3 and 4 do not state a unit size; this default lets them pass the check in OpenChd
  // that version 5 has to meet with its own field.
  std::uint32_t UnitBytes = kChdFrameBytes;
  std::uint64_t Hunks = 0;  // versions 3 and 4 state it
  bool HasParent = false;
  std::uint32_t Compression = 0;  // versions 3 and 4
  // Version 5 names up to four. Older versions use the first slot alone. A zero in the first slot
  // marks a CHD that is not compressed.
  std::uint32_t Codecs[4] = {};
};

bool AllZero(const std::uint8_t* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

bool ReadHeader(const TChd& chd, THeader& header, TChdRefusal& refusal) {
  std::uint8_t h[chd::kHeaderBytesV5] = {};
  // Asks for the longest header but takes what a short file has. The first 16 bytes are enough for
  // the signature, the length and the version; whether the rest is there is checked once the
  // version tells how much is needed.
  const std::size_t got = chd.Source(0, h, std::min<std::uint64_t>(sizeof h, chd.FileBytes));
  if (got < 16 || std::memcmp(h, "MComprHD", 8) != 0) return Refuse(refusal, TChdProblem::NotChd);
  header.Bytes = chd::Read32(h + 8);
  header.Version = chd::Read32(h + 12);
  const std::string version = "version " + std::to_string(header.Version);
  const std::size_t expected = header.Version == 5   ? chd::kHeaderBytesV5
                               : header.Version == 4 ? chd::kHeaderBytesV4
                               : header.Version == 3 ? chd::kHeaderBytesV3
                                                     : 0;
  // The version is judged before the length and the missing bytes, so a CHD of an unknown version
  // is reported as that, not as damaged or cut short.
  if (expected == 0) return Refuse(refusal, TChdProblem::Version, version);
  if (header.Bytes != expected) {
    return Refuse(refusal, TChdProblem::Header,
                  version + " with a header of " + std::to_string(header.Bytes) + " bytes");
  }
  if (got < expected) return Refuse(refusal, TChdProblem::Truncated, "in its header");
  if (header.Version == 5) {
    for (int slot = 0; slot < 4; ++slot) header.Codecs[slot] = chd::Read32(h + 16 + 4 * slot);
    header.LogicalBytes = chd::Read64(h + 32);
    header.MapOffset = chd::Read64(h + 40);
    header.MetadataOffset = chd::Read64(h + 48);
    header.HunkBytes = chd::Read32(h + 56);
    header.UnitBytes = chd::Read32(h + 60);
    // Any byte that is not zero in this field names a parent. The older versions have a flag for
    // it instead.
    header.HasParent = !AllZero(h + 104, 20);
  } else {
    header.HasParent = chd::Read32(h + 16) & 1;
    header.Compression = chd::Read32(h + 20);
    header.Hunks = chd::Read32(h + 24);
    header.LogicalBytes = chd::Read64(h + 28);
    header.MetadataOffset = chd::Read64(h + 36);
    // Version 3 keeps the hunk size at byte 76, version 4 at byte 44.
    header.HunkBytes = header.Version == 4 ? chd::Read32(h + 44) : chd::Read32(h + 76);
    // These versions state no offset for the map: it follows the header directly.
    header.MapOffset = header.Bytes;
    // Deflate of whole hunks, or none; the third was never written for a CD.
    if (header.Compression == 1 || header.Compression == 2) {
      header.Codecs[0] = chd::kZlib;
    } else if (header.Compression != 0) {
      return Refuse(refusal, TChdProblem::Codec,
                    header.Compression == 3 ? "A/V Huffman" : "compression " + std::to_string(header.Compression));
    }
  }
  if (header.HasParent) return Refuse(refusal, TChdProblem::Parent);
  return true;
}

bool ReadV5Map(TChd& chd, const THeader& header, TChdRefusal& refusal) {
  if (header.Codecs[0] == 0) {
    // Not compressed: each hunk's place in hunks, or 0 for one not stored.
    const std::size_t bytes = chd.Hunks.size() * 4;
    std::vector<std::uint8_t> map(bytes);
    if (!ReadExactly(chd, header.MapOffset, map.data(), bytes))
      return Refuse(refusal, TChdProblem::Truncated, "in its map");
    for (std::size_t hunk = 0; hunk < chd.Hunks.size(); ++hunk) {
      const std::uint32_t place = chd::Read32(map.data() + 4 * hunk);
      TChdHunk& entry = chd.Hunks[hunk];
      // Place 0 would be the header's own, so it is free to mark a hunk that reads as zeros.
      entry.Kind = place ? TChdHunk::TKind::Stored : TChdHunk::TKind::Zeros;
      // Widened before the product, which may pass 32 bits. Place 3 with hunks of 19,584 bytes is
      // byte 58,752 of the file.
      entry.Offset = std::uint64_t(place) * chd.HunkBytes;
      entry.Length = chd.HunkBytes;
    }
    return true;
  }
  std::uint8_t mapHeader[kChdMapHeaderBytes];
  if (!ReadExactly(chd, header.MapOffset, mapHeader, sizeof mapHeader)) {
    return Refuse(refusal, TChdProblem::Truncated, "in its map");
  }
  // At most a byte for each hunk's kind and six for its fields, and the code.
  const std::uint64_t bytes = ChdMapStreamBytes(mapHeader);
  // Tested before the buffer is allocated, so that a false length in the file cannot ask for more
  // memory than the hunk count justifies: 100 hunks allow at most 764 bytes.
  if (bytes > chd.Hunks.size() * 7 + 64) return Refuse(refusal, TChdProblem::Map, "longer than its hunks need");
  std::vector<std::uint8_t> stream(static_cast<std::size_t>(bytes));
  if (!ReadExactly(chd, header.MapOffset + sizeof mapHeader, stream.data(), stream.size())) {
    return Refuse(refusal, TChdProblem::Truncated, "in its map");
  }
  std::string problem;
  if (!ReadChdMap(mapHeader, stream.data(), stream.size(), chd, problem)) {
    return Refuse(refusal, TChdProblem::Map, problem);
  }
  return true;
}

// Versions 3 and 4: 16 bytes a hunk, after the header.
bool ReadV3Map(TChd& chd, const THeader& header, TChdRefusal& refusal) {
  const std::size_t bytes = chd.Hunks.size() * 16;
  std::vector<std::uint8_t> map(bytes);
  if (!ReadExactly(chd, header.MapOffset, map.data(), bytes))
    return Refuse(refusal, TChdProblem::Truncated, "in its map");
  for (std::size_t hunk = 0; hunk < chd.Hunks.size(); ++hunk) {
    const std::uint8_t* e = map.data() + 16 * hunk;
    TChdHunk& entry = chd.Hunks[hunk];
    const std::uint8_t flags = e[15];
    entry.Offset = chd::Read64(e);
    entry.Crc = chd::Read32(e + 8);
    // A length of 24 bits: the low 16 at byte 12, big-endian, the high 8 at byte 14. Bytes 12 34
    // 01 in hexadecimal give 0x011234, or 70,196.
    entry.Length = chd::Read16(e + 12) | std::uint32_t(e[14]) << 16;
    entry.HasCrc = !(flags & 0x10);
    // Tells DecodeInto to compare with a CRC-32 and not with the 16-bit one.
    entry.Crc32 = true;
    const std::string which = "hunk " + std::to_string(hunk);
    switch (flags & 0x0F) {
      case 1:
        if (header.Codecs[0] == 0)
          return Refuse(refusal, TChdProblem::Map, which + " is compressed in a CHD that is not");
        entry.Kind = TChdHunk::TKind::Codec;
        break;
      case 2:
        entry.Kind = TChdHunk::TKind::Stored;
        // The length in the map is set aside, since a stored hunk is read whole.
        entry.Length = chd.HunkBytes;
        break;
      case 3:
        // Offset is no place in the file here but the eight bytes that DecodeInto repeats through
        // the hunk.
        entry.Kind = TChdHunk::TKind::Mini;
        break;
      case 4:
        // Offset is the number of another hunk here. It must be an earlier one, whose entry is
        // already complete.
        if (entry.Offset >= hunk)
          return Refuse(refusal, TChdProblem::Map, which + " is the same as a hunk not before it");
        // Copies the whole entry, CRC included. If the earlier hunk was itself such a reference,
        // it already holds the final entry, so the decoder never follows a chain.
        entry = chd.Hunks[static_cast<std::size_t>(entry.Offset)];
        break;
      case 6:
        return Refuse(refusal, TChdProblem::Codec, "a second codec, in " + which);
      default:
        return Refuse(refusal, TChdProblem::Map, which + " of kind " + std::to_string(flags & 0x0F));
    }
  }
  return true;
}

// The track metadata: the text tags first, as MAME reads them, then the
// binary one.
bool ReadTracks(TChd& chd, const THeader& header, TChdRefusal& refusal, const TLimits& limits) {
  std::vector<std::string> texts[2];  // CHTR, CHT2
  std::vector<std::uint8_t> binary;
  bool hasBinary = false;
  std::uint64_t read = 0;
  std::size_t entries = 0;
  // The entries form a list linked by file offsets, and an offset of 0 ends it.
  for (std::uint64_t at = header.MetadataOffset; at != 0;) {
    std::uint8_t entry[16];
    if (!ReadExactly(chd, at, entry, sizeof entry)) return Refuse(refusal, TChdProblem::Truncated, "in its metadata");
    const std::uint32_t tag = chd::Read32(entry);
    // The length is the low 24 bits; the top byte of the word is not part of it.
    const std::uint32_t length = chd::Read32(entry + 4) & 0xFFFFFF;
    // Each entry counts with its own 16 bytes, so even empty ones use up the limit. The check
    // comes before the data is allocated.
    read += sizeof entry + length;
    // A chain that loops, or holds more than any CD's, ends here.
    if (read > limits.ChdMetadataBytes || ++entries > 4096)
      return Refuse(refusal, TChdProblem::TooLarge, "its metadata");
    if (tag == chd::kGdTrack || tag == chd::kGdTrackOld) return Refuse(refusal, TChdProblem::NotCd, "a GD-ROM");
    if (tag == chd::kTrackText || tag == chd::kTrackText2 || tag == chd::kTrackBinary) {
      std::vector<std::uint8_t> data(length);
      if (!ReadExactly(chd, at + sizeof entry, data.data(), length)) {
        return Refuse(refusal, TChdProblem::Truncated, "in its metadata");
      }
      if (tag == chd::kTrackBinary) {
        binary = std::move(data);
        hasBinary = true;
      } else {
        // The text ends at its first zero byte, or with the entry if it has none.
        const auto end = std::find(data.begin(), data.end(), std::uint8_t(0));
        texts[tag == chd::kTrackText ? 0 : 1].emplace_back(data.begin(), end);
      }
    }
    at = chd::Read64(entry + 8);
  }
  std::string problem;
  // The two tags are never mixed: one CHTR entry is enough for all of CHT2 to be ignored.
  const std::vector<std::string>& text = texts[0].empty() ? texts[1] : texts[0];
  if (!text.empty()) {
    if (text.size() > 99) return Refuse(refusal, TChdProblem::Metadata, "more than 99 tracks");
    for (const std::string& line : text) {
      TChdTrack track;
      if (!ParseTrackText(line, track, problem, limits.ChdFrames))
        return Refuse(refusal, TChdProblem::Metadata, problem);
      // Tracks must come as 1, 2, 3 and so on in the order of the list, so that a track's place in
      // chd.Tracks is its number less one. This relies on OpenChd having started with no tracks.
      if (track.Number != chd.Tracks.size() + 1) {
        return Refuse(refusal, TChdProblem::Metadata, "track " + std::to_string(track.Number) + " out of order");
      }
      chd.Tracks.push_back(track);
    }
  } else if (hasBinary) {
    if (!ParseTrackBinary(binary, chd.Tracks, problem, limits.ChdFrames))
      return Refuse(refusal, TChdProblem::Metadata, problem);
  } else {
    return Refuse(refusal, TChdProblem::NotCd, "no CD track metadata");
  }
  // Back to back, each padded to whole 4 frames; the image without the padding.
  std::uint64_t frame = 0, imageFrame = 0, imageOffset = 0;
  // Keeps two positions for each track. After a first track of 201 frames with 3 of padding, the
  // second begins at frame 204 of the CHD but at frame 201 of the image.
  for (TChdTrack& track : chd.Tracks) {
    track.SectorBytes = InfoOf(track.Type).SectorBytes;
    track.ChdFrame = frame;
    track.ImageFrame = imageFrame;
    track.ImageOffset = imageOffset;
    frame += std::uint64_t(track.Frames) + track.PadFrames;
    imageFrame += track.Frames;
    imageOffset += track.ImageBytes();
  }
  // The tracks with their padding must fill the hunks exactly. Later reads rely on this: every
  // frame of a track then lies in a hunk that the map has.
  if (frame * kChdFrameBytes != chd.LogicalBytes) {
    return Refuse(refusal, TChdProblem::Metadata,
                  "its tracks hold " + std::to_string(frame) + " frames, its hunks " +
                      std::to_string(chd.LogicalBytes / kChdFrameBytes));
  }
  chd.ImageBytes = imageOffset;
  return true;
}

// Minutes, seconds and frames of 1/75 s, as a cue sheet writes them: 200 frames are 00:02:50.
std::string Time(std::uint64_t frames) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(frames / 75 / 60), unsigned(frames / 75 % 60),
                unsigned(frames % 75));
  return text;
}

}  // namespace

const char* ChdProblemText(TChdProblem problem) {
  for (const TProblemText& entry : kProblemTexts) {
    if (entry.Problem == problem) return entry.Text;
  }
  return "";
}

std::string TChdRefusal::Text() const {
  std::string text = ChdProblemText(Problem);
  if (!Detail.empty()) text += ": " + Detail;
  return text;
}

const char* CueModeOf(TChdTrackType type) {
  return InfoOf(type).CueMode;
}

bool OpenChd(TContainerSource source, std::uint64_t size, TChd& chd, TChdRefusal& refusal, const TLimits& limits) {
  // Clears whatever an earlier call left, since the readers below append tracks and count on an
  // empty list. After a failure `chd` stays partly filled and is not for use.
  chd = TChd();
  refusal = TChdRefusal();
  chd.Source = std::move(source);
  chd.FileBytes = size;
  THeader header;
  if (!ReadHeader(chd, header, refusal)) return false;
  chd.Version = header.Version;
  chd.HunkBytes = header.HunkBytes;
  chd.LogicalBytes = header.LogicalBytes;
  std::copy(std::begin(header.Codecs), std::end(header.Codecs), std::begin(chd.Codecs));
  if (header.UnitBytes != kChdFrameBytes) {
    return Refuse(refusal, TChdProblem::NotCd, "units of " + std::to_string(header.UnitBytes) + " bytes");
  }
  // A size of zero must be refused before the divisions below.
  if (header.HunkBytes == 0 || header.HunkBytes % kChdFrameBytes != 0) {
    return Refuse(refusal, TChdProblem::Header,
                  "hunks of " + std::to_string(header.HunkBytes) + " bytes, not whole frames");
  }
  // This limit and the one on frames come before the hunk table is sized and the map read, so that
  // the header's numbers cannot ask for memory without bound.
  if (header.HunkBytes > limits.ChdHunkBytes) {
    return Refuse(refusal, TChdProblem::TooLarge, "hunks of " + std::to_string(header.HunkBytes) + " bytes");
  }
  if (header.LogicalBytes % kChdFrameBytes != 0)
    return Refuse(refusal, TChdProblem::Header, "no whole number of frames");
  if (header.LogicalBytes / kChdFrameBytes > limits.ChdFrames) {
    return Refuse(refusal, TChdProblem::TooLarge, std::to_string(header.LogicalBytes / kChdFrameBytes) + " frames");
  }
  chd.FramesPerHunk = header.HunkBytes / kChdFrameBytes;
  // Rounded up, as the last hunk may be filled in part: 100 frames at 8 a hunk make 13 hunks.
  const std::uint64_t hunks = (header.LogicalBytes + header.HunkBytes - 1) / header.HunkBytes;
  if (header.Version < 5 && header.Hunks != hunks) {
    return Refuse(refusal, TChdProblem::Header, std::to_string(header.Hunks) + " hunks for " + std::to_string(hunks));
  }
  chd.Hunks.resize(static_cast<std::size_t>(hunks));
  if (!(header.Version == 5 ? ReadV5Map(chd, header, refusal) : ReadV3Map(chd, header, refusal))) return false;
  for (std::size_t hunk = 0; hunk < chd.Hunks.size(); ++hunk) {
    const TChdHunk& entry = chd.Hunks[hunk];
    // The other kinds take no bytes of their own from the file, and Offset may hold a pattern
    // instead of a place.
    if (entry.Kind != TChdHunk::TKind::Codec && entry.Kind != TChdHunk::TKind::Stored) continue;
    const std::string which = "hunk " + std::to_string(hunk);
    // Written as a subtraction, because Offset comes from the file and a sum with Length could
    // wrap around.
    if (entry.Offset > size || entry.Length > size - entry.Offset) {
      return Refuse(refusal, TChdProblem::Truncated, which + " lies past the end of the file");
    }
    if (entry.Kind != TChdHunk::TKind::Codec) continue;
    // No codec makes a hunk much larger; a writer stores such a hunk as it is.
    if (entry.Length > 2 * std::uint64_t(chd.HunkBytes) + 1024) {
      return Refuse(refusal, TChdProblem::Map, which + " of " + std::to_string(entry.Length) + " bytes");
    }
    // Looks at the codecs that hunks really use: one that is named in the header but used by no
    // hunk does not stop the CHD from opening.
    if (!ReadsChdCodec(chd.Codecs[entry.Codec])) {
      return Refuse(refusal, TChdProblem::Codec, chd::FourCcText(chd.Codecs[entry.Codec]));
    }
  }
  return ReadTracks(chd, header, refusal, limits);
}

std::size_t TChd::TrackAt(std::uint64_t offset) const {
  // Finds the first track that begins after the offset; the one before it holds the offset. With
  // tracks at 0, 1,000, 1,000 and 5,000, offset 1,000 finds index 3 and gives 2. An offset at or
  // past the image's end gives Tracks.size(), which callers must not index with.
  const auto after = std::upper_bound(Tracks.begin(), Tracks.end(), offset,
                                      [](std::uint64_t at, const TChdTrack& track) { return at < track.ImageOffset; });
  if (after == Tracks.begin() || offset >= ImageBytes) return Tracks.size();
  // Tracks of no frames share an offset with the one after them: the last of those holds it.
  return std::size_t(after - Tracks.begin()) - 1;
}

std::string TChd::CueSheet(const std::string& binName, bool wholeFrames) const {
  std::string sheet = "FILE \"" + binName + "\" BINARY\n";
  for (const TChdTrack& track : Tracks) {
    char line[32];
    std::snprintf(line, sizeof line, "  TRACK %02u ", track.Number);
    sheet += line;
    // With wholeFrames, each track whose Data() holds is listed as MODE1/2352, whatever its own
    // type; the others keep the mode of their type.
    sheet += wholeFrames && track.Data() ? "MODE1/2352" : CueModeOf(track.Type);
    sheet += "\n";
    // A gap that the image does not hold becomes PREGAP, which takes no room in the file; a stored
    // one becomes INDEX 00, at the track's first frame in the image.
    if (track.Pregap > 0 && !track.PregapStored) sheet += "    PREGAP " + Time(track.Pregap) + "\n";
    if (track.StoredPregap() > 0) sheet += "    INDEX 00 " + Time(track.ImageFrame) + "\n";
    sheet += "    INDEX 01 " + Time(track.ImageIndex1()) + "\n";
    if (track.Postgap > 0) sheet += "    POSTGAP " + Time(track.Postgap) + "\n";
  }
  return sheet;
}

TChdDecoder::TChdDecoder(const TChd& chd) : Chd(chd), Codecs(std::make_unique<TCodecs>(chd)), Last(chd.HunkBytes) {}

// Defined here, where TCodecs is a complete type, as the unique_ptr needs it to be in order to
// delete it.
TChdDecoder::~TChdDecoder() = default;

bool TChdDecoder::Fail(TChdProblem problem, std::string detail) {
  Refusal.Problem = problem;
  Refusal.Detail = std::move(detail);
  return false;
}

// `out` must have room for HunkBytes. The hunk that Frame keeps is copied; any other is decoded
// straight into `out` and does not replace the kept one. After a failure `out` may be partly
// written.
bool TChdDecoder::DecodeHunk(std::uint64_t hunk, std::uint8_t* out) {
  if (hunk == LastHunk) {
    std::memcpy(out, Last.data(), Chd.HunkBytes);
    return true;
  }
  return DecodeInto(hunk, out);
}

bool TChdDecoder::DecodeInto(std::uint64_t hunk, std::uint8_t* out) {
  const std::string which = "hunk " + std::to_string(hunk);
  if (hunk >= Chd.Hunks.size()) return Fail(TChdProblem::Map, which + " is past the last");
  const TChdHunk& entry = Chd.Hunks[static_cast<std::size_t>(hunk)];
  // Counts attempts, including those that fail below; a hunk served from the kept copy does not
  // pass here.
  ++HunksDecoded;
  switch (entry.Kind) {
    case TChdHunk::TKind::Zeros:
      std::memset(out, 0, Chd.HunkBytes);
      break;
    case TChdHunk::TKind::Mini:
      // Repeats the eight bytes of Offset, the highest first: 0x0102030405060708 fills the hunk
      // with 01 02 03 and so on to 08, then 01 again.
      for (std::uint32_t i = 0; i < Chd.HunkBytes; ++i) out[i] = std::uint8_t(entry.Offset >> (56 - 8 * (i % 8)));
      break;
    case TChdHunk::TKind::Stored:
      if (!ReadExactly(Chd, entry.Offset, out, Chd.HunkBytes)) {
        return Fail(TChdProblem::Truncated, which + " lies past the end of the file");
      }
      break;
    case TChdHunk::TKind::Codec: {
      // The buffer is a member, so its memory is used again from one hunk to the next.
      Payload.resize(entry.Length);
      if (!ReadExactly(Chd, entry.Offset, Payload.data(), entry.Length)) {
        return Fail(TChdProblem::Truncated, which + " lies past the end of the file");
      }
      std::string problem;
      if (!Codecs->Decode(Chd.Codecs[entry.Codec], Payload.data(), entry.Length, out, problem)) {
        // Tells a codec that cannot be read at all from data that a known codec could not decode.
        const bool known = ReadsChdCodec(Chd.Codecs[entry.Codec]);
        return Fail(known ? TChdProblem::Damaged : TChdProblem::Codec, which + ": " + problem);
      }
      break;
    }
  }
  // Taken over the decoded bytes, not the compressed ones, so it also catches a codec that ran
  // through but gave wrong data.
  if (entry.HasCrc) {
    const std::uint32_t crc = entry.Crc32 ? chd::Crc32(out, Chd.HunkBytes) : chd::Crc16(out, Chd.HunkBytes);
    if (crc != entry.Crc) return Fail(TChdProblem::Damaged, which + ": its CRC does not match");
  }
  return true;
}

// Returns a pointer into the kept hunk, good until a call needs another hunk and overwrites it.
// Reading frames in order thus decodes each hunk once.
const std::uint8_t* TChdDecoder::Frame(std::uint64_t frame) {
  const std::uint64_t hunk = Chd.HunkOf(frame);
  if (hunk != LastHunk) {
    // Forgotten before the decoding starts: if that fails, Last may be half overwritten, and under
    // its former number it would be served as good.
    LastHunk = ~std::uint64_t(0);
    if (!DecodeInto(hunk, Last.data())) return nullptr;
    LastHunk = hunk;
  }
  // With 8 frames a hunk, frame 21 is at index 5 of its hunk.
  return Last.data() + (frame % Chd.FramesPerHunk) * kChdFrameBytes;
}

// Copies piece by piece, each at most to the end of a sector, so a read may begin anywhere and
// cross tracks. At the image's end it returns true with `read` below `count`; when a hunk fails it
// returns false, and `read` tells how many bytes are good.
bool TChdDecoder::ReadImage(std::uint64_t offset, std::uint8_t* out, std::size_t count, std::size_t& read) {
  read = 0;
  while (read < count && offset < Chd.ImageBytes) {
    // Always a real track: the offset is below ImageBytes, and the first track begins at 0.
    const TChdTrack& track = Chd.Tracks[Chd.TrackAt(offset)];
    const std::uint64_t inTrack = offset - track.ImageOffset;
    // For sectors of 2,048 bytes, byte 5,000 of the track is byte 904 of its third frame. Counting
    // from ChdFrame steps over the padding of earlier tracks, and whatever a frame holds past
    // SectorBytes is left out.
    const std::uint32_t within = static_cast<std::uint32_t>(inTrack % track.SectorBytes);
    const std::uint8_t* frame = Frame(track.ChdFrame + inTrack / track.SectorBytes);
    if (!frame) return false;
    const std::size_t n = std::min<std::uint64_t>(track.SectorBytes - within, count - read);
    if (track.Type == TChdTrackType::Audio) {
      // Samples big-endian in the CHD, little-endian in a .bin.
      for (std::size_t i = 0; i < n; ++i) out[read + i] = frame[(within + i) ^ 1];
    } else {
      std::memcpy(out + read, frame + within, n);
    }
    read += n;
    offset += n;
  }
  return true;
}
