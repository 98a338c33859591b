#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
extern char** environ;
#endif

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "LittleEndian.h"
#include "system/Interrupt.h"
#include "request/Request.h"
#include "tim/TimScan.h"
#include "SectorJudge.h"

namespace fs = std::filesystem;

TDecodedPng DecodePng(const Bytes& png) {
  TDecodedPng decoded;
  stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &decoded.Width, &decoded.Height,
                                          &decoded.Channels, STBI_rgb_alpha);
  if (!pixels) {
    decoded.Failure = stbi_failure_reason();
    return decoded;
  }
  decoded.Rgba.assign(pixels, pixels + static_cast<std::size_t>(decoded.Width) * decoded.Height * 4);
  stbi_image_free(pixels);
  return decoded;
}

TempFolder::TempFolder() {
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    Root = base / ("quorvel-test-" + std::to_string(random()));
    if (fs::create_directory(Root)) break;
  }
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Read-only files go too (Windows refuses to remove them as they are).
  for (auto entry = fs::recursive_directory_iterator(Root, ignored); entry != fs::recursive_directory_iterator();
       entry.increment(ignored)) {
    if (!entry->is_symlink(ignored))
      fs::permissions(entry->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(Root, ignored);
}

std::string TempFolder::Path(const std::string& name) const {
  return (Root / FsPath(name)).u8string();
}

std::vector<std::string> TempFolder::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Root)) names.push_back(entry.path().filename().u8string());
  std::sort(names.begin(), names.end());
  return names;
}

fs::path FsPath(const std::string& utf8) {
  return fs::u8path(utf8);
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write test file " + path);
}

