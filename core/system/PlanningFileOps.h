// The seam of a dry run: a real run over it writes nothing. Every look at the
// file system (a file read, a name looked up) goes to the system as it is;
// every change a run would make (a new file, a rename, a link, a removal) is
// answered as the system would answer it, from the checks a real run would
// meet there (a folder that cannot take a new file, another user's file in a
// folder with the sticky bit, a name taken), and is then remembered, not
// made, so that the rest of the run finds the names as a real run would:
// a backup made once, a patch's name taken, a file put back. The bytes a run
// writes are not kept: a file the plan has made reads as the file that was
// at its name before, and Replaced says it was made.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "system/FileOps.h"
#include "system/Paths.h"

class TPlanningFileOps final : public FileOps {
 public:
  explicit TPlanningFileOps(FileOps& system) : System(system) {}

  std::error_code ResolveLinks(const std::string& path, std::string& target) override;
  std::error_code OpenToRead(const std::string& path, FileHandle& file, TFileInfo& info) override;
  std::error_code Claim(const std::string& path, FileHandle& file) override;
  std::error_code CreateTemp(const std::string& path, FileHandle source, FileHandle& file) override;
  std::error_code Read(FileHandle file, void* buffer, std::size_t count, std::size_t& done) override;
  std::error_code Write(FileHandle file, const void* buffer, std::size_t count) override;
  std::error_code CopyRest(FileHandle from, FileHandle to, std::uint64_t count, std::uint64_t& done) override;
  std::error_code Seek(FileHandle file, std::uint64_t offset) override;
  std::error_code Skip(FileHandle file, std::uint64_t count, std::uint64_t& done) override;
  std::error_code ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count,
                         std::size_t& done) override;
  std::error_code WriteAt(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t count) override;
  std::error_code Flush(FileHandle file) override;
  std::error_code FlushFileSystem(FileHandle file) override;
  std::error_code StartFlush(FileHandle file, std::uint64_t offset, std::uint64_t count) override;
  std::error_code Close(FileHandle file) override;
  std::error_code Commit(FileHandle file, const std::string& path, const std::string& target) override;
  std::error_code CommitNew(FileHandle file, const std::string& path, const std::string& target) override;
  std::error_code Discard(FileHandle file, const std::string& path) override;
  std::error_code RemoveLeftover(const std::string& path) override;
  TFileKind Identify(const std::string& path, TFileId& id) override;
  std::error_code Delete(const std::string& path) override;
  std::error_code Link(const std::string& existing, const std::string& name) override;
  std::error_code Rename(const std::string& from, const std::string& to) override;
  std::error_code Replace(const std::string& from, const std::string& to) override;
  std::error_code CheckCreateIn(const std::string& folder) override;
  std::error_code CheckReplace(const std::string& path) override;
  std::error_code WriteNewFile(const std::string& path, const void* data, std::size_t size) override;
  std::error_code MakeFolders(const std::string& path) override;
  std::error_code ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) override;
  std::error_code FlushFolder(const std::string& folder) override;
  bool PositionalIoLeavesPositions() const override { return System.PositionalIoLeavesPositions(); }
  bool CanReplaceWhileOpen() const override { return System.CanReplaceWhileOpen(); }
  bool KeepsWrites() const override { return false; }
  bool Replaced(const std::string& path) override;

 private:
  // What the plan has made of a name.
  struct TNode {
    enum class TKind { Gone, Made, Names } Kind = TKind::Gone;
    TFileId Id;
    // Made: the file that had the name before, which it reads as; Names:
    // the file of the system's it is a name of.
    std::string Real;
    bool Replacing = false;  // Made by a rename over a file
  };
  // The files the plan makes have handles of their own, below any the
  // system gives; a file of the system's opened through the plan is known
  // by its handle, for a new file that would take its place.
  static constexpr FileHandle kFirstMade = -1000;
  static bool Made(FileHandle file) { return file <= kFirstMade; }

  const TNode* NodeOf(const std::string& path, TEntry& entry);
  // The plan's node of an entry, with the lock held (the entry worked out
  // before, as that asks the system).
  const TNode* NodeAt(const TEntry& entry) const;
  // Whether `file` was opened through the plan as the file `id`.
  bool OpenedAs(FileHandle file, const TFileId& id);
  // The node a name has now, made of what the system has there where the
  // plan has not touched it; false where nothing has the name.
  bool Lookup(const std::string& path, TNode& node);
  std::error_code CheckRemove(const std::string& path, const TNode* node);
  void Set(const TEntry& entry, const TNode& node);
  TFileId NewId();
  // The entry `path` names, its folder's identity asked of the system once
  // a run: nothing the plan does moves a folder, and a batch asks of the
  // same few folders for each of its files.
  TEntry EntryOf(const std::string& path);

  FileOps& System;
  std::mutex Mutex;
  std::map<TEntry, TNode> Nodes;
  // Until the plan holds a name, a look at the file system is the system's:
  // no lock, no entry worked out.
  std::atomic<bool> AnyNodes{false};
  std::map<FileHandle, TFileId> Opened;  // the system's files opened through the plan
  std::atomic<FileHandle> NextHandle{kFirstMade};
  std::uint64_t NextId = 0;
  std::shared_mutex FoldersMutex;  // read far more often than written
  std::map<std::string, TFileId> Folders;
  std::map<std::string, std::error_code> Creatable;  // CheckCreateIn's answers
};
