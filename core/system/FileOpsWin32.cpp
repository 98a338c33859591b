// The file seam on Windows: wide-character APIs throughout, so paths of any
// length and any characters work whatever the system's code page. It is long
// because it is the whole seam, every call the core makes of the system in
// one file, so that how files are claimed, shared and named can be read side
// by side.
//
// Runs on one file are kept apart by sharing modes: a run claims the file it
// replaces by opening it for writing while sharing it for reading only, and
// opens every new copy of its own without delete sharing, so that no other
// run can remove or rename it. A new copy is therefore renamed and removed
// through its own handle.
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "system/FileOps.h"
#include "system/Process.h"
#include "system/WideText.h"
#include "system/Win32Path.h"

namespace {

HANDLE Win(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}

std::error_code Win32Error(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

TFileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Removes the file a handle opened with DELETE access holds, whatever name it
// has now; gone once the last handle to it is closed.
std::error_code DeleteByHandle(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) ? std::error_code()
                                                                                                   : LastSystemError();
}

// The name itself, not what a link at it points to; folders too.
HANDLE OpenForQuery(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool IdOfName(const std::wstring& path, TFileId& id) {
  const HANDLE handle = OpenForQuery(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (known) id = IdOf(info);
  return known;
}

// A final path as GetFinalPathNameByHandleW gives it, back in the plain form.
std::wstring WithoutLongPrefix(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() < MAX_PATH) return path.substr(4);
  return path;
}

// Whether this is Wine, where a file's access control list is made from its
// Unix mode bits, and an ACL set on a file is made into them.
bool UnderWine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// Under Wine the file's own ACL set on its new copy turns 0644 into 0775:
// Wine shows read access with execute access beside it, and gives the
// owner's access to the group as well. What it shows of the mode, whether
// the owner and whether everyone may read and write, is given to the new
// copy as it is created, without execute access, so that the umask decides
// the rest as for any new file (0644 stays 0644 under the usual 022).
class TWineAccess {
 public:
  explicit TWineAccess(HANDLE source) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(source, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
      return;
    }
    BYTE world[SECURITY_MAX_SID_SIZE];
    DWORD worldSize = sizeof world;
    ACCESS_MASK ownerAccess = 0;
    ACCESS_MASK everyoneAccess = 0;
    if (dacl && owner && CreateWellKnownSid(WinWorldSid, nullptr, world, &worldSize)) {
      for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
          continue;
        if (EqualSid(&ace->SidStart, owner)) ownerAccess |= ace->Mask;
        if (EqualSid(&ace->SidStart, world)) everyoneAccess |= ace->Mask;
      }
      const auto readWrite = [](ACCESS_MASK access) -> ACCESS_MASK {
        return ((access & FILE_READ_DATA) ? FILE_GENERIC_READ : 0) |
               ((access & FILE_WRITE_DATA) ? FILE_GENERIC_WRITE | DELETE : 0);
      };
      Acl.resize(sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE));
      auto* acl = reinterpret_cast<PACL>(Acl.data());
      Made = InitializeAcl(acl, static_cast<DWORD>(Acl.size()), ACL_REVISION) &&
             (!readWrite(ownerAccess) || AddAccessAllowedAce(acl, ACL_REVISION, readWrite(ownerAccess), owner)) &&
             (!readWrite(everyoneAccess) || AddAccessAllowedAce(acl, ACL_REVISION, readWrite(everyoneAccess), world)) &&
             InitializeSecurityDescriptor(&Descriptor, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&Descriptor, TRUE, acl, FALSE);
    }
    LocalFree(descriptor);
  }

  // For CreateFileW: the access as Wine showed it, or nothing.
  SECURITY_ATTRIBUTES* Attributes() {
    if (!Made) return nullptr;
    Wanted = {sizeof Wanted, &Descriptor, FALSE};
    return &Wanted;
  }

 private:
  std::vector<BYTE> Acl;
  SECURITY_DESCRIPTOR Descriptor{};
  SECURITY_ATTRIBUTES Wanted{};
  bool Made = false;
};