std::optional<Bytes> ReadBytes(const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(FsPath(path), error)) return std::nullopt;
  std::ifstream in(FsPath(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(FsPath(path), error);
}

Bytes TimHeader(std::uint32_t flags) {
  Bytes header;
  le::Put32(header, 0x10);
  le::Put32(header, flags);
  return header;
}

namespace {

// A palette or pixel block: its length, its place in video memory, its size.
Bytes Block(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height, const Bytes& data,
            std::optional<std::uint32_t> length) {
  Bytes block;
  le::Put32(block, length.value_or(static_cast<std::uint32_t>(12 + data.size())));
  le::Put16(block, x);
  le::Put16(block, y);
  le::Put16(block, width);
  le::Put16(block, height);
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

}  // namespace

Bytes PaletteBlock(const Bytes& palette, std::uint16_t width, std::uint16_t rows, std::optional<std::uint32_t> length) {
  return Block(0, 480, width, rows, palette, length);
}

Bytes PixelBlock(std::uint16_t width16, std::uint16_t height, const Bytes& pixels,
                 std::optional<std::uint32_t> length) {
  return Block(320, 0, width16, height, pixels, length);
}

Bytes Words(const std::vector<std::uint16_t>& words) {
  Bytes bytes;
  for (const std::uint16_t word : words) le::Put16(bytes, word);
  return bytes;
}

Bytes With16(Bytes bytes, std::size_t at, std::uint16_t value) {
  le::Write16(bytes.data() + at, value);
  return bytes;
}

Bytes With32(Bytes bytes, std::size_t at, std::uint32_t value) {
  le::Write32(bytes.data() + at, value);
  return bytes;
}

Bytes MakeTim(const Bytes& palette, std::size_t pixels, std::uint32_t flags, std::optional<std::uint32_t> blockLength) {
  // The palette block's place and size are copied, never looked at.
  Bytes tim = Joined({TimHeader(flags), PaletteBlock(palette, 16, 1, blockLength)});
  for (std::size_t i = 0; i < pixels; ++i) tim.push_back(static_cast<std::uint8_t>(i * 7 + i / 251));
  return tim;
}

Bytes SamplePalette(std::size_t entries) {
  static const std::uint16_t kCycle[] = {0x0000, 0x8000, 0x0001, 0xFFFF, 0x7C1F, 0x83E0};
  std::vector<std::uint16_t> words;
  for (std::size_t i = 0; i < entries; ++i) words.push_back(kCycle[i % std::size(kCycle)]);
  return Words(words);
}

std::uint16_t ExpectedEntry(std::uint16_t entry, const TPaletteOptions& options) {
  // Black, with or without bit 15, becomes the cut-out colour or drawn black;
  // every other colour gets bit 15 set or cleared.
  if (entry == 0x0000 || entry == 0x8000) return options.BlackTransparent ? 0x0000 : 0x8000;
  return options.SemiTransparent ? static_cast<std::uint16_t>(entry | 0x8000)
                                 : static_cast<std::uint16_t>(entry & ~0x8000);
}

void ExpectedPalette(std::uint8_t* palette, std::size_t length, const TPaletteOptions& options) {
  for (std::size_t i = 0; i + 1 < length; i += 2)
    le::Write16(palette + i, ExpectedEntry(le::Read16(palette + i), options));
}

Bytes Rewritten(Bytes tim, std::size_t clutLength, const TPaletteOptions& options) {
  ExpectedPalette(tim.data() + kTimHeaderSize, clutLength, options);
  return tim;
}

Bytes MakeImage(int bpp, std::uint16_t rows, std::uint16_t pixelWords, std::uint16_t pixelRows, unsigned variant,
                std::uint32_t quirk) {
  const std::uint16_t width = bpp == 4 ? 16 : 256;
  std::uint32_t state = variant * 2654435761u + 1;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  std::vector<std::uint16_t> palette;
  for (unsigned i = 0; i < width * rows; ++i) {
    // Black, drawn black and colours with and without bit 15.
    const unsigned kind = next() % 4;
    const unsigned colour = 1 + next() % 0x7FFE;
    palette.push_back(static_cast<std::uint16_t>(kind == 0   ? 0
                                                 : kind == 1 ? 0x8000
                                                 : kind == 2 ? colour
                                                             : 0x8000 | colour));
  }
  Bytes pixels;
  for (unsigned i = 0; i < pixelWords * pixelRows * 2 + quirk; ++i) pixels.push_back(static_cast<std::uint8_t>(next()));
  return Joined(
      {TimHeader(bpp == 4 ? 8 : 9), PaletteBlock(Words(palette), width, rows),
       PixelBlock(pixelWords, pixelRows, pixels, static_cast<std::uint32_t>(12 + pixelWords * pixelRows * 2 + quirk))});
}

Bytes Filler(std::size_t size, unsigned variant) {
  Bytes bytes(size);
  std::uint32_t state = variant;
  for (std::uint8_t& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes RewrittenImage(Bytes image) {
  const std::uint32_t paletteBytes = le::Read32(image.data() + 8) - 12;
  return Rewritten(std::move(image), paletteBytes, TRewriteOptions());
}

Bytes MakeRawImage(const std::vector<TSectorKind>& kinds, const Bytes& data, unsigned firstAddress) {
  Bytes image(kinds.size() * kRawSectorSize, 0);
  std::size_t taken = 0;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    std::uint8_t* sector = image.data() + i * kRawSectorSize;
    if (kinds[i] == TSectorKind::Other) continue;
    const std::uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(sector, sync, sizeof sync);
    const unsigned address = static_cast<unsigned>(firstAddress + i);
    const auto bcd = [](unsigned v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); };
    sector[12] = bcd(address / 75 / 60);
    sector[13] = bcd(address / 75 % 60);
    sector[14] = bcd(address % 75);
    sector[15] = kinds[i] == TSectorKind::Mode1 ? 1 : 2;
    std::size_t size = kSectorDataSize;
    if (kinds[i] != TSectorKind::Mode1) {
      const std::uint8_t submode = kinds[i] == TSectorKind::Mode2Form2 ? 0x28 : 0x08;
      const std::uint8_t subheader[4] = {1, 0, submode, 0};
      std::memcpy(sector + 16, subheader, 4);
      std::memcpy(sector + 20, subheader, 4);
      if (kinds[i] == TSectorKind::Mode2Form2) size = 2324;
    }
    std::uint8_t* user = sector + (kinds[i] == TSectorKind::Mode1 ? 16 : 24);
    const std::size_t count = std::min(size, data.size() - std::min(taken, data.size()));
    if (count > 0) std::memcpy(user, data.data() + taken, count);
    taken += count;
    EncodeSector(sector, kinds[i]);
  }
  return image;
}

std::vector<std::uint64_t> ImagesTakenFromPieces(const Bytes& data, const std::vector<std::size_t>& sizes) {
  std::vector<std::uint64_t> taken;
  TImageScanner scanner({[&](std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
                           if (offset + count > data.size()) return false;
                           std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer);
                           return true;
                         },
                         [&](const TTimImage& image) {
                           if (image.Start + image.Size > data.size()) return false;
                           taken.push_back(image.Start);
                           return true;
                         }});
  std::size_t at = 0;
  for (std::size_t k = 0; at < data.size(); ++k) {
    const std::size_t size = std::min(sizes[k % sizes.size()], data.size() - at);
    scanner.Feed(data.data() + at, size, at);
    at += size;
  }
  return taken;
}

Bytes MakeIso(const std::vector<TIsoEntry>& entries, std::size_t sectors) {
  Bytes iso(sectors * kSectorDataSize, 0);
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      iso[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
      iso[at + 7 - i] = static_cast<std::uint8_t>(value >> (8 * i));  // and big-endian after it
    }
  };
  // A directory record at `at`, its flags 0x02 for a folder, 0x80 for an
  // extent another follows: its length.
  const auto record = [&](std::size_t at, std::uint32_t extent, std::uint32_t size, std::uint8_t flags,
                          const std::string& name) {
    const std::size_t length = (33 + name.size() + 1) & ~std::size_t(1);
    iso[at] = static_cast<std::uint8_t>(length);
    put32(at + 2, extent);
    put32(at + 10, size);
    iso[at + 25] = flags;
    iso[at + 32] = static_cast<std::uint8_t>(name.size());
    std::memcpy(iso.data() + at + 33, name.data(), name.size());
    return length;
  };
  const std::size_t pvd = 16 * kSectorDataSize;
  iso[pvd] = 1;
  std::memcpy(iso.data() + pvd + 1, "CD001", 5);
  iso[pvd + 6] = 1;
  record(pvd + 156, 18, kSectorDataSize, 0x02, std::string(1, '\0'));
  std::size_t at = 18 * kSectorDataSize;
  at += record(at, 18, kSectorDataSize, 0x02, std::string(1, '\0'));
  at += record(at, 18, kSectorDataSize, 0x02, std::string(1, '\1'));
  for (const TIsoEntry& entry : entries) {
    at += record(at, entry.Extent, static_cast<std::uint32_t>(entry.Data.size()), entry.More ? 0x80 : 0,
                 entry.Name + ";1");
    std::copy(entry.Data.begin(), entry.Data.end(), iso.begin() + entry.Extent * kSectorDataSize);
  }
  return iso;
}

