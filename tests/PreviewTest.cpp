// Pictures of TIM images: fixtures built in code, decoded, encoded as PNG and
// read back with stb_image, every pixel compared with the colours written out
// here by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "jobs/WritePictures.h"
#include "preview/Preview.h"
#include "Limits.h"
#include "TestSupport.h"

namespace {

struct Rgba {
  int R, G, B, A;
  bool operator==(const Rgba& o) const { return R == o.R && G == o.G && B == o.B && A == o.A; }
};

std::ostream& operator<<(std::ostream& out, const Rgba& c) {
  return out << '(' << c.R << ',' << c.G << ',' << c.B << ',' << c.A << ')';
}

// The colours as the console draws them, worked out by hand: 5 bits v become
// (v << 3) | (v >> 2); 0x0000 is cut out, a colour with bit 15 is half seen.
constexpr Rgba kCut{0, 0, 0, 0};
constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kWhiteHalf{255, 255, 255, 128};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kRedHalf{255, 0, 0, 128};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kGreenHalf{0, 255, 0, 128};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kBlueHalf{0, 0, 255, 128};
constexpr Rgba kMixed{24, 82, 140, 255};  // red 3, green 10, blue 17
constexpr Rgba kMixedHalf{24, 82, 140, 128};
constexpr Rgba kDim{8, 8, 8, 255};  // 1, 1, 1
constexpr Rgba kDimHalf{8, 8, 8, 128};
constexpr Rgba kGrey{132, 132, 132, 255};  // 16, 16, 16
constexpr Rgba kGreyHalf{132, 132, 132, 128};
constexpr Rgba kRed1{8, 0, 0, 255};
constexpr Rgba kRed1Half{8, 0, 0, 128};
constexpr Rgba kGreen1{0, 8, 0, 255};
constexpr Rgba kGreen1Half{0, 8, 0, 128};
constexpr Rgba kBlue1{0, 0, 8, 255};
constexpr Rgba kBlue1Half{0, 0, 8, 128};

// Sixteen entries covering both kinds of black, colours with and without
// bit 15, and each channel on its own.
const std::vector<std::uint16_t> kPalette16 = {0x0000, 0x8000, 0x7FFF, 0x001F, 0x83E0, 0xFC00, 0x4543, 0xC543,
                                               0x0421, 0x8421, 0x4210, 0x0001, 0x0020, 0x0400, 0xFFFF, 0x8001};
// What each of them looks like: as stored, after the start options (colours
// half seen, black cut out), and after both colour options off.
const std::vector<Rgba> kStored16 = {kCut, kBlack,   kWhite, kRed,  kGreenHalf, kBlueHalf, kMixed,     kMixedHalf,
                                     kDim, kDimHalf, kGrey,  kRed1, kGreen1,    kBlue1,    kWhiteHalf, kRed1Half};
const std::vector<Rgba> kStartOptions16 = {kCut,        kCut,       kWhiteHalf, kRedHalf, kGreenHalf, kBlueHalf,
                                           kMixedHalf,  kMixedHalf, kDimHalf,   kDimHalf, kGreyHalf,  kRed1Half,
                                           kGreen1Half, kBlue1Half, kWhiteHalf, kRed1Half};
const std::vector<Rgba> kBothOff16 = {kBlack, kBlack, kWhite, kRed,  kGreen,  kBlue,  kMixed, kMixed,
                                      kDim,   kDim,   kGrey,  kRed1, kGreen1, kBlue1, kWhite, kRed1};

// A TIM file: the palette block when `palette` is given, then the pixel block
// with its length as `pixelLength` claims (else 12 + the data).
Bytes Tim(std::uint32_t flags, const std::optional<std::vector<std::uint16_t>>& palette, std::uint16_t width16,
          std::uint16_t height, const Bytes& data, std::optional<std::uint32_t> pixelLength = std::nullopt) {
  const Bytes paletteBlock =
      palette ? PaletteBlock(Words(*palette), static_cast<std::uint16_t>(palette->size()), 1) : Bytes();
  return Joined({TimHeader(flags), paletteBlock, PixelBlock(width16, height, data, pixelLength)});
}

std::vector<Rgba> Through(const std::vector<Rgba>& colours, const std::vector<int>& indices) {
  std::vector<Rgba> pixels;
  for (int index : indices) pixels.push_back(colours[index]);
  return pixels;
}

std::vector<std::uint16_t> WithSecondRow(std::vector<std::uint16_t> row, std::size_t entries) {
  // A second row of plain white: a decoder reading past the first row shows it.
  row.resize(2 * entries, 0x7FFF);
  return row;
}

// A 256-entry palette: the interesting entries at 0, 1, 0x80 and 0xFF, white
// in between.
std::vector<std::uint16_t> Palette256() {
  std::vector<std::uint16_t> palette(256, 0x7FFF);
  palette[0x00] = 0x0000;
  palette[0x01] = 0x8000;
  palette[0x80] = 0x4543;
  palette[0xFF] = 0xFC00;
  return palette;
}

// 4-bit rows: the low nibble is the left pixel, so each byte below holds its
// pixels as (right << 4) | left, indices 0..15 in order.
const Bytes k4BitPixels = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
const std::vector<int> k4BitIndices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

struct ImageCase {
  const char* Name;
  Bytes File;
  std::optional<TRewriteOptions> Options;
  std::uint32_t Width, Height;
  std::vector<Rgba> Expected;  // rows top to bottom
};

TRewriteOptions Options(bool semiTransparent, bool blackTransparent) {
  TRewriteOptions options;
  options.SemiTransparent = semiTransparent;
  options.BlackTransparent = blackTransparent;
  return options;
}

std::vector<ImageCase> ImageCases() {
  const Bytes tim4 = Tim(0x8, kPalette16, 2, 2, k4BitPixels);
  const Bytes tim4TwoRows = Tim(0x8, WithSecondRow(kPalette16, 16), 2, 2, k4BitPixels);
  const Bytes tim8 = Tim(0x9, WithSecondRow(Palette256(), 256), 2, 2, {0x00, 0x01, 0x80, 0xFF, 0xFF, 0x80, 0x01, 0x00});
  // 16-bit: two rows of three, the colours straight from the pixels; the
  // palette flag on one of them only moves the pixel block along.
  const Bytes pixels16 = Words({0x0000, 0x8000, 0x001F, 0x83E0, 0x7C00, 0xC543});
  const std::vector<Rgba> expected16 = {kCut, kBlack, kRed, kGreenHalf, kBlue, kMixedHalf};
  return {
      {"4-bit as stored", tim4, std::nullopt, 8, 2, Through(kStored16, k4BitIndices)},
      {"4-bit, start options", tim4, Options(true, true), 8, 2, Through(kStartOptions16, k4BitIndices)},
      {"4-bit, both colour options off", tim4, Options(false, false), 8, 2, Through(kBothOff16, k4BitIndices)},
      {"4-bit, first of two rows", tim4TwoRows, std::nullopt, 8, 2, Through(kStored16, k4BitIndices)},
      {"4-bit, semi-transparent on, black drawn",
       tim4,
       Options(true, false),
       8,
       2,
       {kBlack, kBlack, kWhiteHalf, kRedHalf, kGreenHalf, kBlueHalf, kMixedHalf, kMixedHalf, kDimHalf, kDimHalf,
        kGreyHalf, kRed1Half, kGreen1Half, kBlue1Half, kWhiteHalf, kRed1Half}},
      {"8-bit as stored", tim8, std::nullopt, 4, 2, {kCut, kBlack, kMixed, kBlueHalf, kBlueHalf, kMixed, kBlack, kCut}},
      {"8-bit, start options",
       tim8,
       Options(true, true),
       4,
       2,
       {kCut, kCut, kMixedHalf, kBlueHalf, kBlueHalf, kMixedHalf, kCut, kCut}},
      {"8-bit, colours opaque, black cut out",
       tim8,
       Options(false, true),
       4,
       2,
       {kCut, kCut, kMixed, kBlue, kBlue, kMixed, kCut, kCut}},
      {"16-bit", Tim(0x2, std::nullopt, 3, 2, pixels16), std::nullopt, 3, 2, expected16},
      {"16-bit with options: pixels are not rewritten", Tim(0x2, std::nullopt, 3, 2, pixels16), Options(false, false),
       3, 2, expected16},
      {"16-bit after a palette block", Tim(0xA, kPalette16, 3, 2, pixels16), Options(true, true), 3, 2, expected16},
  };
}

// Every pixel of the PNG, read back by stb_image.
std::vector<Rgba> Pixels(const TDecodedPng& decoded) {
  std::vector<Rgba> pixels;
  for (std::size_t i = 0; i + 3 < decoded.Rgba.size(); i += 4) {
    pixels.push_back({decoded.Rgba[i], decoded.Rgba[i + 1], decoded.Rgba[i + 2], decoded.Rgba[i + 3]});
  }
  return pixels;
}

TEST(Preview, DrawsEveryPixelAsTheConsoleDoes) {
  for (const ImageCase& c : ImageCases()) {
    SCOPED_TRACE(c.Name);
    const TPreview preview = MakePreview(c.File, c.Options ? &*c.Options : nullptr);
    ASSERT_EQ(preview.Failure, TPreviewFailure::None) << PreviewFailureText(preview.Failure);
    EXPECT_EQ(preview.Image.Width, c.Width);
    EXPECT_EQ(preview.Image.Height, c.Height);

    TPreviewFailure failure = TPreviewFailure::OutOfMemory;
    const std::vector<std::uint8_t> png = EncodePng(preview.Image, &failure);
    EXPECT_EQ(failure, TPreviewFailure::None);
    const TDecodedPng decoded = DecodePng(png);
    const std::vector<Rgba> pixels = Pixels(decoded);
    ASSERT_FALSE(pixels.empty()) << decoded.Failure;
    EXPECT_EQ(decoded.Width, static_cast<int>(c.Width));
    EXPECT_EQ(decoded.Height, static_cast<int>(c.Height));
    EXPECT_EQ(decoded.Channels, 4) << "an RGBA picture";
    ASSERT_EQ(pixels.size(), c.Expected.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      EXPECT_EQ(pixels[i], c.Expected[i]) << "pixel " << i % c.Width << ", " << i / c.Width;
    }
  }
}

TEST(Preview, RewrittenFileLooksTheSameAsItsPreview) {
  const TRewriteOptions options = Options(true, true);
  std::vector<std::uint16_t> rewritten;
  for (std::uint16_t entry : kPalette16) rewritten.push_back(ExpectedEntry(entry, options));
  const TPreview before = MakePreview(Tim(0x8, kPalette16, 2, 2, k4BitPixels), &options);
  const TPreview after = MakePreview(Tim(0x8, rewritten, 2, 2, k4BitPixels), &options);
  const TPreview afterAsStored = MakePreview(Tim(0x8, rewritten, 2, 2, k4BitPixels), nullptr);
  ASSERT_EQ(before.Failure, TPreviewFailure::None);
  EXPECT_EQ(before.Image.Rgba, after.Image.Rgba);
  EXPECT_EQ(before.Image.Rgba, afterAsStored.Image.Rgba);
}

struct FailureCase {
  const char* Name;
  Bytes File;
  TPreviewFailure Expected;
};

Bytes Truncated(Bytes bytes, std::size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

TEST(Preview, GivesAReasonInsteadOfAPicture) {
  const Bytes tim4 = Tim(0x8, kPalette16, 2, 2, k4BitPixels);
  const std::size_t pixelBlock = 8 + 12 + 32;
  Bytes notTim = tim4;
  notTim[0] = 0x11;
  // A picture's bound lowered to 64 pixels: a 4-bit image of 16 x 5, all its
  // data there, is one row past it.
  const std::uint64_t small = 64;
  const Bytes huge = Tim(0x8, kPalette16, 4, 5, Bytes(4u * 2 * 5, 0x11));
  const FailureCase cases[] = {
      {"not a TIM file", notTim, TPreviewFailure::NotTim},
      {"shorter than the identifier and flags", Bytes{0x10, 0, 0, 0, 8, 0, 0}, TPreviewFailure::NotTim},
      {"empty file", Bytes{}, TPreviewFailure::NotTim},
      {"24-bit", Tim(0x3, std::nullopt, 3, 1, Bytes(6, 0)), TPreviewFailure::TwentyFourBit},
      {"mixed mode", Tim(0x4, std::nullopt, 3, 1, Bytes(6, 0)), TPreviewFailure::UnknownMode},
      {"palette block header cut", Truncated(tim4, tim4.size() - 15), TPreviewFailure::PaletteShort},
      {"palette data cut", Truncated(tim4, tim4.size() - 40), TPreviewFailure::PaletteShort},
      {"palette block length past 4 GiB", With32(tim4, 8, 0xFFFFFFFF), TPreviewFailure::PaletteShort},
      {"palette block length under its header", With32(tim4, 8, 11), TPreviewFailure::PaletteMalformed},
      {"8-bit without a palette", Tim(0x1, std::nullopt, 1, 1, Bytes(2, 0)), TPreviewFailure::NoPalette},
      {"4-bit without a palette", Tim(0x0, std::nullopt, 1, 1, Bytes(2, 0)), TPreviewFailure::NoPalette},
      {"no pixel block", Truncated(tim4, 12 + 8), TPreviewFailure::PixelBlockMissing},
      {"pixel block header cut", Truncated(tim4, 8 + 1), TPreviewFailure::PixelBlockMissing},
      {"pixel block length under its header", With32(tim4, pixelBlock, 4), TPreviewFailure::PixelBlockMalformed},
      {"zero width", Tim(0x8, kPalette16, 0, 2, {}), TPreviewFailure::Empty},
      {"zero height", Tim(0x8, kPalette16, 2, 0, {}), TPreviewFailure::Empty},
      {"width larger than the data", Tim(0x8, kPalette16, 3, 2, k4BitPixels), TPreviewFailure::WidthMismatch},
      {"width smaller than the data", Tim(0x8, kPalette16, 1, 2, k4BitPixels), TPreviewFailure::WidthMismatch},
      {"pixel block length past 4 GiB", With32(tim4, pixelBlock, 0xFFFFFFFF), TPreviewFailure::WidthMismatch},
      {"short pixel block", Truncated(tim4, 1), TPreviewFailure::PixelBlockShort},
      {"16-bit pixel block short", Truncated(Tim(0x2, std::nullopt, 3, 2, Bytes(12, 1)), 2),
       TPreviewFailure::PixelBlockShort},
      {"4-bit pixel past an 8-entry palette", Tim(0x8, std::vector<std::uint16_t>(8, 0x7FFF), 1, 1, {0x07, 0x80}),
       TPreviewFailure::EntryPastPalette},
      {"8-bit pixel past a 16-entry palette", Tim(0x9, kPalette16, 1, 1, {0x0F, 0x10}),
       TPreviewFailure::EntryPastPalette},
      {"more pixels than the limit", huge, TPreviewFailure::TooLarge},
  };
  for (const FailureCase& c : cases) {
    const TPreview preview = MakePreview(c.File, nullptr, small);
    EXPECT_EQ(preview.Failure, c.Expected) << c.Name << ": got \"" << PreviewFailureText(preview.Failure) << "\"";
    EXPECT_TRUE(preview.Image.Rgba.empty()) << c.Name;
    EXPECT_FALSE(PreviewFailureText(c.Expected).empty()) << c.Name;
  }
  // The same palette covers every index these pixels use.
  EXPECT_EQ(MakePreview(Tim(0x8, std::vector<std::uint16_t>(8, 0x7FFF), 1, 1, {0x07, 0x76}), nullptr).Failure,
            TPreviewFailure::None);
}

TEST(Preview, EncoderRefusesImagesItCannotWrite) {
  struct Case {
    const char* Name;
    TPreviewImage Image;
    TPreviewFailure Expected;
  };
  const Case cases[] = {
      {"no pixels", {0, 0, {}}, TPreviewFailure::Empty},
      {"too few bytes for its size", {2, 2, std::vector<std::uint8_t>(15)}, TPreviewFailure::WidthMismatch},
      {"past the limit, whatever it holds", {100000, 100000, {}}, TPreviewFailure::TooLarge},
      {"one pixel past a lowered limit", {9, 1, std::vector<std::uint8_t>(36)}, TPreviewFailure::TooLarge},
  };
  const std::uint64_t small = 8;
  for (const Case& c : cases) {
    TPreviewFailure failure = TPreviewFailure::None;
    EXPECT_TRUE(EncodePng(c.Image, &failure, small).empty()) << c.Name;
    EXPECT_EQ(failure, c.Expected) << c.Name;
  }
}

struct NameCase {
  const char* Name;
  std::vector<std::string> Paths;  // one run, in order
  std::vector<std::string> Expected;
};

TEST(PreviewName, EveryFileOfARunGetsItsOwnPicture) {
  const NameCase cases[] = {
      {"the extension becomes .png", {"games/face.tim"}, {"face.png"}},
      {"the same name in two folders", {"a/face.tim", "b/face.tim"}, {"face.png", "face-2.png"}},
      {"letter case does not tell names apart",
       {"a/face.tim", "b/FACE.TIM", "c/Face.tim"},
       {"face.png", "FACE-2.png", "Face-3.png"}},
      {"another extension, same name", {"face.tim", "face.tm2"}, {"face.png", "face-2.png"}},
      {"a numbered name already handed out",
       {"face.tim", "face-2.tim", "x/face.tim"},
       {"face.png", "face-2.png", "face-3.png"}},
      {"only the last extension goes", {"sprites.v2.tim"}, {"sprites.v2.png"}},
      {"a name without extension", {"dir.d/FACE"}, {"FACE.png"}},
      {"the extension alone", {"x/.tim"}, {".png"}},
      {"devices Windows would open",
       {"CON.TIM", "a/com1.tim", "aux.old.tim", "COM10.TIM", "LPT0.tim"},
       {"_CON.png", "_com1.png", "_aux.old.png", "COM10.png", "LPT0.png"}},
      {"accented capitals",
       {"a/\xC3\x89T\xC3\x89.tim", "b/\xC3\xA9t\xC3\xA9.tim",
        "c/\xC5\x81\xC3\xB3"
        "d\xC5\xBA.tim",
        "d/\xC5\x82\xC3\x93\x44\xC5\xB9.tim"},
       {"\xC3\x89T\xC3\x89.png", "\xC3\xA9t\xC3\xA9-2.png",
        "\xC5\x81\xC3\xB3"
        "d\xC5\xBA.png",
        "\xC5\x82\xC3\x93\x44\xC5\xB9-2.png"}},
      {"Greek, Cyrillic and full-width letters",
       {"a/\xCE\xA9.tim", "b/\xCF\x89.tim", "a/\xD0\x96.tim", "b/\xD0\xB6.tim", "a/\xEF\xBC\xA1.tim",
        "b/\xEF\xBD\x81.tim"},
       {"\xCE\xA9.png", "\xCF\x89-2.png", "\xD0\x96.png", "\xD0\xB6-2.png", "\xEF\xBC\xA1.png", "\xEF\xBD\x81-2.png"}},
      {"different letters stay apart",
       {"a/\xE9\xA1\x94.tim", "b/\xE4\xBD\x93.tim", "c/\xC3\x97.tim", "d/\xC3\xB7.tim"},
       {"\xE9\xA1\x94.png", "\xE4\xBD\x93.png", "\xC3\x97.png", "\xC3\xB7.png"}},
#ifdef _WIN32
      {"Windows separators",
       {"C:\\games\\face.tim", "D:face.tim", "E:/x/y.d\\FACE.tim"},
       {"face.png", "face-2.png", "FACE-3.png"}},
#else
      {"a backslash is part of a name", {"games\\face.tim"}, {"games\\face.png"}},
#endif
  };
  for (const NameCase& c : cases) {
    std::unordered_set<std::string> used;
    std::vector<std::string> names;
    for (const std::string& path : c.Paths) names.push_back(PickPreviewName(path, used));
    EXPECT_EQ(names, c.Expected) << c.Name;
  }
}

}  // namespace
