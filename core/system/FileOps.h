// The one seam between the core and the operating system's file functions.
// Paths are UTF-8 on Windows (converted at this seam) and the file system's
// own bytes elsewhere. Every operation reports the system's own error code and
// throws nothing, so a test can wrap the real implementation and make any
// single call fail.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

// A POSIX descriptor or a Windows HANDLE.
using FileHandle = std::intptr_t;

// Which file a name denotes: device and inode, or volume and file index.
struct TFileId {
  std::uint64_t Device = 0;
  std::uint64_t Index = 0;
  bool operator==(const TFileId& other) const { return Device == other.Device && Index == other.Index; }
  bool operator<(const TFileId& other) const {
    return Device != other.Device ? Device < other.Device : Index < other.Index;
  }
};

// What opening a file to be rewritten tells about it.
struct TFileInfo {
  TFileId Id;
  std::uint64_t Size = 0;
};

enum class TFileKind { Absent, Regular, Link, Directory, Other };

// One name in a folder, and what it denotes (a link not followed).
struct TFolderEntry {
  std::string Name;
  TFileKind Kind = TFileKind::Other;
};

class FileOps {
 public:
  virtual ~FileOps() = default;

  // The file a path finally denotes: the target of a symbolic link (followed
  // to its end), else the path as it is. A link the system keeps for an open
  // descriptor (/dev/stdin, /dev/fd/N) is not a regular file.
  virtual std::error_code ResolveLinks(const std::string& path, std::string& target) = 0;
  // Opens an existing regular disk file for reading, asking nothing else of
  // it: whatever its permissions, whoever else has it open. Refused: folders,
  // and anything that is not a regular file (never waited for: a FIFO).
  virtual std::error_code OpenToRead(const std::string& path, FileHandle& file, TFileInfo& info) = 0;
  // Claims a file opened by OpenToRead to be replaced, against a second run
  // on it until it is closed. Refused when the file may not be written
  // (read-only), when another run has claimed it, or when `path` no longer
  // names it (busy, both). Where the claim takes a handle of its own
  // (Windows), `file` is replaced by it, at the same position.
  virtual std::error_code Claim(const std::string& path, FileHandle& file) = 0;
  // Creates `path` as a new file for reading and writing, with the permission
  // bits (and, where allowed, owner and group) of `source`; on Windows its
  // attributes and ACL. A `source` of -1: a new file of the user's own (a
  // patch), as a new file is made (the umask, the folder's inherited ACL).
  // It is claimed (locked; on Windows opened without
  // delete sharing) before any other run can see it, never opened through an
  // existing name or a link. A leftover in the way is removed as
  // RemoveLeftover does; one that is `source` itself, or a name taken again
  // at once by another run, is refused (busy).
  virtual std::error_code CreateTemp(const std::string& path, FileHandle source, FileHandle& file) = 0;
  // Reads up to `count` bytes; `done` falls short of `count` only at the end.
  virtual std::error_code Read(FileHandle file, void* buffer, std::size_t count, std::size_t& done) = 0;
  // Writes all `count` bytes or fails.
  virtual std::error_code Write(FileHandle file, const void* buffer, std::size_t count) = 0;
  // Copies `count` bytes from `from`'s position to `to`'s position, fewer
  // only where `from` ends sooner (`done` says how many), in the kernel where
  // the system can (a reflink on XFS and btrfs), through a fixed buffer
  // elsewhere. Thread-safe, as every operation here.
  virtual std::error_code CopyRest(FileHandle from, FileHandle to, std::uint64_t count, std::uint64_t& done) = 0;
  // Moves the file's position to `offset` from its start.
  virtual std::error_code Seek(FileHandle file, std::uint64_t offset) = 0;
  // Moves the file's position on by `count` bytes, fewer only where the file
  // ends sooner (`done` says how many): what a copy of them would read.
  virtual std::error_code Skip(FileHandle file, std::uint64_t count, std::uint64_t& done) = 0;
  // Reads up to `count` bytes at `offset`, the file's position left alone;
  // `done` falls short of `count` only at the end.
  virtual std::error_code ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count,
                                 std::size_t& done) = 0;
  // Writes all `count` bytes at `offset`, the file's position left alone.
  virtual std::error_code WriteAt(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t count) = 0;
  // Pushes written data through to the disk.
  virtual std::error_code Flush(FileHandle file) = 0;
  // Pushes everything written to the file system holding `file` through to
  // the disk in one call, where the system has one (Linux: syncfs, which
  // reports any file's failed write-back); elsewhere "not supported", and
  // the files are flushed one by one.
  virtual std::error_code FlushFileSystem(FileHandle file) = 0;
  // Starts writing the data back without waiting for it, as a head start for
  // a later Flush, which reports whatever fails: `count` bytes from
  // `offset` on, to the end where `count` is 0. Does nothing where the
  // system has no such call.
  virtual std::error_code StartFlush(FileHandle file, std::uint64_t offset, std::uint64_t count) = 0;
  virtual std::error_code Close(FileHandle file) = 0;

  // Puts the new file `file`, made by CreateTemp as `path`, in place of
  // `target` in one step, replacing whatever is there: the name never goes
  // missing. The file stays open.
  virtual std::error_code Commit(FileHandle file, const std::string& path, const std::string& target) = 0;
  // The same, where nothing has the name `target`: never replacing anything
  // (std::errc::file_exists where something does).
  virtual std::error_code CommitNew(FileHandle file, const std::string& path, const std::string& target) = 0;
  // Removes the new file `file`, made by CreateTemp as `path` and never
  // committed, and closes it.
  virtual std::error_code Discard(FileHandle file, const std::string& path) = 0;
  // Removes what an earlier run left at `path` (a file of its making, or a
  // link): only a file this run has itself claimed and that still holds the
  // name, so another run's file under way is refused (busy). A folder is
  // refused; nothing there is no error.
  virtual std::error_code RemoveLeftover(const std::string& path) = 0;

  // What a name denotes, without following a link; `id` for files that exist.
  virtual TFileKind Identify(const std::string& path, TFileId& id) = 0;
  // Removes a file or a link (never a folder).
  virtual std::error_code Delete(const std::string& path) = 0;
  // A second name for an existing file; fails when `name` exists.
  virtual std::error_code Link(const std::string& existing, const std::string& name) = 0;
  // Renames without ever replacing: fails when `to` exists.
  virtual std::error_code Rename(const std::string& from, const std::string& to) = 0;
  // Puts `from` in place of the existing `to` in one step, so that the name
  // never goes missing.
  virtual std::error_code Replace(const std::string& from, const std::string& to) = 0;
  // Whether this run could create a file in `folder`: refused as a create
  // there would be (no write access, a read-only file system), creating
  // nothing. For dry runs.
  virtual std::error_code CheckCreateIn(const std::string& folder) = 0;
  // Whether this run could replace or remove what `path` names (a link not
  // followed), as a rename over it or a removal would be refused: a folder
  // with the sticky bit keeps another user's file from all but its owner and
  // the folder's. Nothing there is no error. For dry runs.
  virtual std::error_code CheckReplace(const std::string& path) = 0;
  // Writes a whole small file of the program's own making (a preview
  // picture) under a new name: created exclusively, never through an
  // existing name or a link. A name taken by anything (a file, a link, a
  // folder) is std::errc::file_exists; a file that cannot be written whole
  // is removed again.
  virtual std::error_code WriteNewFile(const std::string& path, const void* data, std::size_t size) = 0;
  // Makes the folder `path`, and the folders above it that are missing.
  virtual std::error_code MakeFolders(const std::string& path) = 0;
  // The names in a folder (without "." and ".."), in no particular order.
  virtual std::error_code ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) = 0;
  // Makes the renames and links in the folder durable.
  virtual std::error_code FlushFolder(const std::string& folder) = 0;

  // Whether what is written is kept: not in a dry run's plan (see
  // system/PlanningFileOps.h), where a job need not make the bytes at all.
  virtual bool KeepsWrites() const { return true; }
  // Whether this run has put a new file in place of the one at `path`: a
  // plan knows, a real run reads the new file.
  virtual bool Replaced(const std::string& /*path*/) { return false; }

  // Whether CopyRest (which goes by the files' positions) may run on one
  // thread while ReadAt and WriteAt run on the same files on another: POSIX's
  // pread and pwrite leave positions alone, Windows' reads at an offset move
  // them.
  virtual bool PositionalIoLeavesPositions() const = 0;
  // Whether a file may be replaced while it is still open. Where it may, the
  // old file stays open until its folder has been flushed, so that its blocks
  // cannot be reused before the new name is on the disk.
  virtual bool CanReplaceWhileOpen() const = 0;

 protected:
  // CopyRest's plain way: through a buffer of 64 KiB, by Read and Write;
  // `done` counts on from where it stands.
  std::error_code CopyThroughBuffer(FileHandle from, FileHandle to, std::uint64_t count, std::uint64_t& done) {
    static thread_local char buffer[64 * 1024];
    while (done < count) {
      std::size_t got = 0;
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, sizeof buffer));
      if (const std::error_code error = Read(from, buffer, step, got)) return error;
      if (got == 0) return {};
      if (const std::error_code error = Write(to, buffer, got)) return error;
      done += got;
    }
    return {};
  }
};

