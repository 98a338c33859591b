// Fuzzes the picture of a TIM file: any input, with or without the rule's
// options, gives a picture or a reason and never a crash. A picture has every
// pixel, only the three alpha levels, nothing but black where it is cut out,
// and its PNG reads back (with stb_image) as the very same pixels. Whether a
// file gets a picture never depends on the options.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "preview/Preview.h"

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "preview fuzzer: %s\n", what);
  std::abort();
}

void Check(const TPreviewImage& image) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(image.Width) * image.Height;
  if (pixels == 0 || image.Rgba.size() != pixels * 4) Fail("a picture without all its pixels");
  for (std::size_t i = 0; i < image.Rgba.size(); i += 4) {
    const std::uint8_t* p = &image.Rgba[i];
    if (p[3] != 0 && p[3] != 128 && p[3] != 255) Fail("an alpha other than 0, 128 and 255");
    if (p[3] == 0 && (p[0] | p[1] | p[2]) != 0) Fail("a cut-out pixel that is not black");
  }
  TPreviewFailure failure = TPreviewFailure::OutOfMemory;
  const std::vector<std::uint8_t> png = EncodePng(image, &failure);
  if (failure != TPreviewFailure::None || png.empty()) Fail("a picture the encoder refused");
  int width = 0, height = 0, channels = 0;
  stbi_uc* back = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
  if (back == nullptr) Fail("a PNG stb_image cannot read");
  const bool same = static_cast<std::uint32_t>(width) == image.Width &&
                    static_cast<std::uint32_t>(height) == image.Height &&
                    std::memcmp(back, image.Rgba.data(), image.Rgba.size()) == 0;
  stbi_image_free(back);
  if (!same) Fail("the PNG reads back as other pixels");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TPaletteOptions start;
  TPaletteOptions bothOff;
  bothOff.SemiTransparent = false;
  bothOff.BlackTransparent = false;
  const TPaletteOptions* const choices[] = {nullptr, &start, &bothOff};
  const TPreview stored = MakePreview(data, size, nullptr);
  for (const TPaletteOptions* options : choices) {
    const TPreview preview = MakePreview(data, size, options);
    if (preview.Failure != stored.Failure) Fail("the options decided whether there is a picture");
    if (preview.Failure != TPreviewFailure::None) {
      if (!preview.Image.Rgba.empty()) Fail("a picture together with a reason");
      if (PreviewFailureText(preview.Failure).empty()) Fail("a reason without a text");
      continue;
    }
    if (preview.Image.Width != stored.Image.Width || preview.Image.Height != stored.Image.Height) {
      Fail("the options changed the picture's size");
    }
    Check(preview.Image);
  }
  return 0;
}
