#include "request/FolderWalk.h"

#include <algorithm>

#include "system/Paths.h"

namespace {

// Scan mode takes every file but this program's own: backups (NAME.BAK, the
// only former version of a file, never to be rewritten in its turn),
// temporary files (NAME.TMP, NAME.BAK.TMP) and patches (NAME.ppf,
// NAME.xdelta, which hold changes for another file, whoever made them). A
// cue sheet is taken too, to stand for the files it names.
bool TakenByScanWalk(const std::string& name) {
  for (const char* own : {".bak", ".tmp", ".ppf", ".xdelta"}) {
    if (HasExtension(name, own)) return false;
  }
  return true;
}

// Appends the folder's files; false once a folder could not be read.
bool Walk(const std::string& folder, std::size_t named, FileOps& ops, bool everyFile, TFileList& list) {
  std::vector<TFolderEntry> entries;
  if (const std::error_code error = ops.ListFolder(folder, entries)) {
    list.Error.emplace(error, folder);
    return false;
  }
  std::sort(entries.begin(), entries.end(),
            [](const TFolderEntry& a, const TFolderEntry& b) { return a.Name < b.Name; });
  for (const TFolderEntry& entry : entries) {
    const std::string path = JoinPath(folder, entry.Name);
    if (entry.Kind == TFileKind::Directory) {
      if (!Walk(path, named, ops, everyFile, list)) return false;
    } else if (entry.Kind == TFileKind::Regular &&
               (everyFile ? TakenByScanWalk(entry.Name) : HasExtension(entry.Name, ".tim"))) {
      TFoundFile found = TFoundFile::Of(path, named, true);
#ifdef _WIN32
      found.DeviceName = IsWindowsDeviceName(entry.Name);
#endif
      list.Found.push_back(std::move(found));
    }
  }
  return true;
}

bool IsFolder(const std::string& path, FileOps& ops) {
  std::string target;
  if (ops.ResolveLinks(path, target)) return false;
  TFileId ignored;
  return ops.Identify(target, ignored) == TFileKind::Directory;
}

}  // namespace

TFileList CollectFiles(const std::vector<std::string>& named, bool recursive, FileOps& ops, bool everyFile) {
  TFileList list;
  // A file named is a file found, the most a batch holds (ten thousand
  // names, say): room for them at once, not twice as much grown to.
  list.Found.reserve(named.size());
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (recursive && IsFolder(named[i], ops)) {
      if (!Walk(named[i], i, ops, everyFile, list)) break;
    } else {
      list.Found.push_back(TFoundFile::Of(named[i], i, false));
    }
  }
  return list;
}
