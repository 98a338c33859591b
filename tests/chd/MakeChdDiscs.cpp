// Writes the small discs the CHD tests have chdman compress: raw data tracks
// with their sectors' codes (so that chdman drops sync and ECC), a cooked
// track, audio tracks in files of their own, pregaps stored and not, a
// postgap, 2,336-byte records; TIM images in the data (some in an ISO 9660
// file system's files, some across a sector's end) and in the audio, which
// no scan reads. Runs on the build machine, before the tests.
//
//   make-chd-discs FOLDER
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "disc/CdSector.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint8_t Bcd(unsigned v) {
  return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10));
}

// Words as text holds them, with runs of zeros now and then: data that
// compresses as a game's does.
void Fill(std::mt19937& random, std::uint8_t* data, std::size_t count) {
  static const char kWords[] = "the quick brown fox jumps over a lazy dog; TIM CLUT sector ";
  const bool zeros = random() % 9 == 0;
  for (std::size_t i = 0; i < count; ++i) {
    data[i] = zeros ? 0 : static_cast<std::uint8_t>(random() % 5 ? kWords[random() % (sizeof kWords - 1)] : random());
  }
}

// A raw sector at disc address `lba`: Mode 1, or Mode 2 Form 1 or Form 2.
Bytes Sector(std::mt19937& random, unsigned lba, TSectorKind kind) {
  Bytes sector(kRawSectorSize, 0);
  static const std::uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(sector.data(), sync, sizeof sync);
  const unsigned address = lba + kPregapFrames;
  sector[12] = Bcd(address / 75 / 60);
  sector[13] = Bcd(address / 75 % 60);
  sector[14] = Bcd(address % 75);
  sector[15] = kind == TSectorKind::Mode1 ? 1 : 2;
  if (kind == TSectorKind::Mode1) {
    Fill(random, sector.data() + 16, kSectorDataSize);
  } else {
    const std::uint8_t sub[4] = {1, 0, static_cast<std::uint8_t>(kind == TSectorKind::Mode2Form2 ? 0x64 : 0x08), 0};
    std::memcpy(sector.data() + 16, sub, 4);
    std::memcpy(sector.data() + 20, sub, 4);
    Fill(random, sector.data() + 24, kind == TSectorKind::Mode2Form2 ? 2324 : kSectorDataSize);
  }
  EncodeSector(sector.data(), kind);
  return sector;
}

