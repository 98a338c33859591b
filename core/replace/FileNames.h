// The names a file has and the names beside it: NAME.TMP for its new copy,
// NAME.BAK for its backup, its folder. The one place that knows the path
// separators of the platform.
#pragma once

#include <string>

#include "system/FileOps.h"

// NAME.EXT -> NAME.TMP and NAME.BAK: cut at the last '.' of the file name
// (never of a folder), or appended where the name has no '.'.
std::string TempPathOf(const std::string& path);
std::string BackupPathOf(const std::string& path);
// A file of the program's own beside `path`, named after it with its
// extension replaced (game.bin -> game.ppf), and numbered from 2 on where a
// name is taken (game-2.ppf).
std::string SiblingPathOf(const std::string& path, unsigned number, const std::string& extension);
// Where a new backup is made before it takes the name NAME.BAK in one step,
// so that an older NAME.BAK stays whole until then: NAME.BAK.TMP.
std::string BackupStagePathOf(const std::string& path);

// Whether the file name's extension (from its last '.') is `extension`, in
// any ASCII letter case.
bool HasExtension(const std::string& path, const char* extension);

// The folder holding `path`, as the seam flushes it ("." for a bare name).
std::string FolderOf(const std::string& path);
// The last part of `path`: the file's own name.
std::string FileNameOf(const std::string& path);
// `name` inside `folder`.
std::string JoinPath(const std::string& folder, const std::string& name);
// Whether `name` is a name inside whatever folder it is joined to, and
// reaches nowhere else: not empty, no folder, root or drive in it, not "."
// or "..".
bool IsNameInFolder(const std::string& name);

// Whether Windows takes the file name `name` for a device (CON, PRN, AUX,
// NUL, COM1 to COM9, LPT1 to LPT9, in any letter case, whatever follows its
// first '.').
bool IsWindowsDeviceName(const std::string& name);

// One letter case for comparing names, as a folder that ignores case compares
// them: ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and full-width Latin
// letters. Bytes that are not UTF-8 stay as they are.
std::string FoldCase(const std::string& name);

// Which entry of which folder a path names: two spellings of one name give
// the same entry, two hard links of one file do not.
struct TEntry {
  TFileId Folder;
  std::string Name;  // in one letter case where the system ignores it
  bool operator<(const TEntry& other) const {
    return Folder == other.Folder ? Name < other.Name : Folder < other.Folder;
  }
};
TEntry EntryOf(FileOps& ops, const std::string& path);
