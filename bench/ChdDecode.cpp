// Decodes every frame of a CHD, as the scan will, and says how long it took
// and how its hunks are stored: where a scan of it spends its time.
//
//   bench_chd FILE.chd [--image]    (--image: the raw image a .bin holds, not the hunks)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disc/Chd.h"
#include "disc/ChdFormat.h"

int main(int argc, char** argv) {
  const bool image = argc == 3 && std::string(argv[2]) == "--image";
  if (argc != 2 && !image) {
    std::fprintf(stderr, "usage: bench_chd FILE.chd [--image]\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (!file || std::fseek(file, 0, SEEK_END) != 0) return 1;
  const auto size = static_cast<std::uint64_t>(std::ftell(file));
  const TContainerSource source = [file](std::uint64_t offset, std::uint8_t* out, std::size_t count) -> std::size_t {
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return 0;
    return std::fread(out, 1, count, file);
  };
  const auto start = std::chrono::steady_clock::now();
  TChd chd;
  TChdRefusal refusal;
  if (!OpenChd(source, size, chd, refusal)) {
    std::fprintf(stderr, "bench_chd: %s\n", refusal.Text().c_str());
    return 1;
  }
  TChdDecoder decoder(chd);
  std::vector<std::uint8_t> buffer(image ? 1 << 20 : chd.HunkBytes);
  std::uint64_t sum = 0;
  if (image) {
    for (std::uint64_t at = 0; at < chd.ImageBytes; at += buffer.size()) {
      std::size_t read = 0;
      if (!decoder.ReadImage(at, buffer.data(), buffer.size(), read)) break;
      sum += buffer[read / 2];
    }
  } else {
    for (std::uint64_t hunk = 0; hunk < chd.Hunks.size(); ++hunk) {
      if (!decoder.DecodeHunk(hunk, buffer.data())) break;
      sum += buffer[hunk % buffer.size()];
    }
  }
  if (decoder.Refusal) {
    std::fprintf(stderr, "bench_chd: %s\n", decoder.Refusal.Text().c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("bench_chd: %llu hunks, %.3f s (%llu)\n", static_cast<unsigned long long>(chd.Hunks.size()), seconds,
              static_cast<unsigned long long>(sum % 10));
  // How the hunks are stored: by which codec, or as they are, or as zeros.
  std::map<std::string, std::uint64_t> kinds;
  for (const TChdHunk& hunk : chd.Hunks) {
    switch (hunk.Kind) {
      case TChdHunk::TKind::Codec:
        ++kinds[chd::FourCcText(chd.Codecs[hunk.Codec])];
        break;
      case TChdHunk::TKind::Stored:
        ++kinds["stored"];
        break;
      case TChdHunk::TKind::Zeros:
      case TChdHunk::TKind::Mini:
        ++kinds["zeros"];
        break;
    }
  }
  std::printf("bench_chd: hunks");
  for (const auto& [kind, count] : kinds) std::printf(" %s %llu", kind.c_str(), static_cast<unsigned long long>(count));
  std::printf("\n");
  return 0;
}