Bytes WholeSector(const Bytes& file, const TSectorLayout& layout, std::uint64_t index) {
  Bytes sector(kRawSectorSize, 0);
  if (layout.Headerless()) {
    const std::uint8_t head[kSectorHeadSize] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    2};
    std::memcpy(sector.data(), head, sizeof head);
  }
  std::memcpy(sector.data() + layout.Missing(), file.data() + layout.RecordAt(index), layout.Held());
  return sector;
}

void ExpectSectorsSound(const Bytes& before, const Bytes& after, const TSectorLayout& layout, std::uint64_t records) {
  ASSERT_EQ(after.size(), before.size());
  std::vector<bool> inRecord(after.size(), false);
  for (std::uint64_t index = 0; index < records; ++index) {
    const Bytes was = WholeSector(before, layout, index);
    const Bytes now = WholeSector(after, layout, index);
    for (std::size_t i = 0; i < layout.Held(); ++i) inRecord[layout.RecordAt(index) + i] = true;
    const judge::TKind kind = judge::KindOf(was.data());
    const bool data = kind == judge::TKind::Mode1 || kind == judge::TKind::Mode2Form1;
    if (data && judge::Verifies(was.data(), kind)) {
      EXPECT_TRUE(judge::Verifies(now.data(), kind)) << "sector " << index << " checked and no longer does";
      EXPECT_EQ(judge::KindOf(now.data()), kind) << "sector " << index;
    } else {
      EXPECT_EQ(now, was) << "sector " << index << ", no data or not sound, changed";
    }
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (!inRecord[i] && after[i] != before[i]) {
      ADD_FAILURE() << "byte " << i << " outside every sector changed";
      break;
    }
  }
}

std::error_code ErrorOf(Fault fault) {
#ifdef _WIN32
  static const int kCodes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,  ERROR_SHARING_VIOLATION, ERROR_DISK_FULL,
                               ERROR_IO_DEVICE,      ERROR_ALREADY_EXISTS, ERROR_INVALID_FUNCTION};
