// Small fixtures shared by the test suites: a temporary folder, TIM files
// built in code, a notice recorder and a file seam that fails on demand.
#pragma once

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Notices.h"
#include "disc/CdSector.h"
#include "disc/DiscImage.h"
#include "jobs/RewriteTimFile.h"
#include "replace/FileNames.h"
#include "request/Request.h"
#include "system/FileOps.h"
#include "tim/TimFormat.h"
#include "tim/TimPalette.h"

using Bytes = std::vector<std::uint8_t>;

// A parameterised case's name in the test's name, made from the case's Name:
// letters and digits kept, anything else '_', so that a failing case names
// itself.
struct CaseName {
  template <class TParamInfo>
  std::string operator()(const TParamInfo& info) const {
    std::string name;
    for (const char c : std::string(info.param.Name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
  }
};

// A fresh folder per test, removed with everything in it afterwards.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // UTF-8 path of `name` inside the folder.
  std::string Path(const std::string& name) const;
  // Names of everything in the folder, sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path Root;
};

std::filesystem::path FsPath(const std::string& utf8);
void WriteBytes(const std::string& path, const Bytes& bytes);
std::optional<Bytes> ReadBytes(const std::string& path);  // nullopt when absent
bool Exists(const std::string& path);

// TIM files block by block, as the format lays them out (the program's own
// layout is never used to build them): the 8-byte header with its flags; a
// palette block of `width` x `rows` entries holding `palette`; a pixel block
// of `width16` x `height` 16-bit words holding `pixels`. A block's length is
// 12 + its data's unless given.
Bytes TimHeader(std::uint32_t flags);
Bytes PaletteBlock(const Bytes& palette, std::uint16_t width, std::uint16_t rows,
                   std::optional<std::uint32_t> length = std::nullopt);
Bytes PixelBlock(std::uint16_t width16, std::uint16_t height, const Bytes& pixels,
                 std::optional<std::uint32_t> length = std::nullopt);
// 16-bit words, little-endian: palette entries, pixels.
Bytes Words(const std::vector<std::uint16_t>& words);
// `bytes` with the word at `at` set to `value`.
Bytes With16(Bytes bytes, std::size_t at, std::uint16_t value);
Bytes With32(Bytes bytes, std::size_t at, std::uint32_t value);

// A TIM file: 20 header bytes, `palette` as the palette data, then `pixels`
// bytes of a repeating pattern. The block length is 12 + palette size unless
// given; flags default to "palette present" with a 4-bit mode.
Bytes MakeTim(const Bytes& palette, std::size_t pixels, std::uint32_t flags = 0x8,
              std::optional<std::uint32_t> blockLength = std::nullopt);
// Palette data of `entries` words cycling through black, drawn black,
// colours with and without bit 15.
Bytes SamplePalette(std::size_t entries);
// The palette entry rule as the program's description states it, written
// here apart from the program's own, so that tests judge by it.
std::uint16_t ExpectedEntry(std::uint16_t entry, const TPaletteOptions& options);
// `length` bytes of palette rewritten so, an odd last byte left.
void ExpectedPalette(std::uint8_t* palette, std::size_t length, const TPaletteOptions& options);
// `tim` with its palette rewritten as the rule says, entry by entry.
Bytes Rewritten(Bytes tim, std::size_t clutLength, const TPaletteOptions& options);

// A TIM image as games hold it: 4-bit (16 x `rows` palette) or 8-bit (256 x
// `rows`) pixels, `pixelWords` x `pixelRows` of them in 16-bit words, the
// palette from `variant`, and `quirk` bytes more in the pixel block's length.
Bytes MakeImage(int bpp, std::uint16_t rows, std::uint16_t pixelWords, std::uint16_t pixelRows, unsigned variant,
                std::uint32_t quirk = 0);

// Reproducible pseudo-random bytes: data around images in a container.
Bytes Filler(std::size_t size, unsigned variant);
Bytes Joined(std::initializer_list<Bytes> parts);
// An image from MakeImage with its palette rewritten as the rule says.
Bytes RewrittenImage(Bytes image);

// A raw disc image: one sector of each kind given, addresses from 00:02:00,
// codes computed. Mode 1 and Form 1 sectors take their user data from
// `data` in turn (2,048 bytes each, zeros past its end), Form 2 sectors their
// 2,324 bytes; a sector of kind Other is all zeros, as audio silence.
// Sector 0's address may be another (`firstAddress`, in frames).
Bytes MakeRawImage(const std::vector<TSectorKind>& kinds, const Bytes& data, unsigned firstAddress = 150);
// Where a scanner fed `data` in pieces takes its images: the pieces' sizes
// are `sizes` over and over (the last piece cut to what is left).
std::vector<std::uint64_t> ImagesTakenFromPieces(const Bytes& data, const std::vector<std::size_t>& sizes);

// A small ISO 9660 image (2,048-byte sectors): the primary volume descriptor
// at sector 16, the root directory at 18 listing `entries` in the order
// given (a record for each; `More`: a multi-extent file's record that
// another of its name follows), each entry's bytes at its extent. Files of
// no length are given an extent as genisoimage gives them: the next file's.
struct TIsoEntry {
  std::string Name;  // without ";1"
  std::uint32_t Extent;
  Bytes Data;
  bool More = false;
};
Bytes MakeIso(const std::vector<TIsoEntry>& entries, std::size_t sectors);

// Record `index` of a raw image laid out by `layout`, as a whole 2,352-byte
// sector: a 2,336-byte record gets the sync and the Mode 2 header it lacks
// (its codes leave the header out).
Bytes WholeSector(const Bytes& file, const TSectorLayout& layout, std::uint64_t index);

// What a scan may leave of a raw image's first `records` records, judged by
// the tests' own sector judge (SectorJudge.h), never by the program's code:
// each data sector (Mode 1, Form 1) whose codes checked before still checks
// and is of its kind; every other record (Form 2, audio, a sector that did
// not check) and every byte outside the records is as it was.
void ExpectSectorsSound(const Bytes& before, const Bytes& after, const TSectorLayout& layout, std::uint64_t records);

// A PNG read back with stb_image: its size, the channels it holds, and its
// pixels as RGBA; empty pixels and stb's reason when it cannot be read.
struct TDecodedPng {
  int Width = 0;
  int Height = 0;
  int Channels = 0;
  Bytes Rgba;
  std::string Failure;
};
TDecodedPng DecodePng(const Bytes& png);

// The limits the requests below are made with, until it goes (lowered to
// show a bound with a small fixture).
class TScopedLimits {
 public:
  explicit TScopedLimits(const TLimits& limits);
  ~TScopedLimits();
  TScopedLimits(const TScopedLimits&) = delete;
  TScopedLimits& operator=(const TScopedLimits&) = delete;

