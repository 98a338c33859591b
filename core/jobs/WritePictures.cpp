#include "jobs/WritePictures.h"

#include <cctype>
#include <new>

#include "preview/Preview.h"
#include "system/Paths.h"
#include "replace/SafeReplace.h"

namespace {

constexpr int kMaxNames = 10000;

}  // namespace

TPictures::TPictures(const std::string& folder, const TPaletteOptions& options, FileOps& reading, FileOps& writing,
                     std::uint64_t maxPixels)
    : Folder(folder),
      Options(options),
      MaxPixels(maxPixels),
      Reading(reading),
      Writing(writing),
      FolderId(IdOfFolder(folder)) {}

std::error_code TPictures::Prepare(const std::string& folder, FileOps& ops) {
  TFileId ignored;
  if (ops.Identify(folder, ignored) == TFileKind::Absent) {
    if (const std::error_code error = ops.MakeFolders(folder)) return error;
  }
  std::string target;
  if (const std::error_code error = ops.ResolveLinks(folder, target)) return error;
  if (ops.Identify(target, ignored) != TFileKind::Directory) return MakeErrorCode(TFileError::NotRegularFile);
  return {};
}

void TPictures::AvoidNamesOf(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) Inputs.emplace(IdOfFolder(FolderOf(path)), FoldCase(FileNameOf(path)));
}

std::string TPictures::Write(const TFileReport& report, std::string& failure) {
  // Scan mode draws each image of a container, not the container.
  if (report.Container) return {};
  // Files no run would rewrite keep the palette they have; a restore
  // leaves the backup's.
  const TPaletteOptions* rule = nullptr;
  switch (report.Outcome) {
    case TFileOutcome::Rewritten:
    case TFileOutcome::Unchanged:
      // What the rule leaves: the same whether it has been applied yet or not.
      rule = &Options;
      break;
    case TFileOutcome::Notice:
      if (report.Notice.Kind == TNoticeKind::NotTim || report.Notice.Kind == TNoticeKind::DeviceName) return {};
      break;
    case TFileOutcome::NotRewritten:
      break;
    case TFileOutcome::Restored:
      break;
    case TFileOutcome::Error:
      return {};
  }
  std::vector<std::uint8_t> bytes;
  // The most a drawable file holds: its pixels in 16 bits, and its palettes.
  const std::uint64_t limit = MaxPixels * 2 + (1 << 20) + 64;
  try {
    if (report.Image && !report.Image->Bytes.empty()) {
      bytes = report.Image->Bytes;
    } else {
      ReadSmallFile(Reading, report.Path, limit, bytes, report.Image ? &report.Image->Pieces : nullptr);
    }
  } catch (const EInOutError& error) {
    failure = error.what();
    return {};
  } catch (const std::bad_alloc&) {
    // A picture that cannot be had is its file's notice, not the run's end.
    failure = PreviewFailureText(TPreviewFailure::OutOfMemory);
    return {};
  }
  const TPreview preview = MakePreview(bytes, rule, MaxPixels);
  if (preview.Failure != TPreviewFailure::None) {
    failure = PreviewFailureText(preview.Failure);
    return {};
  }
  bytes = std::vector<std::uint8_t>();
  TPreviewFailure encoding = TPreviewFailure::None;
  const std::vector<std::uint8_t> png = EncodePng(preview.Image, &encoding, MaxPixels);
  if (png.empty()) {
    failure = PreviewFailureText(encoding);
    return {};
  }
  // The next name nobody has: the run's own pictures first, then whatever
  // the folder holds, taken or not as the create finds it.
  const std::string suffix = report.Image ? PreviewSuffix(*report.Image) : std::string();
  for (int attempt = 0; attempt < kMaxNames; ++attempt) {
    const std::string name = PickPreviewName(report.Path, Used, suffix);
    if (Inputs.count({FolderId, FoldCase(name)})) continue;
    const std::string path = JoinPath(Folder, name);
    const std::error_code error = Writing.WriteNewFile(path, png.data(), png.size());
    if (!error) return path;
    if (error != std::errc::file_exists) {
      failure = EInOutError(error, report.Path, path).what();
      return {};
    }
  }
  failure = "no free name for it in " + Folder;
  return {};
}

TFileId TPictures::IdOfFolder(const std::string& path) const {
  std::string target = path;
  Writing.ResolveLinks(path, target);
  TFileId id;
  Writing.Identify(target, id);
  return id;
}

// An image in a container is named where its verbose line puts it: the
// file of the disc that holds it and the offset in that file, or the
// offset in the container ("game@ARCH.BIN@0xBB9", "pack@0x1F0").
std::string PreviewSuffix(const TImageReport& image) {
  std::string suffix;
  if (!image.File.empty()) {
    suffix += '@';
    for (const char c : FileNameOf(image.File)) {
      const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
      suffix += plain ? c : '_';
    }
  }
  return suffix + "@" + HexOffset(image.Offset);
}

std::string PickPreviewName(const std::string& path, std::unordered_set<std::string>& used, const std::string& suffix) {
  std::string name = FileNameOf(path);
  name = name.substr(0, name.rfind('.')) + suffix;
  if (IsWindowsDeviceName(name)) name.insert(0, "_");
  for (unsigned number = 1;; ++number) {
    std::string candidate = name + (number == 1 ? "" : "-" + std::to_string(number)) + ".png";
    if (used.insert(FoldCase(candidate)).second) return candidate;
  }
}
