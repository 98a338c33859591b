#include "disc/ChdMap.h"

#include <array>

#include "disc/ChdFormat.h"

namespace {

// Most significant bit first; past the end of the stream, zero bits (the
// code's last symbols may be looked at past it, never taken).
class TBits {
 public:
  TBits(const std::uint8_t* bytes, std::size_t count) : Bytes(bytes), Count(count) {}

  std::uint32_t Peek(int bits) const {
    std::uint32_t value = 0;
    for (int i = 0; i < bits; ++i) value = value << 1 | Bit(At + std::uint64_t(i));
    return value;
  }
  void Skip(int bits) { At += std::uint64_t(bits); }
  std::uint64_t Read(int bits) {
    std::uint64_t value = 0;
    for (int i = 0; i < bits; ++i) value = value << 1 | Bit(At++);
    return value;
  }
  bool Overran() const { return At > std::uint64_t(Count) * 8; }

 private:
  std::uint32_t Bit(std::uint64_t at) const { return at / 8 < Count ? (Bytes[at / 8] >> (7 - at % 8)) & 1 : 0; }
  const std::uint8_t* Bytes;
  std::size_t Count;
  std::uint64_t At = 0;
};

// The hunks' kinds, as the map's Huffman code names them.
enum TMapKind : std::uint8_t {
  kCodec0 = 0,  // to 3: the codec of that slot
  kNone = 4,    // stored as it is
  kSelf = 5,
  kParent = 6,
  kRunSmall = 7,
  kRunLarge = 8,
  kSelf0 = 9,   // the hunk the last reference named
  kSelf1 = 10,  // the one after it
  kParentSelf = 11,
  kParent0 = 12,
  kParent1 = 13,
};

constexpr int kMaxCodeBits = 8;

// A code of 16 symbols of at most 8 bits, looked up 8 bits at a time.
class THuffman {
 public:
  // Reads the code's lengths (4 bits each, with runs) and assigns the codes
  // longest first, as the map's writer does.
  bool Read(TBits& bits) {
    std::array<int, 16> lengths{};
    for (std::size_t symbol = 0; symbol < lengths.size();) {
      const int length = int(bits.Read(4));
      if (length != 1) {
        lengths[symbol++] = length;
        continue;
      }
      const int repeated = int(bits.Read(4));
      if (repeated == 1) {
        lengths[symbol++] = 1;
        continue;
      }
      const std::size_t run = std::size_t(bits.Read(4)) + 3;
      if (symbol + run > lengths.size()) return false;
      for (std::size_t i = 0; i < run; ++i) lengths[symbol++] = repeated;
    }
    std::array<std::uint32_t, kMaxCodeBits + 1> counts{};
    for (const int length : lengths) {
      if (length > kMaxCodeBits) return false;
      ++counts[std::size_t(length)];
    }
    std::array<std::uint32_t, kMaxCodeBits + 1> first{};
    std::uint32_t start = 0;
    for (int length = kMaxCodeBits; length > 0; --length) {
      first[std::size_t(length)] = start;
      const std::uint32_t next = start + counts[std::size_t(length)];
      if (next > (1u << length) || (length > 1 && next % 2 != 0)) return false;
      start = next / 2;
    }
    Table.fill(kInvalid);
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
      const int length = lengths[symbol];
      if (length == 0) continue;
      const std::uint32_t code = first[std::size_t(length)]++;
      const int shift = kMaxCodeBits - length;
      for (std::uint32_t entry = code << shift; entry < (code + 1) << shift; ++entry) {
        Table[entry] = static_cast<std::uint8_t>(symbol << 4 | length);
      }
    }
    return true;
  }

  // The next symbol, or -1 where the bits are no code's.
  int Decode(TBits& bits) const {
    const std::uint8_t entry = Table[bits.Peek(kMaxCodeBits)];
    if (entry == kInvalid) return -1;
    bits.Skip(entry & 0x0F);
    return entry >> 4;
  }

 private:
  static constexpr std::uint8_t kInvalid = 0;  // a symbol of length 0 is never looked up
  std::array<std::uint8_t, 1 << kMaxCodeBits> Table{};
};

bool Failed(std::string& problem, std::string text) {
  problem = std::move(text);
  return false;
}

}  // namespace

