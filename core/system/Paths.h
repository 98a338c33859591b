// Paths as the platform writes them: the one place that knows its path
// separators, its letter case and the names it keeps for devices. Pure
// logic over strings, but for EntryOf, which asks the seam which folder a
// path lies in.
#pragma once

#include <string>

#include "system/FileOps.h"

// `path` without its file name's extension (from its last '.', never one of
// a folder); the whole path where the name has none.
std::string WithoutExtension(const std::string& path);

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
// The same, the folder's identity known.
TEntry EntryIn(const TFileId& folder, const std::string& path);