// The new copy takes over what the file carries besides its bytes: its
// attributes (hidden, system, archive...) and its access control list (under
// Wine, its mode: see TWineAccess). Best effort, as owner and group on
// POSIX: a copy without them is still whole.
void TakeOver(HANDLE source, HANDLE copy) {
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(source, FileBasicInfo, &basic, sizeof basic)) {
    const DWORD kept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO attributes{};
    attributes.FileAttributes = (basic.FileAttributes & kept) ? (basic.FileAttributes & kept) : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(copy, FileBasicInfo, &attributes, sizeof attributes);
  }
  if (UnderWine()) return;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(source, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                      &descriptor) == ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // An ACL of the file's own stays its own; one inherited from the folder
    // goes on being inherited.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    if (dacl) SetSecurityInfo(copy, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
  }
}

class Win32FileOps final : public FileOps {
 public:
  std::error_code ResolveLinks(const std::string& path, std::string& target) override {
    const TSystemPath system = SystemPath(path);
    const DWORD attributes = GetFileAttributesW(system.Path.c_str());
    if (system.Device || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      target = path;  // whatever is wrong with it, opening it says
      return {};
    }
    const HANDLE handle = CreateFileW(system.Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastSystemError();
    std::wstring final(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    const std::error_code error = length == 0 ? LastSystemError() : std::error_code();
    CloseHandle(handle);
    if (error) return error;
    final.resize(length);
    target = Utf8FromWide(WithoutLongPrefix(final));
    return {};
  }

  std::error_code OpenToRead(const std::string& path, FileHandle& file, TFileInfo& found) override {
    const TSystemPath system = SystemPath(path);
    if (system.Device) return MakeErrorCode(TFileError::NotRegularFile);
    // Shared every way: whoever else has the file open, it can be judged.
    const HANDLE handle = CreateFileW(system.Path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastSystemError();
    std::error_code error;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      error = MakeErrorCode(TFileError::NotRegularFile);
    } else if (!GetFileInformationByHandle(handle, &info)) {
      error = LastSystemError();
    }
    if (error) {
      CloseHandle(handle);
      return error;
    }
    found.Id = IdOf(info);
    found.Size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    file = reinterpret_cast<FileHandle>(handle);
    return {};
  }

  std::error_code Claim(const std::string& path, FileHandle& file) override {
    // Asking for write access (never used) refuses a read-only file, and a
    // second run, or any program writing the file, meets a sharing violation.
    // Others may go on reading the file meanwhile.
    const HANDLE claimed = CreateFileW(SystemPath(path).Path.c_str(), GENERIC_READ | FILE_WRITE_DATA, FILE_SHARE_READ,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (claimed == INVALID_HANDLE_VALUE) return LastSystemError();
    BY_HANDLE_FILE_INFORMATION opened;
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER position{};
    std::error_code error;
    if (!GetFileInformationByHandle(Win(file), &opened) || !GetFileInformationByHandle(claimed, &info) ||
        !SetFilePointerEx(Win(file), LARGE_INTEGER{}, &position, FILE_CURRENT)) {
      error = LastSystemError();
    } else if (!(IdOf(info) == IdOf(opened))) {
      error = Win32Error(ERROR_SHARING_VIOLATION);  // another file under the name now
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
      error = Win32Error(ERROR_ACCESS_DENIED);
    } else if (!SetFilePointerEx(claimed, position, nullptr, FILE_BEGIN)) {
      error = LastSystemError();
    }
    if (error) {
      CloseHandle(claimed);
      return error;
    }
    CloseHandle(Win(file));
    file = reinterpret_cast<FileHandle>(claimed);
    return {};
  }

  std::error_code CreateTemp(const std::string& path, FileHandle source, FileHandle& file) override {
    const std::wstring system = SystemPath(path).Path;
    // A leftover is removed once and the name tried again; a name taken again
    // meanwhile belongs to another run.
    std::optional<TWineAccess> wine;
    if (UnderWine()) wine.emplace(Win(source));
    for (int attempt = 0; attempt < 2; ++attempt) {
      // CREATE_NEW fails on any name that exists, a link or a folder included.
      // Not shared for deletion: no other run can remove or rename it, and
      // DELETE access lets this one rename or remove it through the handle.
      const HANDLE handle =
          CreateFileW(system.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC | DELETE, FILE_SHARE_READ,
                      wine ? wine->Attributes() : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        if (source != -1) TakeOver(Win(source), handle);
        file = reinterpret_cast<FileHandle>(handle);
        return {};
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Win32Error(error);
      // Taken again at once: another run's new copy.
      if (attempt == 1) return Win32Error(ERROR_SHARING_VIOLATION);
      // The source itself under this name (in another letter case) is refused.
      BY_HANDLE_FILE_INFORMATION sourceInfo;
      TFileId existing;
      if (source != -1 && GetFileInformationByHandle(Win(source), &sourceInfo) && IdOfName(system, existing) &&
          existing == IdOf(sourceInfo)) {
        return Win32Error(ERROR_SHARING_VIOLATION);
      }
      if (const std::error_code removing = RemoveLeftover(path)) return removing;
    }
    return Win32Error(ERROR_SHARING_VIOLATION);
  }

  std::error_code Read(FileHandle file, void* buffer, std::size_t count, std::size_t& done) override {
    done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < count) {
      DWORD got = 0;
      if (!ReadFile(Win(file), bytes + done, static_cast<DWORD>(count - done), &got, nullptr)) {
        return LastSystemError();
      }
      if (got == 0) break;
      done += got;
    }
    return {};
  }

  std::error_code Write(FileHandle file, const void* buffer, std::size_t count) override {
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      DWORD put = 0;
      if (!WriteFile(Win(file), bytes + done, static_cast<DWORD>(count - done), &put, nullptr)) {
        return LastSystemError();
      }
      if (put == 0) return Win32Error(ERROR_WRITE_FAULT);
      done += put;
    }
    return {};
  }

  std::error_code CopyRest(FileHandle from, FileHandle to, std::uint64_t count, std::uint64_t& done) override {
    done = 0;
    return CopyThroughBuffer(from, to, count, done);
  }

  std::error_code ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count,
                         std::size_t& done) override {
    done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < count) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset + done);
      at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
      DWORD got = 0;
      if (!ReadFile(Win(file), bytes + done, static_cast<DWORD>(count - done), &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        return LastSystemError();
      }
      if (got == 0) break;
      done += got;
    }
    return {};
  }

  std::error_code WriteAt(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t count) override {
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset + done);
      at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
      DWORD put = 0;
      if (!WriteFile(Win(file), bytes + done, static_cast<DWORD>(count - done), &put, &at)) return LastSystemError();
      if (put == 0) return Win32Error(ERROR_WRITE_FAULT);
      done += put;
    }
    return {};
  }

  std::error_code Seek(FileHandle file, std::uint64_t offset) override {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(Win(file), position, nullptr, FILE_BEGIN) ? std::error_code() : LastSystemError();
  }

  std::error_code Skip(FileHandle file, std::uint64_t count, std::uint64_t& done) override {
    done = 0;
    LARGE_INTEGER size;
    LARGE_INTEGER at;
    LARGE_INTEGER none{};
    if (!GetFileSizeEx(Win(file), &size) || !SetFilePointerEx(Win(file), none, &at, FILE_CURRENT)) {
      return LastSystemError();
    }
    if (size.QuadPart > at.QuadPart) {
      done = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(size.QuadPart - at.QuadPart));
    }
    return Seek(file, static_cast<std::uint64_t>(at.QuadPart) + done);
  }

  std::error_code Flush(FileHandle file) override {
    return FlushFileBuffers(Win(file)) ? std::error_code() : LastSystemError();
  }

  // A volume is flushed as a whole only by an administrator.
  std::error_code FlushFileSystem(FileHandle) override { return Win32Error(ERROR_NOT_SUPPORTED); }

  // Windows writes back on its own; FlushFileBuffers does all of it.
  std::error_code StartFlush(FileHandle, std::uint64_t, std::uint64_t) override { return {}; }

  std::error_code Close(FileHandle file) override {
    return CloseHandle(Win(file)) ? std::error_code() : LastSystemError();
  }

  // Through the new copy's own handle: nobody else can open it to rename it.
  std::error_code Commit(FileHandle file, const std::string&, const std::string& target) override {
    return RenameByHandle(file, target, TRUE);
  }

  std::error_code CommitNew(FileHandle file, const std::string&, const std::string& target) override {
    const std::error_code error = RenameByHandle(file, target, FALSE);
    const auto code = static_cast<DWORD>(error.value());
    if (error && (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)) {
      return std::make_error_code(std::errc::file_exists);
    }
    return error;
  }

  static std::error_code RenameByHandle(FileHandle file, const std::string& target, BOOL replace) {
    const std::wstring name = SystemPath(target).Path;
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), rename->FileName);
    rename->FileName[name.size()] = L'\0';
    return SetFileInformationByHandle(Win(file), FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))
               ? std::error_code()
               : LastSystemError();
  }

  std::error_code Discard(FileHandle file, const std::string&) override {
    std::error_code error = DeleteByHandle(Win(file));
    if (!CloseHandle(Win(file)) && !error) error = LastSystemError();
    return error;
  }

  std::error_code RemoveLeftover(const std::string& path) override {
    const std::wstring system = SystemPath(path).Path;
    const DWORD attributes = GetFileAttributesW(system.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return Win32Error(ERROR_ALREADY_EXISTS);
    }
    // Opened alone (no sharing at all), a link itself rather than its target:
    // a file another run or program has open is a sharing violation, and
    // what is removed is the file this handle holds.
    const HANDLE handle = CreateFileW(system.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return GetLastError() == ERROR_FILE_NOT_FOUND ? std::error_code() : LastSystemError();
    }
    const std::error_code error = DeleteByHandle(handle);
    CloseHandle(handle);
    return error;
  }

  TFileKind Identify(const std::string& path, TFileId& id) override {
    const std::wstring system = SystemPath(path).Path;
    const DWORD attributes = GetFileAttributesW(system.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return TFileKind::Absent;
    IdOfName(system, id);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return TFileKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return TFileKind::Directory;
    return TFileKind::Regular;
  }

  // Asking for the right to add a file to the folder is the check a create
  // there makes.
  std::error_code CheckCreateIn(const std::string& folder) override {
    const HANDLE handle = CreateFileW(SystemPath(folder).Path.c_str(), FILE_ADD_FILE, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastSystemError();
    CloseHandle(handle);
    return {};
  }

  // Windows keeps no sticky folders: what may be replaced is what the file
  // and its folder allow, which the create checked already.
  std::error_code CheckReplace(const std::string&) override { return {}; }

  std::error_code WriteNewFile(const std::string& path, const void* data, std::size_t size) override {
    const TSystemPath system = SystemPath(path);
    // CREATE_NEW refuses any name that exists; a folder or a device name is
    // taken too.
    if (system.Device || GetFileAttributesW(system.Path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return std::make_error_code(std::errc::file_exists);
    }
    const HANDLE file = CreateFileW(system.Path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? std::make_error_code(std::errc::file_exists)
                                                                       : Win32Error(code);
    }
    std::error_code error = Write(reinterpret_cast<FileHandle>(file), data, size);
    if (error) DeleteByHandle(file);
    CloseHandle(file);
    return error;
  }

  std::error_code MakeFolders(const std::string& path) override {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(SystemPath(path).Path), error);
    return error;
  }

  std::error_code ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) override {
    entries.clear();
    std::wstring pattern = SystemPath(folder).Path;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return LastSystemError();
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      TFileKind kind = TFileKind::Regular;
      // Symbolic links and junctions alike: never followed.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        kind = TFileKind::Link;
      } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        kind = TFileKind::Directory;
      }
      entries.push_back(TFolderEntry{Utf8FromWide(name), kind});
    } while (FindNextFileW(search, &found));
    const std::error_code error = GetLastError() == ERROR_NO_MORE_FILES ? std::error_code() : LastSystemError();
    FindClose(search);
    return error;
  }

  std::error_code Delete(const std::string& path) override {
    return DeleteFileW(SystemPath(path).Path.c_str()) ? std::error_code() : LastSystemError();
  }

  std::error_code Link(const std::string& existing, const std::string& name) override {
    return CreateHardLinkW(SystemPath(name).Path.c_str(), SystemPath(existing).Path.c_str(), nullptr)
               ? std::error_code()
               : LastSystemError();
  }

  std::error_code Rename(const std::string& from, const std::string& to) override {
    // Without MOVEFILE_REPLACE_EXISTING it never replaces an existing file.
    return MoveFileExW(SystemPath(from).Path.c_str(), SystemPath(to).Path.c_str(), MOVEFILE_WRITE_THROUGH)
               ? std::error_code()
               : LastSystemError();
  }

  // One rename that replaces: the name never goes missing. (ReplaceFileW is
  // not one step everywhere: some implementations move the old file aside
  // under a temporary name of their own first.) The new copy took over the
  // file's attributes and permissions when it was created.
  std::error_code Replace(const std::string& from, const std::string& to) override {
    return MoveFileExW(SystemPath(from).Path.c_str(), SystemPath(to).Path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? std::error_code()
               : LastSystemError();
  }

  // FlushFileBuffers on a handle to the folder. NtFlushBuffersFileEx, which
  // it calls, documents folder handles as valid (only its data-only flag
  // excludes them): the folder's pending metadata, its entries, is written
  // and the disk told to flush its cache. That is what makes a rename in it
  // durable; MOVEFILE_WRITE_THROUGH is documented only for moves done as a
  // copy and a delete. A folder the user may not write cannot be flushed
  // (access denied); a batch never renames in one.
  std::error_code FlushFolder(const std::string& folder) override {
    const HANDLE handle = CreateFileW(SystemPath(folder).Path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastSystemError();
    const std::error_code error = FlushFileBuffers(handle) ? std::error_code() : LastSystemError();
    CloseHandle(handle);
    return error;
  }

  // A file cannot be replaced while a handle to it is open.
  bool PositionalIoLeavesPositions() const override { return false; }
  bool CanReplaceWhileOpen() const override { return false; }
};

}  // namespace

