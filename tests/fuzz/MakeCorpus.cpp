// Writes a fuzzer's starting corpus: small valid and broken TIM files, or
// with --scan, containers holding them for the scan fuzzer (its first byte
// picks the options and whether the rest goes into raw sectors, and then
// the dump's shape), or with --scan-chd, the damage the scan fuzzer does to
// the CHDs chdman made for the tests.
#include <cstdio>
#include <fstream>
#include <string>

#include "TestSupport.h"

int main(int argc, char** argv) {
  const bool chd = argc == 3 && std::string(argv[2]) == "--scan-chd";
  const bool scan = argc == 3 && (std::string(argv[2]) == "--scan" || chd);
  if (argc != 2 && !scan) {
    std::fprintf(stderr, "usage: make_corpus FOLDER [--scan | --scan-chd]\n");
    return 64;
  }
  const std::string folder = argv[1];
  int count = 0;
  auto write = [&](const Bytes& bytes) {
    std::ofstream out(folder + "/start" + std::to_string(count++), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  auto put = [&](const Bytes& tim) {
    if (!scan) return write(tim);
    // As plain data among other bytes; as Form 1 sectors, across Form 1 and
    // Form 2 ones, as Mode 1 sectors, each raw image dumped in every shape
    // (the byte after the control picks it, the next how much: with its top
    // bits, the other way of the shape, its sheet or its raw disc, its codes
    // broken); and as a raw image of its own, whose sectors the fuzzer's
    // changes then break.
    const Bytes data = Joined({Filler(2040, 1), tim, Filler(9, 2)});
    // For the shapes of sectors inside other data, the image within a sector:
    // the first, or the third (past a first one out of its place).
    const Bytes inSector = Joined({Filler(100, 3), tim, Filler(2100, 4)});
    const Bytes later = Joined({Filler(2 * 2048 + 100, 5), tim, Filler(2100, 6)});
    write(Joined({Bytes{0x03}, data}));
    // The fuzzer's shapes; data after audio makes ten MiB a run, and has
    // fewer starts.
    constexpr std::uint8_t kShapes = 13;  // and the CHD shape, below
    constexpr std::uint8_t kLongAudio = 9;
    for (const std::uint8_t control : {0x1B, 0x70, 0xF1}) {
      for (std::uint8_t shape = 0; shape < kShapes; ++shape) {
        if (shape == kLongAudio && control != 0x70) continue;
        write(Joined({Bytes{control, shape, 37}, data}));
        if (shape < 8) continue;
        write(Joined({Bytes{control, shape, 0xC5}, data}));
        for (const Bytes* layout : {&inSector, &later}) {
          write(Joined({Bytes{control, shape, 37}, *layout}));
          write(Joined({Bytes{control, shape, 0xC5}, *layout}));
        }
      }
    }
    const std::vector<TSectorKind> kinds = {TSectorKind::Mode2Form1, TSectorKind::Mode2Form1, TSectorKind::Mode2Form2};
    write(Joined({Bytes{0x03}, MakeRawImage(kinds, data)}));
  };
  // With --scan-chd, the CHD shape alone (its runs take far longer than the
  // others', which they would crowd out): each of its CHDs whole, its map
  // and its hunks damaged, and cut short.
  if (chd) {
    constexpr std::uint8_t kChd = 13;
    for (std::uint8_t which = 0; which < 7; ++which) {
      write(Joined({Bytes{0x13, kChd, which}, Bytes{1, 0x00, 0x00, 0x00}}));
      write(Joined({Bytes{0x13, kChd, which}, Bytes{1, 0x00, 0x10, 0x04}}));
      write(Joined({Bytes{0x13, kChd, which}, Bytes{0, 0x20, 0x00, 0x40, 0, 0xC0, 0x00, 0x01}}));
      write(Joined({Bytes{0x13, kChd, std::uint8_t(which | 0x80)}, Bytes{0xF0, 0x00, 0x00, 0x00}}));
    }
    return 0;
  }
  put(MakeTim(SamplePalette(16), 64));             // 4-bit
  put(MakeTim(SamplePalette(256), 300, 0x9));      // 8-bit
  put(MakeTim({}, 40, 0x2, 0));                    // 16-bit, no palette
  put(MakeTim(SamplePalette(2), 3, 0x8, 12 + 5));  // odd palette
  put(MakeTim({}, 10, 0x8, 12));                   // empty palette
  put(MakeTim(Bytes(513, 7), 4));                  // too long
  put(MakeTim(SamplePalette(16), 4, 0x8, 3));      // wrapped length
  Bytes truncated = MakeTim(SamplePalette(16), 0);
  truncated.resize(40);
  put(truncated);                            // ends in its palette
  put(Bytes{0x10, 0x00, 0x00, 0x00, 0x08});  // short header
  put(Bytes{'T', 'I', 'M', '\n'});           // text
  // Whole images, their pixel blocks as the width and height say.
  auto withPixels = [](const Bytes& tim, std::uint16_t width16, std::uint16_t height) {
    Bytes pixels(2u * width16 * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37);
    return Joined({tim, PixelBlock(width16, height, pixels)});
  };
  put(withPixels(MakeTim(SamplePalette(16), 0), 2, 3));        // 4-bit, 8 x 3
  put(withPixels(MakeTim(SamplePalette(256), 0, 0x9), 3, 2));  // 8-bit, 6 x 2
  put(withPixels(MakeTim({}, 0, 0xA), 4, 2));                  // 16-bit, 4 x 2, an empty palette block
  put(withPixels(MakeTim(SamplePalette(8), 0), 1, 2));         // 4-bit past an 8-entry palette
  return 0;
}
