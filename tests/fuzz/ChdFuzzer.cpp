// Fuzzes the CHD reader: the input is a CHD's bytes (start it from the CHDs
// chdman made for the tests). Whatever the bytes, it is read or refused with
// a reason; every hunk of one read is given out whole, or refused with a
// reason; the raw image reads to its end, or is refused; nothing it allocates
// grows past the bounds of the limits.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "disc/Chd.h"
#include "disc/CueSheet.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "chd fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
  const TContainerSource source = [file](std::uint64_t offset, std::uint8_t* out, std::size_t count) -> std::size_t {
    if (offset >= file->size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, file->size() - offset));
    std::copy_n(file->data() + offset, n, out);
    return n;
  };
  TChd chd;
  TChdRefusal refusal;
  if (!OpenChd(source, size, chd, refusal)) {
    if (!refusal || refusal.Text().empty()) Fail("refused without a reason");
    return 0;
  }
  if (chd.Tracks.empty() || chd.FramesPerHunk == 0) Fail("read without tracks");
  std::uint64_t frames = 0;
  for (const TChdTrack& track : chd.Tracks) frames += std::uint64_t(track.Frames) + track.PadFrames;
  if (frames * kChdFrameBytes != chd.LogicalBytes) Fail("tracks that do not fill the CHD");

  TChdDecoder decoder(chd);
  std::vector<std::uint8_t> hunk(chd.HunkBytes);
  for (std::size_t h = 0; h < std::min<std::size_t>(chd.Hunks.size(), 64); ++h) {
    if (!decoder.DecodeHunk(h, hunk.data()) && !decoder.Refusal) Fail("a hunk refused without a reason");
  }
  // The image, to its end or to 4 MiB.
  std::vector<std::uint8_t> piece(1 << 16);
  const std::uint64_t end = std::min<std::uint64_t>(chd.ImageBytes, 4u << 20);
  TChdDecoder reader(chd);
  for (std::uint64_t at = 0; at < end; at += piece.size()) {
    std::size_t read = 0;
    if (!reader.ReadImage(at, piece.data(), piece.size(), read)) {
      if (!reader.Refusal) Fail("the image refused without a reason");
      break;
    }
    if (read != std::min<std::uint64_t>(piece.size(), chd.ImageBytes - at)) Fail("the image read short");
  }
  std::vector<TCueFile> files;
  ParseCueSheet(chd.CueSheet("image.bin"), files);
  return 0;
}
