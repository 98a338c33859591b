// The file seam on POSIX systems (Linux).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "FileOps.h"

namespace {

std::error_code Errno(int value) {
  return {value, std::system_category()};
}

int Fd(FileHandle file) {
  return static_cast<int>(file);
}

class PosixFileOps final : public FileOps {
 public:
  std::error_code OpenRead(const std::string& path, FileHandle& file) override {
    // O_NONBLOCK keeps a FIFO from hanging the open; regular files ignore it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return LastSystemError();
    struct stat info;
    if (fstat(fd, &info) != 0) {
      const std::error_code error = LastSystemError();
      close(fd);
      return error;
    }
    if (!S_ISREG(info.st_mode)) {
      close(fd);
      return Errno(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    file = fd;
    return {};
  }

  std::error_code Create(const std::string& path, FileHandle source, FileHandle& file) override {
    struct stat sourceInfo;
    if (fstat(Fd(source), &sourceInfo) != 0) return LastSystemError();
    // Opened without O_TRUNC: POSIX has no sharing lock to refuse a name that
    // denotes the source, so its identity is compared before anything is emptied.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return LastSystemError();
    std::error_code error;
    struct stat info;
    if (fstat(fd, &info) != 0) {
      error = LastSystemError();
    } else if (info.st_dev == sourceInfo.st_dev && info.st_ino == sourceInfo.st_ino) {
      error = Errno(EBUSY);
    } else if (ftruncate(fd, 0) != 0 || fchmod(fd, sourceInfo.st_mode & 07777) != 0) {
      error = LastSystemError();
    }
    if (error) {
      close(fd);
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

  std::error_code Flush(FileHandle file) override {
    return fsync(Fd(file)) == 0 ? std::error_code() : LastSystemError();
  }

  std::error_code Close(FileHandle file) override {
    return close(Fd(file)) == 0 ? std::error_code() : LastSystemError();
  }

  bool RegularFileExists(const std::string& path) override {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }

  std::error_code Delete(const std::string& path) override {
    return unlink(path.c_str()) == 0 ? std::error_code() : LastSystemError();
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