// The operating system's implementation.
FileOps& SystemFileOps();

// The system's description of one of its error codes (the errno text on
// POSIX, FormatMessage on Windows), in UTF-8, without a trailing period.
std::string DescribeSystemError(int code);

// The error code of the call that just failed (errno or GetLastError()).
std::error_code LastSystemError();

// Errors the system has no code of its own for.
enum class TFileError {
  NotRegularFile = 1,
  ChangedDuringCopy,  // the file grew or shrank while its new copy was written
  NameTaken,          // another file took the file's name before it was replaced
  NotFormerVersion,   // NAME.BAK: no rewrite of it gives the file
  MadeThisRun,        // NAME.BAK: this batch made it, for another file or another naming
  IsTheFileItself,    // NAME.BAK: the file's backup name is its own
  TooLarge,           // a file read whole is larger than any of its kind
  // A folder named without the walk asked for, said in the same words on
  // every system (Windows reports opening a folder as "Access denied").
  FolderNotWalked,
};
std::error_code MakeErrorCode(TFileError error);

// Whether a failed Link means the file system has no hard links here (FAT,
// exFAT, some shares) or the file has as many as it can have, rather than
// that this one link failed.
bool LinksUnsupported(std::error_code error);

// The system's own code for a file that another run holds (EBUSY, or a
// sharing violation on Windows).
std::error_code SystemBusyError();
