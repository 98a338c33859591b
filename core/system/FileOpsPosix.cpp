// The file seam on POSIX systems (Linux). It is long because it is the whole
// seam, every call the core makes of the system in one file, so that how
// files are claimed, locked and named can be read side by side.
//
// Runs on one file are kept apart by flock: a run claims the file it replaces
// and every new copy it makes, and a leftover is only ever removed by a run
// that has claimed it itself and found it still under its name. A new copy is
// made without a name where the file system allows (O_TMPFILE), locked, and
// only then linked under its temporary name, so no other run ever sees it
// unclaimed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "system/FileOps.h"
#include "system/Process.h"

namespace {

std::error_code Errno(int value) {
  return {value, std::system_category()};
}

int Fd(FileHandle file) {
  return static_cast<int>(file);
}

// Reads until `count` bytes are in or the file ends, through `readSome(at)`
// (a read or pread of the rest from byte `at` of the buffer), past signals.
template <typename ReadSome>
std::error_code ReadUntilFullOrEnd(std::size_t count, std::size_t& done, ReadSome readSome) {
  done = 0;
  while (done < count) {
    const ssize_t got = readSome(done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Errno(errno);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return {};
}

TFileId IdOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` still names the open file `opened` (its fstat): another
// program may have renamed something over it, or removed it, since it was
// opened.
bool StillNames(const std::string& path, const struct stat& opened) {
  struct stat byName;
  return lstat(path.c_str(), &byName) == 0 && SameFile(byName, opened);
}

bool StillNames(const std::string& path, int fd) {
  struct stat opened;
  return fstat(fd, &opened) == 0 && StillNames(path, opened);
}

// The folder part of a path, for creating a file in it.
std::string FolderPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

constexpr std::size_t kCopyStep = 1 << 30;

// Another run holds a file this run needs.
std::error_code Busy() {
  return Errno(EBUSY);
}

// Removes a leftover regular file at `path` once it is ours: locked by us and
// still under the name. A file another run holds is busy.
std::error_code RemoveClaimedLeftover(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? std::error_code() : LastSystemError();
  std::error_code error;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? Busy() : LastSystemError();
  } else if (!StillNames(path, fd)) {
    error = Busy();  // taken away or replaced meanwhile: whoever did it deals with it
  } else if (unlink(path.c_str()) != 0) {
    error = LastSystemError();
  }
  close(fd);
  return error;
}

// Whether the links `path` goes through to its file include one the kernel
// keeps in /proc (/dev/stdin is /proc/self/fd/0): such a link stands for
// whatever a process has open, a pipe or a terminal as well as a file, and
// is no name to rewrite a file through.
bool ThroughProcLink(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {  // as many links as the kernel follows
    const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    struct statfs system;
    const bool link = fstat(fd, &info) == 0 && S_ISLNK(info.st_mode);
    const bool inProc = link && fstatfs(fd, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
    close(fd);
    if (!link) return false;
    if (inProc) return true;
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return false;
    const std::string next(target, static_cast<std::size_t>(length));
    path = next[0] == '/' ? next : FolderPart(path) + "/" + next;
  }
  return false;
}

class PosixFileOps final : public FileOps {
 public:
  std::error_code ResolveLinks(const std::string& path, std::string& target) override {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return LastSystemError();
    if (!S_ISLNK(info.st_mode)) {
      target = path;
      return {};
    }
    if (ThroughProcLink(path)) return MakeErrorCode(TFileError::NotRegularFile);
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return LastSystemError();
    target = real;
    std::free(real);
    return {};
  }

  std::error_code OpenToRead(const std::string& path, FileHandle& file, TFileInfo& found) override {
    // O_NONBLOCK keeps a FIFO from hanging the open; O_NOFOLLOW refuses a
    // link put in place of the resolved name.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return LastSystemError();
    struct stat info;
    std::error_code error;
    if (fstat(fd, &info) != 0) {
      error = LastSystemError();
    } else if (S_ISDIR(info.st_mode)) {
      error = Errno(EISDIR);
    } else if (!S_ISREG(info.st_mode)) {
      error = MakeErrorCode(TFileError::NotRegularFile);
    }
    if (error) {
      close(fd);
      return error;
    }
    found.Id = IdOf(info);
    found.Size = static_cast<std::uint64_t>(info.st_size);
    file = fd;
    return {};
  }

  std::error_code Claim(const std::string& path, FileHandle& file) override {
    struct stat info;
    if (fstat(Fd(file), &info) != 0) return LastSystemError();
    // A file nobody may write is read-only, for root too: the tool honours it.
    if ((info.st_mode & 0222) == 0) return Errno(EACCES);
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return LastSystemError();
    if (flock(Fd(file), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Busy() : LastSystemError();
    if (!StillNames(path, info)) {
      flock(Fd(file), LOCK_UN);
      return Busy();
    }
    return {};
  }

  std::error_code CreateTemp(const std::string& path, FileHandle source, FileHandle& file) override {
    struct stat sourceInfo {};
    const bool likeSource = source != -1;
    if (likeSource && fstat(Fd(source), &sourceInfo) != 0) return LastSystemError();
    // A leftover is removed once and the name tried again; a name taken again
    // meanwhile belongs to another run.
    for (int attempt = 0; attempt < 2; ++attempt) {
      int fd = -1;
      std::error_code error = CreateClaimed(path, likeSource ? &sourceInfo : nullptr, fd);
      if (!error) {
        file = fd;
        return {};
      }
      if (error != Errno(EEXIST)) return error;
      if (attempt == 1) return Busy();  // taken again at once: another run's new copy
      struct stat inWay;
      if (likeSource && lstat(path.c_str(), &inWay) == 0 && SameFile(inWay, sourceInfo)) return Busy();
      if (const std::error_code removing = RemoveLeftover(path)) return removing;
    }
    return Busy();
  }

  std::error_code Read(FileHandle file, void* buffer, std::size_t count, std::size_t& done) override {
    return ReadUntilFullOrEnd(
        count, done, [&](std::size_t at) { return read(Fd(file), static_cast<char*>(buffer) + at, count - at); });
  }

  std::error_code Write(FileHandle file, const void* buffer, std::size_t count) override {
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t put = write(Fd(file), bytes + done, count - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return LastSystemError();
      }
      done += static_cast<std::size_t>(put);
    }
    return {};
  }

  std::error_code CopyRest(FileHandle from, FileHandle to, std::uint64_t count, std::uint64_t& done) override {
    done = 0;
    while (done < count) {
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kCopyStep));
      const ssize_t copied = copy_file_range(Fd(from), nullptr, Fd(to), nullptr, step, 0);
      if (copied == 0) return {};
      if (copied > 0) {
        done += static_cast<std::uint64_t>(copied);
        continue;
      }
      if (errno == EINTR) continue;
      // Not between these two files or not on this system: the plain way,
      // from wherever the kernel got to.
      if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) break;
      return LastSystemError();
    }
    return CopyThroughBuffer(from, to, count, done);
  }

  std::error_code Seek(FileHandle file, std::uint64_t offset) override {
    return lseek(Fd(file), static_cast<off_t>(offset), SEEK_SET) < 0 ? LastSystemError() : std::error_code();
  }

  std::error_code Skip(FileHandle file, std::uint64_t count, std::uint64_t& done) override {
    done = 0;
    struct stat info;
    const off_t at = lseek(Fd(file), 0, SEEK_CUR);
    if (at < 0 || fstat(Fd(file), &info) != 0) return LastSystemError();
    if (info.st_size > at) done = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(info.st_size - at));
    return Seek(file, static_cast<std::uint64_t>(at) + done);
  }

  std::error_code ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count,
                         std::size_t& done) override {
    return ReadUntilFullOrEnd(count, done, [&](std::size_t at) {
      return pread(Fd(file), static_cast<char*>(buffer) + at, count - at, static_cast<off_t>(offset + at));
    });
  }

  std::error_code WriteAt(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t count) override {
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t put = pwrite(Fd(file), bytes + done, count - done, static_cast<off_t>(offset + done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return LastSystemError();
      }
      done += static_cast<std::size_t>(put);
    }
    return {};
  }

  std::error_code Flush(FileHandle file) override {
    return fsync(Fd(file)) == 0 ? std::error_code() : LastSystemError();
  }

  std::error_code FlushFileSystem(FileHandle file) override {
#ifdef __linux__
    return syncfs(Fd(file)) == 0 ? std::error_code() : LastSystemError();
#else
    (void)file;
    return std::make_error_code(std::errc::operation_not_supported);
#endif
  }

  std::error_code StartFlush(FileHandle file, std::uint64_t offset, std::uint64_t count) override {
#ifdef __linux__
    if (sync_file_range(Fd(file), static_cast<off_t>(offset), static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE) != 0) {
      return LastSystemError();
    }
#else
    (void)file, (void)offset, (void)count;
#endif
    return {};
  }

  std::error_code Close(FileHandle file) override {
    return close(Fd(file)) == 0 ? std::error_code() : LastSystemError();
  }

  std::error_code Commit(FileHandle, const std::string& path, const std::string& target) override {
    return Replace(path, target);
  }

  std::error_code Discard(FileHandle file, const std::string& path) override {
    // Still locked: the name cannot have been given to anyone else.
    std::error_code error = unlink(path.c_str()) == 0 ? std::error_code() : LastSystemError();
    if (close(Fd(file)) != 0 && !error) error = LastSystemError();
    return error;
  }

  std::error_code RemoveLeftover(const std::string& path) override {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::error_code() : LastSystemError();
    if (S_ISDIR(info.st_mode)) return Errno(EISDIR);
    if (S_ISREG(info.st_mode)) return RemoveClaimedLeftover(path);
    // A link, or a FIFO or socket: never a file a run makes, so never one
    // under way. (A run that removed it first and put its own file there in
    // the instant between the look and the removal would lose that file's
    // name and get "Cannot make TIM file!", its file untouched.)
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return LastSystemError();
    return {};
  }

  TFileKind Identify(const std::string& path, TFileId& id) override {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return TFileKind::Absent;
    id = IdOf(info);
    if (S_ISREG(info.st_mode)) return TFileKind::Regular;
    if (S_ISLNK(info.st_mode)) return TFileKind::Link;
    if (S_ISDIR(info.st_mode)) return TFileKind::Directory;
    return TFileKind::Other;
  }

  std::error_code CheckCreateIn(const std::string& folder) override {
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? std::error_code() : LastSystemError();
  }

  std::error_code CheckReplace(const std::string& path) override {
    struct stat info;
    struct stat folder;
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::error_code() : LastSystemError();
    if (stat(FolderPart(path).c_str(), &folder) != 0) return LastSystemError();
    const uid_t self = geteuid();
    if ((folder.st_mode & S_ISVTX) && self != 0 && info.st_uid != self && folder.st_uid != self) return Errno(EPERM);
    return {};
  }

  std::error_code WriteNewFile(const std::string& path, const void* data, std::size_t size) override {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return errno == EEXIST ? std::make_error_code(std::errc::file_exists) : LastSystemError();
    std::error_code error = Write(fd, data, size);
    if (close(fd) != 0 && !error) error = LastSystemError();
    if (error) unlink(path.c_str());
    return error;
  }

  std::error_code MakeFolders(const std::string& path) override {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return error;
  }

  std::error_code ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) override {
    entries.clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir) return LastSystemError();
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir);
      if (!entry) break;
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      TFileKind kind = TFileKind::Other;
      switch (entry->d_type) {
        case DT_REG:
          kind = TFileKind::Regular;
          break;
        case DT_LNK:
          kind = TFileKind::Link;
          break;
        case DT_DIR:
          kind = TFileKind::Directory;
          break;
        case DT_UNKNOWN: {
          // Some file systems do not say: ask the name itself.
          struct stat info;
          if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
          if (S_ISREG(info.st_mode)) kind = TFileKind::Regular;
          if (S_ISLNK(info.st_mode)) kind = TFileKind::Link;
          if (S_ISDIR(info.st_mode)) kind = TFileKind::Directory;
          break;
        }
        default:
          break;
      }
      entries.push_back(TFolderEntry{name, kind});
    }
    const std::error_code error = errno != 0 ? LastSystemError() : std::error_code();
    closedir(dir);
    return error;
  }

  std::error_code Delete(const std::string& path) override {
    return unlink(path.c_str()) == 0 ? std::error_code() : LastSystemError();
  }

  std::error_code Link(const std::string& existing, const std::string& name) override {
    return link(existing.c_str(), name.c_str()) == 0 ? std::error_code() : LastSystemError();
  }

  std::error_code CommitNew(FileHandle, const std::string& path, const std::string& target) override {
    return Rename(path, target);
  }

  std::error_code Rename(const std::string& from, const std::string& to) override {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return LastSystemError();
    // File systems without RENAME_NOREPLACE: link refuses an existing name too.
    if (link(from.c_str(), to.c_str()) != 0) return LastSystemError();
    if (unlink(from.c_str()) != 0) {
      const std::error_code error = LastSystemError();
      unlink(to.c_str());
      return error;
    }
    return {};
  }

  std::error_code Replace(const std::string& from, const std::string& to) override {
    return rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : LastSystemError();
  }

  std::error_code FlushFolder(const std::string& folder) override {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return LastSystemError();
    std::error_code error;
    // EINVAL: a file system that cannot flush a folder has nothing to flush.
    if (fsync(fd) != 0 && errno != EINVAL) error = LastSystemError();
    close(fd);
    return error;
  }

  bool PositionalIoLeavesPositions() const override {
    return true;
  }
  bool CanReplaceWhileOpen() const override {
    return true;
  }

 private:
  // Makes `path` a new file, locked from its first instant under the name.
  // EEXIST: something holds the name.
  // `like`: the file whose owner and mode it takes; null for the usual mode
  // of a new file.
  static std::error_code CreateClaimed(const std::string& path, const struct stat* like, int& file) {
    const mode_t mode = like ? like->st_mode & 07777 : 0666;
    int fd = open(FolderPart(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode & 0777);
    if (fd >= 0) {
      flock(fd, LOCK_EX);  // nobody else can reach a file without a name
      std::error_code error = like ? TakeOver(fd, *like) : std::error_code();
      // The file is named by its descriptor; /proc serves unprivileged callers.
      const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
      if (!error && linkat(AT_FDCWD, byDescriptor.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        error = LastSystemError();
      }
      if (!error) {
        file = fd;
        return {};
      }
      close(fd);
      // Without /proc the file cannot be named: the way below.
      if (error != Errno(ENOENT)) return error;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return LastSystemError();
    }
    // File systems without nameless files: created under its name, then
    // locked. Until the lock another run may take it for a leftover and
    // remove it; then the name no longer denotes it, and the create fails as
    // if the name were taken.
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode & 0777);
    if (fd < 0) return LastSystemError();
    std::error_code error;
    if (flock(fd, LOCK_EX) != 0) {
      error = LastSystemError();
    } else if (!StillNames(path, fd)) {
      close(fd);
      return Errno(EEXIST);
    } else if (like) {
      error = TakeOver(fd, *like);
    }
    if (error) {
      unlink(path.c_str());
      close(fd);
      return error;
    }
    file = fd;
    return {};
  }

  // Owner and group where the system allows it (best effort), then the
  // permission bits, in that order: a change of owner clears set-id bits.
  // Each is a change to write to the disk, so only when it changes anything.
  static std::error_code TakeOver(int fd, const struct stat& like) {
    struct stat info;
    if (fstat(fd, &info) != 0) return LastSystemError();
    if ((info.st_uid != like.st_uid || info.st_gid != like.st_gid) && fchown(fd, like.st_uid, like.st_gid) != 0) {
      // Not ours to give away: the new copy stays the user's own.
    }
    const mode_t mode = like.st_mode & 07777;
    if ((info.st_mode & 07777) != mode && fchmod(fd, mode) != 0) return LastSystemError();
    return {};
  }
};

}  // namespace

FileOps& SystemFileOps() {
  static PosixFileOps ops;
  return ops;
}

std::string DescribeSystemError(int code) {
  return std::strerror(code);
}

std::error_code LastSystemError() {
  return Errno(errno);
}

std::error_code SystemBusyError() {
  return Busy();
}

bool LinksUnsupported(std::error_code error) {
  if (error.category() != std::system_category()) return false;
  switch (error.value()) {
    case EPERM:
    case EOPNOTSUPP:
    case ENOSYS:
    case EMLINK:
    case EXDEV:
      return true;
    default:
      return false;
  }
}

bool KeepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as those below it are open.
    const int opened = open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened < 0) return false;
    if (opened != fd) {
      const bool moved = dup2(opened, fd) == fd;
      close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

std::size_t RaiseOpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
  if (limit.rlim_cur != limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  constexpr rlim_t kEnough = 1 << 20;
  return static_cast<std::size_t>(limit.rlim_cur == RLIM_INFINITY ? kEnough : std::min(limit.rlim_cur, kEnough));
}

std::uint64_t AddressSpaceLimit() {
  // Read once: the limit a process starts under is the one it keeps.
  static const std::uint64_t limit = [] {
    struct rlimit now;
    if (getrlimit(RLIMIT_AS, &now) != 0 || now.rlim_cur == RLIM_INFINITY) return std::uint64_t(0);
    return std::uint64_t(now.rlim_cur);
  }();
  return limit;
}
