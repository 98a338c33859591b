#include "request/CueSheets.h"

#include <algorithm>
#include <set>

#include "system/Paths.h"
#include "replace/SafeReplace.h"

namespace {

// The file a sheet's FILE names, beside the sheet: the name as written where
// it is there, else the one name in the folder that is it in another letter
// case (sheets made on Windows). Empty, with `problem`, where there is none.
std::string FileBeside(FileOps& ops, const std::string& sheet, const TCueFile& file, TFileId& id,
                       TSheetProblem& problem) {
  const auto fail = [&](TSheetFault fault) {
    problem.Fault = fault;
    problem.Line = file.Line;
    problem.File = file.Name;
    return std::string();
  };
  // A sheet comes with a downloaded image, and must not steer the rewrite to
  // a file of the user's elsewhere.
  if (!IsNameInFolder(file.Name)) return fail(TSheetFault::FileNotBeside);
  const std::string folder = FileNameOf(sheet) == sheet ? std::string() : FolderOf(sheet);
  const auto pathOf = [&](const std::string& name) { return folder.empty() ? name : JoinPath(folder, name); };
  std::string path = pathOf(file.Name);
  TFileKind kind = ops.Identify(path, id);
  if (kind == TFileKind::Absent) {
    std::vector<TFolderEntry> entries;
    std::vector<std::string> matches;
    if (!ops.ListFolder(folder.empty() ? "." : folder, entries)) {
      for (const TFolderEntry& entry : entries) {
        if (FoldCase(entry.Name) == FoldCase(file.Name)) matches.push_back(entry.Name);
      }
    }
    if (matches.size() > 1) {
      problem.Count = matches.size();
      return fail(TSheetFault::FileInLetterCases);
    }
    if (matches.size() == 1) {
      path = pathOf(matches.front());
      kind = ops.Identify(path, id);
    }
  }
  switch (kind) {
    case TFileKind::Regular:
      return path;
    case TFileKind::Absent:
      return fail(TSheetFault::FileNotThere);
    case TFileKind::Link:
      // A link could lead anywhere: a sheet's files are its folder's own.
      return fail(TSheetFault::FileIsLink);
    case TFileKind::Directory:
    case TFileKind::Other:
      break;
  }
  return fail(TSheetFault::FileNotRegular);
}

// A file's size; throws the system's error where it cannot be opened.
std::uint64_t SizeOf(FileOps& ops, const std::string& path) {
  TOpenFile file(ops, path);
  return file.OpenToRead(path).Size;
}

}  // namespace

void ExpandCueSheets(TFileList& list, FileOps& ops, std::uint64_t sheetBytes, bool wholeDiscs) {
  // Each entry of the list, with the files a sheet put in its place.
  std::vector<std::vector<TFoundFile>> items(list.Found.size());
  std::set<TFileId> governed;  // the files the sheets name
  for (std::size_t i = 0; i < list.Found.size(); ++i) {
    const TFoundFile& entry = list.Found[i];
    const std::string& path = entry.File.Path;
    if (entry.DeviceName || !HasExtension(path, ".cue")) {
      items[i].push_back(entry);
      continue;
    }
    std::vector<std::uint8_t> bytes;
    TSheetProblem problem;
    std::vector<TCueFile> files;
    try {
      ReadSmallFile(ops, path, sheetBytes, bytes);
      problem = ParseCueSheet(std::string(bytes.begin(), bytes.end()), files);
    } catch (const EInOutError& error) {
      if (error.code() == MakeErrorCode(TFileError::TooLarge)) {
        problem.Fault = TSheetFault::TooLarge;
      } else {
        problem.Fault = TSheetFault::Unreadable;
        problem.System = error.what();
      }
    }
    std::vector<std::pair<std::string, TFileId>> found;
    for (const TCueFile& file : files) {
      if (problem) break;
      TFileId id;
      const std::string beside = FileBeside(ops, path, file, id, problem);
      found.emplace_back(beside, id);
    }
    // Where each file lies on the disc, from the sizes of them all: a file
    // whose size cannot be had refuses the sheet, as one that is not there.
    std::vector<TDiscPlace> places;
    if (wholeDiscs && !problem) {
      std::vector<std::uint64_t> sizes;
      for (std::size_t k = 0; k < found.size() && !problem; ++k) {
        try {
          sizes.push_back(SizeOf(ops, found[k].first));
        } catch (const EInOutError& error) {
          problem.Fault = TSheetFault::FileUnreadable;
          problem.Line = files[k].Line;
          problem.File = files[k].Name;
          problem.System = error.what();
        }
      }
      if (!problem) places = PlaceOnDisc(files, sizes);
    }
    if (problem) {
      items[i].push_back(entry);
      items[i].back().File.SheetProblem = std::make_shared<const TSheetProblem>(problem);
      continue;
    }
    TFoundFile disc = TFoundFile::Of(path, entry.Named, entry.File.Walked);
    // One file is one container, however many FILE lines name it: its data
    // tracks are those of every line, its place the first line's.
    std::vector<std::pair<TFileId, TCueFile*>> taken;
    for (std::size_t k = 0; k < files.size(); ++k) {
      governed.insert(found[k].second);
      if (files[k].Format == TCueFile::TFormat::Audio) continue;
      const auto same =
          std::find_if(taken.begin(), taken.end(), [&](const auto& file) { return file.first == found[k].second; });
      if (same != taken.end()) {
        TCueFile& first = *same->second;
        first.DataTracks.insert(first.DataTracks.end(), files[k].DataTracks.begin(), files[k].DataTracks.end());
        continue;
      }
      list.Sheets.push_back(std::make_unique<TCueFile>(files[k]));
      taken.emplace_back(found[k].second, list.Sheets.back().get());
      TFoundFile file = TFoundFile::Of(found[k].first, entry.Named, entry.File.Walked, list.Sheets.back().get());
      if (wholeDiscs) {
        file.File.Place = places[k];
        disc.File.DiscFiles.push_back(file.File);
      } else {
        items[i].push_back(file);
      }
    }
    if (wholeDiscs && !disc.File.DiscFiles.empty()) items[i].push_back(disc);
    if (!wholeDiscs && taken.size() > 1) {
      const auto images = std::make_shared<TSheetImages>();
      images->Files = taken.size();
      for (std::size_t k = items[i].size() - taken.size(); k < items[i].size(); ++k) {
        items[i][k].File.SheetImages = images;
      }
    }
  }
  // The list again, a sheet's files in its place, and nowhere else.
  std::vector<TFoundFile> again;
  for (std::vector<TFoundFile>& item : items) {
    for (TFoundFile& entry : item) {
      TFileId id;
      if (!governed.empty() && !entry.File.Sheet && !entry.File.SheetProblem && entry.File.DiscFiles.empty() &&
          !entry.DeviceName && ops.Identify(entry.File.Path, id) == TFileKind::Regular && governed.count(id)) {
        continue;
      }
      again.push_back(std::move(entry));
    }
  }
  list.Found = std::move(again);
}