#else
  static const int kCodes[] = {ENOENT, EACCES, EBUSY, ENOSPC, EIO, EEXIST, EPERM};
#endif
  return {kCodes[static_cast<int>(fault)], std::system_category()};
}

const char* NameOf(Fault fault) {
  static const char* kNames[] = {"NoSuchFile", "AccessDenied", "SharingViolation", "DiskFull",
                                 "IoError",    "NameTaken",    "NoLinks"};
  return kNames[static_cast<int>(fault)];
}

const char* NameOf(Op op) {
  static const char* kNames[] = {"ResolveLinks",  "OpenToRead",   "Claim",        "CreateTemp",  "Read",
                                 "Write",         "CopyRest",     "Seek",         "Flush",       "FlushFileSystem",
                                 "StartFlush",    "Close",        "Commit",       "Discard",     "RemoveLeftover",
                                 "Identify",      "Delete",       "Link",         "Rename",      "Replace",
                                 "FlushFolder",   "ListFolder",   "ReadAt",       "WriteAt",     "CommitNew",
                                 "CheckCreateIn", "CheckReplace", "WriteNewFile", "MakeFolders", "Skip"};
  return kNames[static_cast<int>(op)];
}

bool FaultyFileOps::Fails(Op op) {
  std::lock_guard<std::mutex> lock(Mutex);
  if (BeforeCall) BeforeCall(Calls.size(), op);
  Calls.push_back(op);
  return FailAt && *FailAt == Calls.size() - 1;
}

std::error_code FaultyFileOps::ResolveLinks(const std::string& path, std::string& target) {
  return Fails(Op::ResolveLinks) ? Error : Real.ResolveLinks(path, target);
}
std::error_code FaultyFileOps::OpenToRead(const std::string& path, FileHandle& file, TFileInfo& info) {
  return Fails(Op::OpenToRead) ? Error : Real.OpenToRead(path, file, info);
}
std::error_code FaultyFileOps::Claim(const std::string& path, FileHandle& file) {
  return Fails(Op::Claim) ? Error : Real.Claim(path, file);
}
std::error_code FaultyFileOps::CreateTemp(const std::string& path, FileHandle source, FileHandle& file) {
  return Fails(Op::CreateTemp) ? Error : Real.CreateTemp(path, source, file);
}
std::error_code FaultyFileOps::Read(FileHandle file, void* buffer, std::size_t count, std::size_t& done) {
  return Fails(Op::Read) ? Error : Real.Read(file, buffer, count, done);
}
std::error_code FaultyFileOps::Write(FileHandle file, const void* buffer, std::size_t count) {
  return Fails(Op::Write) ? Error : Real.Write(file, buffer, count);
}
std::error_code FaultyFileOps::CopyRest(FileHandle from, FileHandle to, std::uint64_t count, std::uint64_t& done) {
  return Fails(Op::CopyRest) ? Error : Real.CopyRest(from, to, count, done);
}
std::error_code FaultyFileOps::Seek(FileHandle file, std::uint64_t offset) {
  return Fails(Op::Seek) ? Error : Real.Seek(file, offset);
}