FileOps& SystemFileOps() {
  static Win32FileOps ops;
  return ops;
}

std::string DescribeSystemError(int code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text ? std::wstring(text, length) : std::wstring();
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
                              message.back() == L'.' || message.back() == L'\x3002')) {
    message.pop_back();
  }
  if (message.empty()) return "System error " + std::to_string(code);
  return Utf8FromWide(message);
}

std::error_code LastSystemError() {
  return Win32Error(GetLastError());
}

std::error_code SystemBusyError() {
  return Win32Error(ERROR_SHARING_VIOLATION);
}

bool LinksUnsupported(std::error_code error) {
  if (error.category() != std::system_category()) return false;
  switch (error.value()) {
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_TOO_MANY_LINKS:
      return true;
    default:
      return false;
  }
}

// A standard handle may be missing, or be a number the parent passed without
// letting the program inherit it: a handle that names nothing here, which a
// file opened later may get. Either is replaced by the null device.
bool KeepStandardStreamsOpen() {
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(which);
    SetLastError(ERROR_SUCCESS);
    if (handle && handle != INVALID_HANDLE_VALUE &&
        (GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == ERROR_SUCCESS)) {
      continue;
    }
    const HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE || !SetStdHandle(which, null)) return false;
  }
  return true;
}

// Windows counts no open files per process; the batch keeps to the bound a
// POSIX system sets by default.
std::size_t RaiseOpenFileLimit() {
  return 1024;
}

std::uint64_t AddressSpaceLimit() {
  return 0;
}