 private:
  TLimits Before;
};
const TLimits& TestLimits();

// A request as a front end makes it, for the suites: each notice the user
// would read to `notices` (the file's name, the text after it), each
// outcome to `report`.
using NoticeSink = std::function<void(const std::string& path, std::string_view text)>;
// The request's limits are TestLimits().
TRequestEnd RunForTest(TRequest request, const NoticeSink& notices, FileOps& ops = SystemFileOps(),
                       const std::function<bool()>& stopRequested = {}, const ReportSink& report = {});
// The TIM files rewritten, as the window rewrites a drop of them (folders
// not walked).
TRequestEnd RewriteTimFiles(const std::vector<std::string>& paths, const TRewriteOptions& options,
                            const NoticeSink& notices, FileOps& ops = SystemFileOps(),
                            const std::function<bool()>& stopRequested = {}, const ReportSink& report = {});
// One file; a refused file operation is thrown.
void RewriteTimFile(const std::string& path, const TRewriteOptions& options, const NoticeSink& notices,
                    FileOps& ops = SystemFileOps());
// --restore.
TRequestEnd RestoreBackups(const std::vector<std::string>& paths, bool dryRun, const NoticeSink& notices,
                           FileOps& ops = SystemFileOps(), const std::function<bool()>& stopRequested = {},
                           const ReportSink& report = {});
// --scan, the containers named.
// --scan in place, or a patch where `patch` names its format.
TRequestEnd ScanContainers(const std::vector<std::string>& paths, const TScanRequest& scan, const NoticeSink& notices,
                           FileOps& ops = SystemFileOps(), const std::function<bool()>& stopRequested = {},
                           const ReportSink& report = {}, TPatchFormat patch = TPatchFormat::None);

struct Notice {
  std::string Path;
  std::string Text;
  bool operator==(const Notice& other) const { return Path == other.Path && Text == other.Text; }
};
inline void PrintTo(const Notice& notice, std::ostream* out) {
  *out << notice.Path << ": " << notice.Text;
}

// Notices and their problems as a failing check shows them: their values,
// and the text, which names what they hold.
inline void PrintTo(const TSheetProblem& problem, std::ostream* out) {
  *out << "sheet fault " << static_cast<int>(problem.Fault) << " \"" << problem.Text() << "\"";
}
inline void PrintTo(const TContainerProblem& problem, std::ostream* out) {
  *out << "container fault " << static_cast<int>(problem.Fault) << " \"" << problem.Text() << "\"";
}
inline void PrintTo(const TNotice& notice, std::ostream* out) {
  *out << "notice " << static_cast<int>(notice.Kind) << " \"" << notice.Text() << "\"";
}
// The notices of scan mode that carry a named problem.
inline TNotice NotCueSheet(TSheetFault fault, std::size_t line = 0, std::string file = {}) {
  TSheetProblem problem;
  problem.Fault = fault;
  problem.Line = line;
  problem.File = std::move(file);
  return TNotice(problem);
}
inline TNotice Refused(TContainerFault fault, std::uint64_t offset = 0) {
  return TNotice(TContainerProblem{fault, offset});
}

class NoticeRecorder {
 public:
  NoticeSink Sink() {
    return [this](const std::string& path, std::string_view text) { Seen.push_back({path, std::string(text)}); };
  }
  std::vector<Notice> Seen;
};

// What a file operation can meet, in the platform's own error codes.
// NoLinks: the file system has no hard links at all.
enum class Fault { NoSuchFile, AccessDenied, SharingViolation, DiskFull, IoError, NameTaken, NoLinks };
std::error_code ErrorOf(Fault fault);
const char* NameOf(Fault fault);

enum class Op {
  ResolveLinks,
  OpenToRead,
  Claim,
  CreateTemp,
  Read,
  Write,
  CopyRest,
  Seek,
  Flush,
  FlushFileSystem,
  StartFlush,
  Close,
  Commit,
  Discard,
  RemoveLeftover,
  Identify,
  Delete,
  Link,
  Rename,
  Replace,
  FlushFolder,
  ListFolder,
  ReadAt,
  WriteAt,
  CommitNew,
  CheckCreateIn,
  CheckReplace,
  WriteNewFile,
  MakeFolders,
  Skip,
};
const char* NameOf(Op op);

// A seam that hands every call to another (the real one): a base for test
// seams that change a few calls.
class ForwardingFileOps : public FileOps {
 public:
  explicit ForwardingFileOps(FileOps& real = SystemFileOps()) : Real(real) {}

