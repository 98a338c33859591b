// Writes the small discs the CHD tests have chdman compress: raw data tracks
// with their sectors' codes (so that chdman drops sync and ECC), a cooked
// track, audio tracks in files of their own, pregaps stored and not, a
// postgap. Runs on the build machine, before the tests.
//
//   make-chd-discs FOLDER
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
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
    ok = ok && Write(at + "gaps-1.bin", one) && Write(at + "gaps-2.bin", two) &&
         Write(at + "gaps-3.bin", Audio(random, 90, 3)) &&
         WriteText(at + "gaps.cue",
                   "FILE \"gaps-1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:02:00\n"
                   "FILE \"gaps-2.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:00:30\n"
                   "FILE \"gaps-3.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:00:10\n    INDEX 01 00:00:00\n");
  }
  // cooked: a Mode 1 track of 2,048-byte sectors, then audio.
  {
    Bytes iso(2048 * 64);
    Fill(random, iso.data(), iso.size());
    ok = ok && Write(at + "cooked-1.iso", iso) && Write(at + "cooked-2.bin", Audio(random, 120, 4)) &&
         WriteText(at + "cooked.cue",
                   "FILE \"cooked-1.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                   "FILE \"cooked-2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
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