std::error_code FaultyFileOps::Skip(FileHandle file, std::uint64_t count, std::uint64_t& done) {
  return Fails(Op::Skip) ? Error : Real.Skip(file, count, done);
}
std::error_code FaultyFileOps::Flush(FileHandle file) {
  return Fails(Op::Flush) ? Error : Real.Flush(file);
}
std::error_code FaultyFileOps::FlushFileSystem(FileHandle file) {
  return Fails(Op::FlushFileSystem) ? Error : Real.FlushFileSystem(file);
}
std::error_code FaultyFileOps::StartFlush(FileHandle file, std::uint64_t offset, std::uint64_t count) {
  return Fails(Op::StartFlush) ? Error : Real.StartFlush(file, offset, count);
}
std::error_code FaultyFileOps::Close(FileHandle file) {
  // A close that fails still releases the handle, as on both systems.
  if (Fails(Op::Close)) {
    Real.Close(file);
    return Error;
  }
  return Real.Close(file);
}
std::error_code FaultyFileOps::Commit(FileHandle file, const std::string& path, const std::string& target) {
  return Fails(Op::Commit) ? Error : Real.Commit(file, path, target);
}
std::error_code FaultyFileOps::Discard(FileHandle file, const std::string& path) {
  // A removal that fails leaves the file, but the handle is let go.
  if (Fails(Op::Discard)) {
    Real.Close(file);
    return Error;
  }
  return Real.Discard(file, path);
}
std::error_code FaultyFileOps::RemoveLeftover(const std::string& path) {
  return Fails(Op::RemoveLeftover) ? Error : Real.RemoveLeftover(path);
}
TFileKind FaultyFileOps::Identify(const std::string& path, TFileId& id) {
  return Fails(Op::Identify) ? TFileKind::Absent : Real.Identify(path, id);  // cannot tell: "absent"
}
std::error_code FaultyFileOps::Delete(const std::string& path) {
  return Fails(Op::Delete) ? Error : Real.Delete(path);
}
std::error_code FaultyFileOps::Link(const std::string& existing, const std::string& name) {
  return Fails(Op::Link) ? Error : Real.Link(existing, name);
}
std::error_code FaultyFileOps::Rename(const std::string& from, const std::string& to) {
  return Fails(Op::Rename) ? Error : Real.Rename(from, to);
}
std::error_code FaultyFileOps::Replace(const std::string& from, const std::string& to) {
  return Fails(Op::Replace) ? Error : Real.Replace(from, to);
}
std::error_code FaultyFileOps::FlushFolder(const std::string& folder) {
  return Fails(Op::FlushFolder) ? Error : Real.FlushFolder(folder);
}
std::error_code FaultyFileOps::ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) {
  return Fails(Op::ListFolder) ? Error : Real.ListFolder(folder, entries);
}
std::error_code FaultyFileOps::CommitNew(FileHandle file, const std::string& path, const std::string& target) {
  return Fails(Op::CommitNew) ? Error : Real.CommitNew(file, path, target);
}
std::error_code FaultyFileOps::CheckCreateIn(const std::string& folder) {
  return Fails(Op::CheckCreateIn) ? Error : Real.CheckCreateIn(folder);
}
std::error_code FaultyFileOps::CheckReplace(const std::string& path) {
  return Fails(Op::CheckReplace) ? Error : Real.CheckReplace(path);
}
std::error_code FaultyFileOps::WriteNewFile(const std::string& path, const void* data, std::size_t size) {
  return Fails(Op::WriteNewFile) ? Error : Real.WriteNewFile(path, data, size);
}
std::error_code FaultyFileOps::MakeFolders(const std::string& path) {
  return Fails(Op::MakeFolders) ? Error : Real.MakeFolders(path);
}
std::error_code FaultyFileOps::ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count,
                                      std::size_t& done) {
  return Fails(Op::ReadAt) ? Error : Real.ReadAt(file, offset, buffer, count, done);
}
std::error_code FaultyFileOps::WriteAt(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t count) {
  return Fails(Op::WriteAt) ? Error : Real.WriteAt(file, offset, buffer, count);
}

namespace {

class TTestSink : public TRequestSink {
 public:
  TTestSink(const NoticeSink& notices, const std::function<bool()>& stopRequested, const ReportSink& report)
      : Notices(notices), Stop(stopRequested), Report(report) {}
  void Outcome(const TFileReport& file) override {
    if (Notices && file.Outcome == TFileOutcome::Notice) Notices(file.Path, file.NoticeText());
    if (Notices && file.PictureNotice) Notices(file.Path, file.PictureNotice.Text());
    if (Report) Report(file);
  }
  bool StopRequested() override { return Stop && Stop(); }

 private:
  const NoticeSink& Notices;
  const std::function<bool()>& Stop;
  const ReportSink& Report;
};

TLimits& LimitsInForce() {
  static TLimits limits;
  return limits;
}

}  // namespace

TScopedLimits::TScopedLimits(const TLimits& limits) : Before(LimitsInForce()) {
  LimitsInForce() = limits;
}

TScopedLimits::~TScopedLimits() {
  LimitsInForce() = Before;
}

const TLimits& TestLimits() {
  return LimitsInForce();
}

TRequestEnd RunForTest(TRequest request, const NoticeSink& notices, FileOps& ops,
                       const std::function<bool()>& stopRequested, const ReportSink& report) {
  request.Limits = TestLimits();
  TTestSink sink(notices, stopRequested, report);
  return RunRequest(request, sink, ops);
}