  std::error_code ResolveLinks(const std::string& path, std::string& target) override {
    return Real.ResolveLinks(path, target);
  }
  std::error_code OpenToRead(const std::string& path, FileHandle& file, TFileInfo& info) override {
    return Real.OpenToRead(path, file, info);
  }
  std::error_code Claim(const std::string& path, FileHandle& file) override { return Real.Claim(path, file); }
  std::error_code CreateTemp(const std::string& path, FileHandle source, FileHandle& file) override {
    return Real.CreateTemp(path, source, file);
  }
  std::error_code Read(FileHandle file, void* buffer, std::size_t count, std::size_t& done) override {
    return Real.Read(file, buffer, count, done);
  }
  std::error_code Write(FileHandle file, const void* buffer, std::size_t count) override {
    return Real.Write(file, buffer, count);
  }
  std::error_code CopyRest(FileHandle from, FileHandle to, std::uint64_t count, std::uint64_t& done) override {
    return Real.CopyRest(from, to, count, done);
  }
  std::error_code Seek(FileHandle file, std::uint64_t offset) override { return Real.Seek(file, offset); }
  std::error_code Skip(FileHandle file, std::uint64_t count, std::uint64_t& done) override {
    return Real.Skip(file, count, done);
  }
  std::error_code ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count,
                         std::size_t& done) override {
    return Real.ReadAt(file, offset, buffer, count, done);
  }
  std::error_code WriteAt(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t count) override {
    return Real.WriteAt(file, offset, buffer, count);
  }
  std::error_code MakeFolders(const std::string& path) override { return Real.MakeFolders(path); }
  std::error_code Flush(FileHandle file) override { return Real.Flush(file); }
  std::error_code FlushFileSystem(FileHandle file) override { return Real.FlushFileSystem(file); }
  std::error_code StartFlush(FileHandle file, std::uint64_t offset, std::uint64_t count) override {
    return Real.StartFlush(file, offset, count);
  }
  std::error_code Close(FileHandle file) override { return Real.Close(file); }
  std::error_code Commit(FileHandle file, const std::string& path, const std::string& target) override {
    return Real.Commit(file, path, target);
  }
  std::error_code CommitNew(FileHandle file, const std::string& path, const std::string& target) override {
    return Real.CommitNew(file, path, target);
  }
  std::error_code Discard(FileHandle file, const std::string& path) override { return Real.Discard(file, path); }
  std::error_code RemoveLeftover(const std::string& path) override { return Real.RemoveLeftover(path); }
  TFileKind Identify(const std::string& path, TFileId& id) override { return Real.Identify(path, id); }
  std::error_code Delete(const std::string& path) override { return Real.Delete(path); }
  std::error_code Link(const std::string& existing, const std::string& name) override {
    return Real.Link(existing, name);
  }
  std::error_code Rename(const std::string& from, const std::string& to) override { return Real.Rename(from, to); }
  std::error_code Replace(const std::string& from, const std::string& to) override { return Real.Replace(from, to); }
  std::error_code CheckCreateIn(const std::string& folder) override { return Real.CheckCreateIn(folder); }
  std::error_code CheckReplace(const std::string& path) override { return Real.CheckReplace(path); }
  std::error_code WriteNewFile(const std::string& path, const void* data, std::size_t size) override {
    return Real.WriteNewFile(path, data, size);
  }
  std::error_code ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) override {
    return Real.ListFolder(folder, entries);
  }
  std::error_code FlushFolder(const std::string& folder) override { return Real.FlushFolder(folder); }
  bool CanReplaceWhileOpen() const override { return Real.CanReplaceWhileOpen(); }
  bool PositionalIoLeavesPositions() const override { return Real.PositionalIoLeavesPositions(); }

 protected:
  FileOps& Real;
};