// Stereo audio, little-endian as a .bin holds it: tones, noise, silence.
Bytes Audio(std::mt19937& random, unsigned frames, unsigned variant) {
  Bytes audio;
  const unsigned samples = frames * 588;
  for (unsigned t = 0; t < samples; ++t) {
    const double tone = std::sin(t * (0.01 + 0.003 * variant)) * 9000 + std::sin(t * 0.13) * 2000;
    int left = static_cast<int>(tone) + int(random() % 64) - 32;
    int right = variant % 2 ? left / 2 : static_cast<int>(tone * 0.7) + int(random() % 512) - 256;
    // A silent frame now and then, and in the first tracks a long silence:
    // hunks the same as one before.
    if (t / 588 % 50 == 7 || (variant == 1 && t / 588 >= 200 && t / 588 < 280)) left = right = 0;
    for (const int v : {left, right}) {
      audio.push_back(static_cast<std::uint8_t>(v));
      audio.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  return audio;
}

// A TIM image: 4-bit (16 entries a row) or 8-bit (256) pixels, its
// palette black, drawn black and colours with and without bit 15, so that
// the scan's rule changes it.
Bytes Tim(int bpp, unsigned rows, unsigned pixelWords, unsigned pixelRows, unsigned salt) {
  Bytes tim;
  const auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) tim.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto put16 = [&](unsigned v) {
    tim.push_back(static_cast<std::uint8_t>(v));
    tim.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const unsigned entries = (bpp == 4 ? 16 : 256) * rows;
  put32(0x10);
  put32(bpp == 4 ? 8 : 9);
  put32(12 + entries * 2);
  put16(0);
  put16(480 + salt % 16);
  put16(bpp == 4 ? 16 : 256);
  put16(rows);
  static const unsigned kEntries[] = {0x0000, 0x8000, 0x7FFF, 0x001F, 0x83E0, 0x1234, 0x8421};
  for (unsigned i = 0; i < entries; ++i) put16(kEntries[(i + salt) % 7] ^ (i % 7 > 4 ? (i & 0x7C00) : 0));
  put32(12 + pixelWords * pixelRows * 2);
  put16(320);
  put16(salt % 200);
  put16(pixelWords);
  put16(pixelRows);
  for (unsigned i = 0; i < pixelWords * pixelRows * 2; ++i) tim.push_back(static_cast<std::uint8_t>(i * 7 + salt));
  return tim;
}

// `bytes` into the user data of a raw image's sectors from `sector`'s,
// byte `offset` of it, on into the sectors after it; each sector touched
// encoded again.
void PutData(Bytes& bin, std::size_t sector, std::size_t offset, const Bytes& bytes) {
  for (std::size_t done = 0; done < bytes.size(); ++sector, offset = 0) {
    std::uint8_t* whole = bin.data() + sector * kRawSectorSize;
    const TSectorKind kind =
        whole[15] == 1 ? TSectorKind::Mode1 : (whole[18] & 0x20 ? TSectorKind::Mode2Form2 : TSectorKind::Mode2Form1);
    const std::size_t n = std::min(bytes.size() - done, kSectorDataSize - offset);
    std::memcpy(whole + SectorDataOffset(kind) + offset, bytes.data() + done, n);
    EncodeSector(whole, kind);
    done += n;
  }
}

// An ISO 9660 volume's descriptor (logical sector 16) and root directory
// (18), listing `files`: its two sectors of user data.
struct TIsoFile {
  std::string Name;
  std::uint32_t Extent;
  std::uint32_t Size;
};
std::pair<Bytes, Bytes> IsoVolume(const std::vector<TIsoFile>& files) {
  Bytes pvd(kSectorDataSize, 0), root(kSectorDataSize, 0);
  const auto put32 = [](Bytes& at, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      at[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
      at[offset + 7 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  };
  const auto record = [&](Bytes& at, std::size_t offset, std::uint32_t extent, std::uint32_t size, std::uint8_t flags,
                          const std::string& name) {
    const std::size_t length = (33 + name.size() + 1) & ~std::size_t(1);
    at[offset] = static_cast<std::uint8_t>(length);
    put32(at, offset + 2, extent);
    put32(at, offset + 10, size);
    at[offset + 25] = flags;
    at[offset + 32] = static_cast<std::uint8_t>(name.size());
    std::memcpy(at.data() + offset + 33, name.data(), name.size());
    return length;
  };
  pvd[0] = 1;
  std::memcpy(pvd.data() + 1, "CD001", 5);
  pvd[6] = 1;
  record(pvd, 156, 18, kSectorDataSize, 0x02, std::string(1, '\0'));
  std::size_t at = record(root, 0, 18, kSectorDataSize, 0x02, std::string(1, '\0'));
  at += record(root, at, 18, kSectorDataSize, 0x02, std::string(1, '\1'));
  for (const TIsoFile& file : files) at += record(root, at, file.Extent, file.Size, 0, file.Name + ";1");
  return {pvd, root};
}

// Bytes of audio (little-endian samples, as a .bin holds them) that read as
// a TIM image: never scanned, through a sheet or a CHD.
void PutInAudio(Bytes& audio, std::size_t offset) {
  const Bytes tim = Tim(4, 1, 4, 4, 99);
  std::copy(tim.begin(), tim.end(), audio.begin() + static_cast<std::ptrdiff_t>(offset));
}

bool Write(const std::string& path, const Bytes& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && whole;
}

bool WriteText(const std::string& path, const std::string& text) {
  return Write(path, Bytes(text.begin(), text.end()));
}

void Append(Bytes& to, const Bytes& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-chd-discs FOLDER\n");
    return 2;
  }
  const std::string at = std::string(argv[1]) + "/";
  std::mt19937 random(31);
  bool ok = true;

  // mode2: one Mode 2 track, Form 1 among runs of Form 2.
  {
    Bytes bin;
    for (unsigned i = 0; i < 300; ++i) {
      Append(bin, Sector(random, i, i % 40 >= 32 ? TSectorKind::Mode2Form2 : TSectorKind::Mode2Form1));
    }
    // A file system whose files hold images, one across two sectors, one
    // in no file, one in a Form 2 sector (never read).
    const auto [pvd, root] = IsoVolume({{"A.BIN", 20, 5 * 2048}, {"B.BIN", 41, 20000}});
    PutData(bin, 16, 0, pvd);
    PutData(bin, 18, 0, root);
    PutData(bin, 20, 100, Tim(4, 1, 8, 8, 1));
    PutData(bin, 22, 2000, Tim(8, 1, 16, 4, 2));
    PutData(bin, 42, 952, Tim(4, 2, 4, 16, 3));
    PutData(bin, 130, 7, Tim(4, 1, 4, 4, 4));
    PutData(bin, 35, 0, Tim(4, 1, 4, 4, 5));
    ok = ok && Write(at + "mode2.bin", bin) &&
         WriteText(at + "mode2.cue", "FILE \"mode2.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  }
  // mixed: a Mode 1 track, then two audio tracks, each in a file of its own;
  // the first audio track's pregap (INDEX 00) is in its file.
  {
    Bytes data, audio1, audio2;
    for (unsigned i = 0; i < 203; ++i) Append(data, Sector(random, i, TSectorKind::Mode1));
    audio1 = Audio(random, 150 + 301, 1);
    audio2 = Audio(random, 77, 2);
    PutData(data, 5, 40, Tim(4, 1, 8, 8, 11));
    PutData(data, 30, 1900, Tim(8, 1, 8, 8, 12));
    PutData(data, 202, 1000, Tim(4, 1, 4, 4, 13));
    PutInAudio(audio1, 2352 * 160 + 8);
    PutInAudio(audio2, 2352 * 3);
    ok = ok && Write(at + "mixed-1.bin", data) && Write(at + "mixed-2.bin", audio1) &&
         Write(at + "mixed-3.bin", audio2) &&
         WriteText(at + "mixed.cue",
                   "FILE \"mixed-1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                   "FILE \"mixed-2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
                   "FILE \"mixed-3.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
  }
  // gaps: a Mode 2 track with a postgap, a Mode 1 track whose pregap is kept
  // in the file, audio with a pregap no file holds.
  {
    Bytes one, two;
    for (unsigned i = 0; i < 101; ++i) Append(one, Sector(random, i, TSectorKind::Mode2Form1));
    for (unsigned i = 0; i < 30 + 120; ++i) Append(two, Sector(random, 101 + 150 + i, TSectorKind::Mode1));
    Bytes three = Audio(random, 90, 3);
    // Images in each data track, and in the second's pregap (not its data).
    PutData(one, 10, 300, Tim(4, 1, 8, 8, 21));
    PutData(two, 5, 60, Tim(4, 1, 4, 4, 22));
    PutData(two, 40, 2040, Tim(8, 1, 8, 8, 23));
    PutInAudio(three, 2352 * 50);
    ok = ok && Write(at + "gaps-1.bin", one) && Write(at + "gaps-2.bin", two) && Write(at + "gaps-3.bin", three) &&
         WriteText(at + "gaps.cue",
                   "FILE \"gaps-1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:02:00\n"
                   "FILE \"gaps-2.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:00:30\n"
                   "FILE \"gaps-3.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:00:10\n    INDEX 01 00:00:00\n");
  }
  // cooked: a Mode 1 track of 2,048-byte sectors, then audio.
  {
    Bytes iso(2048 * 64);
    Fill(random, iso.data(), iso.size());
    const auto [pvd, root] = IsoVolume({{"C.DAT", 24, 3 * 2048}, {"D.DAT", 40, 9000}});
    std::copy(pvd.begin(), pvd.end(), iso.begin() + 16 * 2048);
    std::copy(root.begin(), root.end(), iso.begin() + 18 * 2048);
    for (const auto& [offset, tim] : {std::pair<std::size_t, Bytes>{24 * 2048 + 500, Tim(4, 1, 8, 8, 31)},
                                      {41 * 2048 - 30, Tim(8, 1, 8, 4, 32)},
                                      {60 * 2048, Tim(4, 1, 4, 4, 33)}}) {
      std::copy(tim.begin(), tim.end(), iso.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    Bytes audio = Audio(random, 120, 4);
    PutInAudio(audio, 2352 * 10);
    ok = ok && Write(at + "cooked-1.iso", iso) && Write(at + "cooked-2.bin", audio) &&
         WriteText(at + "cooked.cue",
                   "FILE \"cooked-1.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                   "FILE \"cooked-2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  }
  // pregap: track 1's pregap kept in its file (a dump's 150 sectors before
  // its INDEX 01, at 00:00:00), then its data and an audio track: the PPF's
  // disc sectors are not the image's.
  {
    Bytes bin;
    for (unsigned i = 0; i < 150 + 120; ++i) Append(bin, Sector(random, i, TSectorKind::Mode2Form1));
    // Its addresses from 00:00:00 on, as a dump of the disc's start holds them.
    for (std::size_t b = 0; b < bin.size(); b += kRawSectorSize) {
      const unsigned address = static_cast<unsigned>(b / kRawSectorSize);
      bin[b + 12] = Bcd(address / 75 / 60);
      bin[b + 13] = Bcd(address / 75 % 60);
      bin[b + 14] = Bcd(address % 75);
      EncodeSector(bin.data() + b, TSectorKind::Mode2Form1);
    }
    const auto [pvd, root] = IsoVolume({{"E.BIN", 20, 4 * 2048}});
    PutData(bin, 150 + 16, 0, pvd);
    PutData(bin, 150 + 18, 0, root);
    PutData(bin, 150 + 21, 1000, Tim(4, 1, 8, 8, 41));
    PutData(bin, 150 + 60, 2047, Tim(8, 1, 8, 8, 42));
    PutData(bin, 70, 0, Tim(4, 1, 4, 4, 43));  // in the pregap: no data of the disc's
    Bytes audio = Audio(random, 100, 5);
    PutInAudio(audio, 2352 * 20);
    Append(bin, audio);
    ok = ok && Write(at + "pregap.bin", bin) &&
         WriteText(at + "pregap.cue",
                   "FILE \"pregap.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
                   "  TRACK 02 AUDIO\n    INDEX 01 00:03:45\n");
  }
  // headerless: 2,336-byte records (Mode 2 sectors without sync and
  // header), track 1's pregap kept in front: where the disc's sectors lie
  // only the sheet says.
  {
    Bytes raw;
    for (unsigned i = 0; i < 150 + 80; ++i) {
      Append(raw, Sector(random, i, i >= 190 && i % 20 >= 17 ? TSectorKind::Mode2Form2 : TSectorKind::Mode2Form1));
    }
    const auto [pvd, root] = IsoVolume({{"F.BIN", 20, 3 * 2048}});
    PutData(raw, 150 + 16, 0, pvd);
    PutData(raw, 150 + 18, 0, root);
    PutData(raw, 150 + 20, 10, Tim(4, 1, 8, 8, 51));
    PutData(raw, 150 + 21, 2020, Tim(8, 1, 8, 8, 52));
    PutData(raw, 150 + 60, 30, Tim(4, 1, 4, 4, 53));
    Bytes records;
    for (std::size_t b = 0; b < raw.size(); b += kRawSectorSize) {
      records.insert(records.end(), raw.begin() + static_cast<std::ptrdiff_t>(b + kSectorHeadSize),
                     raw.begin() + static_cast<std::ptrdiff_t>(b + kRawSectorSize));
    }
    ok = ok && Write(at + "headerless.bin", records) &&
         WriteText(at + "headerless.cue",
                   "FILE \"headerless.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 00 00:00:00\n"
                   "    INDEX 01 00:02:00\n");
  }
  // mixed again, with a few data sectors changed: a child of mixed's CHD.
  {
    Bytes data;
    std::mt19937 again(31);
    for (unsigned i = 0; i < 300; ++i)
      Sector(again, i, i % 40 >= 32 ? TSectorKind::Mode2Form2 : TSectorKind::Mode2Form1);
    for (unsigned i = 0; i < 203; ++i) {
      Bytes sector = Sector(again, i, TSectorKind::Mode1);
      if (i % 50 == 3) sector = Sector(random, i, TSectorKind::Mode1);
      Append(data, sector);
    }
    ok = ok && Write(at + "child-1.bin", data) &&
         WriteText(at + "child.cue",
                   "FILE \"child-1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                   "FILE \"mixed-2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
                   "FILE \"mixed-3.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
  }
  // tiny: a few frames of data and of audio, for the fuzzer to start from.
  {
    Bytes data, audio(2352 * 60, 0);
    for (unsigned i = 0; i < 40; ++i) {
      Bytes sector = Sector(random, i, TSectorKind::Mode1);
      std::fill(sector.begin() + 16 + 64, sector.begin() + 16 + 2048, 0);
      EncodeSector(sector.data(), TSectorKind::Mode1);
      Append(data, sector);
    }
    for (std::size_t i = 0; i < audio.size(); i += 7) audio[i] = static_cast<std::uint8_t>(i / 7);
    ok = ok && Write(at + "tiny-1.bin", data) && Write(at + "tiny-2.bin", audio) &&
         WriteText(at + "tiny.cue",
                   "FILE \"tiny-1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                   "FILE \"tiny-2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  }
  if (!ok) {
    std::fprintf(stderr, "make-chd-discs: cannot write in %s\n", argv[1]);
    return 1;
  }
  return 0;
}
