// Writes the fuzzer's starting corpus: small valid and broken TIM files.
#include <cstdio>
#include <fstream>
#include <string>

#include "TestSupport.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus FOLDER\n");
    return 64;
  }
  const std::string folder = argv[1];
  int count = 0;
  auto put = [&](const Bytes& bytes) {
    std::ofstream out(folder + "/start" + std::to_string(count++), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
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
  return 0;
}