// The real file seam, counting every call and failing the one numbered
// `FailAt` (0-based) with `Error` without carrying it out. `BeforeCall`, when
// set, runs before each call with its number (to end the process there).
// Calls may come from several threads; with one file they come in one order.
class FaultyFileOps : public ForwardingFileOps {
 public:
  using ForwardingFileOps::ForwardingFileOps;

  std::optional<std::size_t> FailAt;
  std::error_code Error;
  std::vector<Op> Calls;  // every call, in order
  std::function<void(std::size_t, Op)> BeforeCall;

  std::error_code ResolveLinks(const std::string& path, std::string& target) override;
  std::error_code OpenToRead(const std::string& path, FileHandle& file, TFileInfo& info) override;
  std::error_code Claim(const std::string& path, FileHandle& file) override;
  std::error_code CreateTemp(const std::string& path, FileHandle source, FileHandle& file) override;
  std::error_code Read(FileHandle file, void* buffer, std::size_t count, std::size_t& done) override;
  std::error_code Write(FileHandle file, const void* buffer, std::size_t count) override;
  std::error_code CopyRest(FileHandle from, FileHandle to, std::uint64_t count, std::uint64_t& done) override;
  std::error_code Seek(FileHandle file, std::uint64_t offset) override;
  std::error_code Skip(FileHandle file, std::uint64_t count, std::uint64_t& done) override;
  std::error_code Flush(FileHandle file) override;
  std::error_code FlushFileSystem(FileHandle file) override;
  std::error_code StartFlush(FileHandle file, std::uint64_t offset, std::uint64_t count) override;
  std::error_code Close(FileHandle file) override;
  std::error_code Commit(FileHandle file, const std::string& path, const std::string& target) override;
  std::error_code Discard(FileHandle file, const std::string& path) override;
  std::error_code RemoveLeftover(const std::string& path) override;
  TFileKind Identify(const std::string& path, TFileId& id) override;
  std::error_code Delete(const std::string& path) override;
  std::error_code Link(const std::string& existing, const std::string& name) override;
  std::error_code Rename(const std::string& from, const std::string& to) override;
  std::error_code Replace(const std::string& from, const std::string& to) override;
  std::error_code FlushFolder(const std::string& folder) override;
  std::error_code ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) override;
  std::error_code ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count,
                         std::size_t& done) override;
  std::error_code WriteAt(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t count) override;
  std::error_code CommitNew(FileHandle file, const std::string& path, const std::string& target) override;
  std::error_code CheckCreateIn(const std::string& folder) override;
  std::error_code CheckReplace(const std::string& path) override;
  std::error_code WriteNewFile(const std::string& path, const void* data, std::size_t size) override;
  std::error_code MakeFolders(const std::string& path) override;

 private:
  bool Fails(Op op);
  std::mutex Mutex;
};

