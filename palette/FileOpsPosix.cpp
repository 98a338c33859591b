// The file seam on POSIX systems (Linux).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FileOps.h"

namespace {

std::error_code Errno(int value) {
  return {value, std::system_category()};
}

int Fd(FileHandle file) {
  return static_cast<int>(file);
}

TFileId IdOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` still names the open file `opened` (its fstat): another
// program may have renamed something over it between our open and our lock.
bool StillNames(const std::string& path, const struct stat& opened) {
  struct stat byName;
  return lstat(path.c_str(), &byName) == 0 && SameFile(byName, opened);
}

constexpr std::size_t kCopyStep = 1 << 30;
constexpr std::size_t kCopyBuffer = 64 * 1024;

// Another run holds a file this run needs.
std::error_code Busy() {
  return Errno(EBUSY);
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
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return LastSystemError();
    target = real;
    std::free(real);
    return {};
  }

  std::error_code OpenSource(const std::string& path, FileHandle& file, TFileInfo& found) override {
    // A second run may replace the file between our open and our lock; then
    // the name is opened again, a few times before it counts as busy.
    for (int attempt = 0; attempt < 5; ++attempt) {
      // O_NONBLOCK keeps a FIFO from hanging the open; O_NOFOLLOW refuses a
      // link put in place of the resolved name.
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
      if (fd < 0) return LastSystemError();
      struct stat info;
      const std::error_code error = Claim(path, fd, info);
      if (error == Errno(EAGAIN)) {
        close(fd);
        continue;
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
    return Busy();
  }

  std::error_code CreateTemp(const std::string& path, FileHandle source, FileHandle& file) override {
    struct stat sourceInfo;
    if (fstat(Fd(source), &sourceInfo) != 0) return LastSystemError();

    // Never through an existing name or a link: a name planted here meanwhile
    // makes the create fail rather than write into someone else's file.
    const mode_t mode = sourceInfo.st_mode & 07777;
    const auto create = [&] {
      return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode & 0777);
    };
    int fd = create();
    if (fd < 0 && errno == EEXIST) {
      // Something holds the name: a leftover goes, anything else is refused.
      if (const std::error_code error = RemoveLeftover(path, sourceInfo)) return error;
      fd = create();
    }
    if (fd < 0) return LastSystemError();
    // Locked while it is written, so another run never takes it for a leftover.
    struct stat info;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &info) != 0 || !StillNames(path, info)) {
      close(fd);
      return Busy();
    }
    // Owner and group where the system allows it (best effort), then the
    // permission bits, in that order: a change of owner clears set-id bits.
    // Each is a change to write to the disk, so only when it changes anything.
    if ((info.st_uid != sourceInfo.st_uid || info.st_gid != sourceInfo.st_gid) &&
        fchown(fd, sourceInfo.st_uid, sourceInfo.st_gid) != 0) {
      // Not ours to give away: the new copy stays the user's own.
    }
    if ((info.st_mode & 07777) != mode && fchmod(fd, mode) != 0) {
      const std::error_code error = LastSystemError();
      close(fd);
      unlink(path.c_str());
      return error;
    }
    file = fd;
    return {};
  }

  std::error_code Read(FileHandle file, void* buffer, std::size_t count, std::size_t& done) override {
    done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < count) {
      const ssize_t got = read(Fd(file), bytes + done, count - done);
      if (got < 0) {
        if (errno == EINTR) continue;
        return LastSystemError();
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return {};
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

  std::error_code CopyRest(FileHandle from, FileHandle to, std::uint64_t count) override {
    while (count > 0) {
      const ssize_t copied =
          copy_file_range(Fd(from), nullptr, Fd(to), nullptr, static_cast<std::size_t>(std::min<std::uint64_t>(count, kCopyStep)), 0);
      if (copied == 0) return {};
      if (copied > 0) {
        count -= static_cast<std::uint64_t>(copied);
        continue;
      }
      if (errno == EINTR) continue;
      // Not between these two files or not on this system: the plain way,
      // from wherever the kernel got to.
      if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) break;
      return LastSystemError();
    }
    static thread_local char buffer[kCopyBuffer];
    while (count > 0) {
      std::size_t got = 0;
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof buffer));
      if (const std::error_code error = Read(from, buffer, step, got)) return error;
      if (got == 0) return {};
      if (const std::error_code error = Write(to, buffer, got)) return error;
      count -= got;
    }
    return {};
  }

  std::error_code Flush(FileHandle file) override {
    return fsync(Fd(file)) == 0 ? std::error_code() : LastSystemError();
  }

  std::error_code StartFlush(FileHandle file) override {
#ifdef __linux__
    if (sync_file_range(Fd(file), 0, 0, SYNC_FILE_RANGE_WRITE) != 0) return LastSystemError();
#else
    (void)file;
#endif
    return {};
  }

  std::error_code Close(FileHandle file) override {
    return close(Fd(file)) == 0 ? std::error_code() : LastSystemError();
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

  std::error_code WriteNewFile(const std::string& path, const void* data, std::size_t size) override {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return LastSystemError();
    struct stat info;
    std::error_code error;
    if (fstat(fd, &info) != 0) {
      error = LastSystemError();
    } else if (!S_ISREG(info.st_mode)) {
      error = MakeErrorCode(TFileError::NotRegularFile);
    } else if (ftruncate(fd, 0) != 0) {
      error = LastSystemError();
    } else {
      error = Write(fd, data, size);
    }
    if (close(fd) != 0 && !error) error = LastSystemError();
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
        case DT_REG: kind = TFileKind::Regular; break;
        case DT_LNK: kind = TFileKind::Link; break;
        case DT_DIR: kind = TFileKind::Directory; break;
        case DT_UNKNOWN: {
          // Some file systems do not say: ask the name itself.
          struct stat info;
          if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
          if (S_ISREG(info.st_mode)) kind = TFileKind::Regular;
          if (S_ISLNK(info.st_mode)) kind = TFileKind::Link;
          if (S_ISDIR(info.st_mode)) kind = TFileKind::Directory;
          break;
        }
        default: break;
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

  bool CanReplaceWhileOpen() const override { return true; }

 private:
  // Checks what was opened as a source and takes its lock. EAGAIN: the name
  // no longer denotes the file that was opened; open it again.
  static std::error_code Claim(const std::string& path, int fd, struct stat& info) {
    if (fstat(fd, &info) != 0) return LastSystemError();
    if (S_ISDIR(info.st_mode)) return Errno(EISDIR);
    if (!S_ISREG(info.st_mode)) return MakeErrorCode(TFileError::NotRegularFile);
    // A file nobody may write is read-only, for root too: the tool honours it.
    if ((info.st_mode & 0222) == 0) return Errno(EACCES);
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return LastSystemError();
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Busy() : LastSystemError();
    if (!StillNames(path, info)) return Errno(EAGAIN);
    return {};
  }

  // A regular file or link left at the temporary name by an earlier run is
  // removed, not written through. Refused: the source itself, a file another
  // run is writing right now, and anything else (a folder: the system's error).
  static std::error_code RemoveLeftover(const std::string& path, const struct stat& sourceInfo) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::error_code() : LastSystemError();
    if (SameFile(info, sourceInfo)) return Busy();
    if (S_ISDIR(info.st_mode)) return Errno(EISDIR);
    if (S_ISREG(info.st_mode)) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
      if (fd >= 0) {
        const bool inUse = flock(fd, LOCK_EX | LOCK_NB) != 0;
        close(fd);
        if (inUse) return Busy();
      }
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return LastSystemError();
    return {};
  }
};

// The temporary files being written, removed if a signal ends the program.
// Plain storage and lock-free flags: a signal handler may use nothing else.
// A slot is free (0), being filled (1) or pending (2).
constexpr int kPendingSlots = static_cast<int>(kMaxPendingTemps);
char PendingTemp[kPendingSlots][PATH_MAX + 1];
std::atomic<int> PendingState[kPendingSlots];

extern "C" void RemovePendingTempsAndDie(int signal) {
  for (int slot = 0; slot < kPendingSlots; ++slot) {
    if (PendingState[slot].load() == 2) unlink(PendingTemp[slot]);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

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

void InstallInterruptCleanup() {
  struct sigaction action {};
  action.sa_handler = RemovePendingTempsAndDie;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int SetPendingTemp(const std::string& path) {
  if (path.size() > PATH_MAX) return -1;
  for (int slot = 0; slot < kPendingSlots; ++slot) {
    int free = 0;
    if (!PendingState[slot].compare_exchange_strong(free, 1)) continue;
    std::memcpy(PendingTemp[slot], path.c_str(), path.size() + 1);
    PendingState[slot].store(2);
    return slot;
  }
  return -1;
}

void ClearPendingTemp(int ticket) {
  if (ticket >= 0 && ticket < kPendingSlots) PendingState[ticket].store(0);
}