TRequestEnd RewriteTimFiles(const std::vector<std::string>& paths, const TRewriteOptions& options,
                            const NoticeSink& notices, FileOps& ops, const std::function<bool()>& stopRequested,
                            const ReportSink& report) {
  TRequest request;
  request.Names = paths;
  request.Options = options;
  return RunForTest(request, notices, ops, stopRequested, report);
}

void RewriteTimFile(const std::string& path, const TRewriteOptions& options, const NoticeSink& notices, FileOps& ops) {
  const TRequestEnd end = RewriteTimFiles({path}, options, notices, ops);
  if (end.Error) throw *end.Error;
}

TRequestEnd RestoreBackups(const std::vector<std::string>& paths, bool dryRun, const NoticeSink& notices, FileOps& ops,
                           const std::function<bool()>& stopRequested, const ReportSink& report) {
  TRequest request;
  request.Names = paths;
  request.Restore = true;
  request.Options.DryRun = dryRun;
  return RunForTest(request, notices, ops, stopRequested, report);
}

TRequestEnd ScanContainers(const std::vector<std::string>& paths, const TScanRequest& scan, const NoticeSink& notices,
                           FileOps& ops, const std::function<bool()>& stopRequested, const ReportSink& report,
                           TPatchFormat patch) {
  TRequest request;
  request.Names = paths;
  request.Options = scan.Options;
  request.Scan = true;
  request.Patch = patch;
  request.ImageReports = scan.ImageReports;
  return RunForTest(request, notices, ops, stopRequested, report);
}

ScanRun Scan(const std::vector<std::string>& paths, TRewriteOptions options, bool recursive) {
  ScanRun run;
  NoticeRecorder notices;
  const ReportSink report = [&run](const TFileReport& file) {
    if (file.Image) {
      std::optional<std::uint64_t> changed;
      if (file.Counts) changed = file.Counts->Changed;
      run.Images.push_back({file.Image->ContainerOffset, file.Outcome, file.Notice.Text(), file.Image->Sector, changed,
                            file.Image->File, file.Image->File.empty() ? 0 : file.Image->Offset});
    } else if (file.Container) {
      run.Containers.push_back(file.Outcome);
      run.ContainerPaths.push_back(file.Path);
      run.ContainerNotices.push_back(file.Notice);
    }
  };
  TRequest request;
  request.Names = paths;
  request.Options = options;
  request.Scan = true;
  request.Recursive = recursive;
  request.ImageReports = true;
  run.Result = RunForTest(request, notices.Sink(), SystemFileOps(), {}, report);
  run.Notices = notices.Seen;
  return run;
}

TRequestEnd RestoreContainers(const std::vector<std::string>& paths, const NoticeSink& notices) {
  TRequest request;
  request.Names = paths;
  request.Scan = true;
  request.Restore = true;
  return RunForTest(request, notices);
}

// PPF 3.0: "PPF30", the encoding method, 50 bytes of description, image
// type, block check and undo flags, a dummy byte, the 1,024-byte block when
// the check is on; then entries of a 64-bit little-endian offset, a length
// byte, the data and (with undo) as many former bytes; last, perhaps, a
// file_id.diz ending in "@END_FILE_ID.DIZ" and its 32-bit length.
TPpfFile ReadPpf(const Bytes& patch) {
  TPpfFile file;
  if (patch.size() < 60) {
    file.Fault = "shorter than the header";
    return file;
  }
  file.Magic.assign(patch.begin(), patch.begin() + 5);
  file.Method = patch[5];
  file.Description.assign(patch.begin() + 6, patch.begin() + 56);
  file.ImageType = patch[56];
  file.BlockCheck = patch[57] == 1;
  file.Undo = patch[58] == 1;
  std::size_t at = 60;
  if (file.BlockCheck) {
    if (patch.size() < 60 + 1024) {
      file.Fault = "no room for the block check";
      return file;
    }
    file.Block.assign(patch.begin() + 60, patch.begin() + 60 + 1024);
    at += 1024;
  }
  std::size_t end = patch.size();
  const std::string dizEnd = "@END_FILE_ID.DIZ";
  if (end >= at + dizEnd.size() + 4 &&
      std::equal(dizEnd.begin(), dizEnd.end(), patch.begin() + static_cast<std::ptrdiff_t>(end - 4 - dizEnd.size()))) {
    file.FileIdDiz = true;
    return file;
  }
  while (at < end) {
    if (end - at < 9) {
      file.Fault = "an entry cut short at " + std::to_string(at);
      return file;
    }
    TPpfEntry entry;
    entry.Offset = 0;
    for (int i = 0; i < 8; ++i) entry.Offset |= std::uint64_t(patch[at + i]) << (8 * i);
    const std::size_t length = patch[at + 8];
    at += 9;
    const std::size_t data = length * (file.Undo ? 2 : 1);
    if (length == 0 || end - at < data) {
      file.Fault = "an entry of length " + std::to_string(length) + " at " + std::to_string(at - 9);
      return file;
    }
    entry.Now.assign(patch.begin() + at, patch.begin() + at + length);
    if (file.Undo) entry.Former.assign(patch.begin() + at + length, patch.begin() + at + 2 * length);
    at += data;
    file.Entries.push_back(std::move(entry));
  }
  return file;
}