// Scan mode as the command line runs it: the files collected (cue sheets
// named stand for theirs; folders walked with `recursive`), a report for each
// image and each container.
struct ImageSeen {
  std::uint64_t Offset;  // in the container file
  TFileOutcome Outcome;
  std::string Notice;
  std::optional<std::uint64_t> Sector;
  std::optional<std::uint64_t> Changed;  // entries, where its palette was judged
  std::string File;                      // the file of the disc's file system that holds it, where known
  std::uint64_t InFile = 0;              // its offset there
  bool operator==(const ImageSeen& other) const {
    return Offset == other.Offset && Outcome == other.Outcome && Notice == other.Notice && Sector == other.Sector &&
           Changed == other.Changed && File == other.File && InFile == other.InFile;
  }
};
struct ScanRun {
  TRequestEnd Result;
  std::vector<Notice> Notices;
  std::vector<ImageSeen> Images;
  std::vector<TFileOutcome> Containers;
  std::vector<std::string> ContainerPaths;
  std::vector<TNotice> ContainerNotices;  // each container's, as named values (none where it got none)
};
ScanRun Scan(const std::vector<std::string>& paths, TRewriteOptions options = {}, bool recursive = false);
// --restore --scan.
TRequestEnd RestoreContainers(const std::vector<std::string>& paths, const NoticeSink& notices);

// --- Patches, read by implementations that are not the writer's -----------

// A PPF 3.0 patch as its public description lays it out.
struct TPpfEntry {
  std::uint64_t Offset;
  Bytes Now;
  Bytes Former;
};

struct TPpfFile {
  std::string Magic;
  int Method = -1;
  std::string Description;
  int ImageType = -1;
  bool BlockCheck = false;
  bool Undo = false;
  Bytes Block;
  std::vector<TPpfEntry> Entries;
  bool FileIdDiz = false;
  std::string Fault;  // what does not parse
};

TPpfFile ReadPpf(const Bytes& patch);
// Applies the entries to `image` (their undo data when `undo`), after the
// block check where it is on; false where the check fails.
bool ApplyPpf(const TPpfFile& file, Bytes& image, bool undo);
// Checks that the patch parses, applies to give the target, and undoes to
// give the source again.
void ExpectPpfRoundTrip(const Bytes& patch, const Bytes& source, const Bytes& target);

// A PPF applied as an emulator applies it to the disc it opens: each offset
// a 2,352-byte disc sector (offset / 2352, counted from track 1's INDEX 01)
// and a byte in it (offset mod 2352), written into the file that holds that
// sector: one of `files`, each holding its sectors in records of `Stride`
// bytes, each record the sector from byte `InSector` on (16 for a record
// without its sync and header), its first record the disc's sector
// `FirstSector`. False where an entry names a byte no file holds.
struct TDiscFileOnDisc {
  Bytes* Data;
  std::uint32_t Stride = 2352;
  std::uint32_t InSector = 0;
  std::int64_t FirstSector = 0;
};
bool ApplyPpfByDiscSector(const TPpfFile& file, std::vector<TDiscFileOnDisc> files);

#ifndef _WIN32
// Runs `run` with a seam in a child process that ends just before the seam's
// call `k`: killed (exit status 77), or with `interrupt` a SIGINT then,
// ending the process as the program's own would. The child's wait status.
int RunEndedAt(std::size_t k, bool interrupt, const std::function<int(FileOps& ops)>& run);

// Debian's xdelta3 -d -s SOURCE PATCH OUT (OUT replaced where it is there,
// what it says in OUT.log): its exit status, what it said in `said`.
int Xdelta3Decode(const std::string& source, const std::string& patch, const std::string& out, std::string& said);
#endif