std::uint32_t ChdMapStreamBytes(const std::uint8_t* header) {
  return chd::Read32(header);
}

bool ReadChdMap(const std::uint8_t* header, const std::uint8_t* stream, std::size_t count, TChd& chd,
                std::string& problem) {
  std::uint64_t offset = chd::ReadBig(header + 4, 6);
  const std::uint16_t mapCrc = chd::Read16(header + 10);
  const int lengthBits = header[12];
  const int selfBits = header[13];
  const int parentBits = header[14];
  if (lengthBits > 32 || selfBits > 32 || parentBits > 32) return Failed(problem, "fields wider than 32 bits");
  const std::size_t hunks = chd.Hunks.size();

  TBits bits(stream, count);
  THuffman code;
  if (!code.Read(bits)) return Failed(problem, "its Huffman code is no code");
  // The kinds, with runs of the kind before.
  std::vector<std::uint8_t> kinds(hunks);
  std::uint8_t last = kCodec0;
  for (std::size_t hunk = 0; hunk < hunks;) {
    const int symbol = code.Decode(bits);
    std::size_t run = 1;
    if (symbol == kRunSmall) {
      const int n = code.Decode(bits);
      run = std::size_t(3 + n);
      if (n < 0) return Failed(problem, "a run of no length");
    } else if (symbol == kRunLarge) {
      const int high = code.Decode(bits);
      const int low = code.Decode(bits);
      if (high < 0 || low < 0) return Failed(problem, "a run of no length");
      run = std::size_t(19 + 16 * high + low);
    } else if (symbol < 0 || symbol > kParent1) {
      return Failed(problem, "hunk " + std::to_string(hunk) + " of no kind");
    } else {
      last = static_cast<std::uint8_t>(symbol);
    }
    if (run > hunks - hunk) return Failed(problem, "a run past the last hunk");
    for (std::size_t i = 0; i < run; ++i) kinds[hunk++] = last;
  }

  // Each hunk's fields, and the map as the writer saw it, for its CRC.
  std::uint16_t crc = 0xFFFF;
  std::uint64_t lastSelf = 0;
  for (std::size_t hunk = 0; hunk < hunks; ++hunk) {
    TChdHunk& entry = chd.Hunks[hunk];
    const std::uint8_t kind = kinds[hunk];
    std::uint8_t folded = kind;
    std::uint32_t length = 0;
    std::uint64_t place = 0;
    std::uint16_t hunkCrc = 0;
    if (kind <= kNone) {
      length = kind == kNone ? chd.HunkBytes : std::uint32_t(bits.Read(lengthBits));
      hunkCrc = static_cast<std::uint16_t>(bits.Read(16));
      place = offset;
      offset += length;
      entry.Kind = kind == kNone ? TChdHunk::TKind::Stored : TChdHunk::TKind::Codec;
      entry.Codec = kind;
      entry.Length = length;
      entry.Offset = place;
      entry.HasCrc = true;
      entry.Crc = hunkCrc;
      if (kind != kNone && chd.Codecs[kind] == 0) {
        return Failed(problem, "hunk " + std::to_string(hunk) + " names codec slot " + std::to_string(kind) +
                                   ", which holds none");
      }
    } else if (kind == kSelf || kind == kSelf0 || kind == kSelf1) {
      if (kind == kSelf) lastSelf = bits.Read(selfBits);
      if (kind == kSelf1) ++lastSelf;
      // The writer names only hunks before: a hunk named later, or itself, could make a loop.
      if (lastSelf >= hunk) {
        return Failed(problem, "hunk " + std::to_string(hunk) + " is the same as hunk " + std::to_string(lastSelf) +
                                   ", not one before it");
      }
      folded = kSelf;
      place = lastSelf;
      entry = chd.Hunks[lastSelf];
    } else {
      return Failed(problem, "hunk " + std::to_string(hunk) + " refers to a parent CHD");
    }
    std::uint8_t record[12];
    record[0] = folded;
    chd::WriteBig(record + 1, length, 3);
    chd::WriteBig(record + 4, place, 6);
    chd::WriteBig(record + 10, hunkCrc, 2);
    crc = chd::Crc16(record, sizeof record, crc);
  }
  if (bits.Overran()) return Failed(problem, "it runs past its end");
  if (crc != mapCrc) return Failed(problem, "its CRC does not match");
  return true;
}