bool ApplyPpf(const TPpfFile& file, Bytes& image, bool undo) {
  if (file.BlockCheck && (image.size() < 0x9320 + file.Block.size() ||
                          !std::equal(file.Block.begin(), file.Block.end(), image.begin() + 0x9320))) {
    return false;
  }
  for (const TPpfEntry& entry : file.Entries) {
    const Bytes& bytes = undo ? entry.Former : entry.Now;
    if (entry.Offset > image.size() || bytes.size() > image.size() - entry.Offset) return false;
    std::copy(bytes.begin(), bytes.end(), image.begin() + entry.Offset);
  }
  return true;
}

void ExpectPpfRoundTrip(const Bytes& patch, const Bytes& source, const Bytes& target) {
  const TPpfFile file = ReadPpf(patch);
  ASSERT_EQ(file.Fault, "");
  EXPECT_FALSE(file.FileIdDiz);
  Bytes image = source;
  ASSERT_TRUE(ApplyPpf(file, image, false));
  EXPECT_TRUE(image == target) << "the patched image differs";
  ASSERT_TRUE(ApplyPpf(file, image, true));
  EXPECT_TRUE(image == source) << "the undone image differs";
}

bool ApplyPpfByDiscSector(const TPpfFile& file, std::vector<TDiscFileOnDisc> files) {
  for (const TPpfEntry& entry : file.Entries) {
    for (std::size_t k = 0; k < entry.Now.size(); ++k) {
      const std::uint64_t offset = entry.Offset + k;
      const auto sector = static_cast<std::int64_t>(offset / 2352);
      const std::uint64_t byte = offset % 2352;
      bool held = false;
      for (TDiscFileOnDisc& on : files) {
        const std::int64_t records = static_cast<std::int64_t>(on.Data->size() / on.Stride);
        const std::uint64_t inRecord = byte - on.InSector;
        if (sector < on.FirstSector || sector - on.FirstSector >= records || byte < on.InSector ||
            inRecord >= std::min<std::uint64_t>(on.Stride, 2352 - on.InSector)) {
          continue;
        }
        (*on.Data)[static_cast<std::size_t>(sector - on.FirstSector) * on.Stride + inRecord] = entry.Now[k];
        held = true;
        break;
      }
      if (!held) return false;
    }
  }
  return true;
}

#ifndef _WIN32
int RunEndedAt(std::size_t k, bool interrupt, const std::function<int(FileOps& ops)>& run) {
  const pid_t child = fork();
  if (child == 0) {
    if (interrupt) InstallInterruptStop();
    FaultyFileOps ops;
    ops.BeforeCall = [k, interrupt](std::size_t call, Op) {
      if (call != k) return;
      if (!interrupt) _exit(77);
      raise(SIGINT);
    };
    const int status = run(ops);
    EndIfInterrupted();
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

int Xdelta3Decode(const std::string& source, const std::string& patch, const std::string& out, std::string& said) {
  const std::string log = out + ".log";
  std::vector<std::string> args = {"xdelta3", "-d", "-f", "-s", source, patch, out};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int started = posix_spawnp(&pid, "xdelta3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    said = "xdelta3 cannot be started (scripts/install-deps installs it)";
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const std::optional<Bytes> text = ReadBytes(log);
  said = text ? std::string(text->begin(), text->end()) : "";
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif
