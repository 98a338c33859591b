// The file seam on Windows: wide-character APIs throughout, so paths of any
// length and any characters work whatever the system's code page.
#include <windows.h>

#include "FileOps.h"
#include "WideText.h"

namespace {

HANDLE Win(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}

// Paths past MAX_PATH need the \\?\ form, which takes only full paths with
// backslashes; shorter ones are passed as they are.
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = WideFromUtf8(path);
  if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return wide;
  full.resize(length);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

class Win32FileOps final : public FileOps {
 public:
  std::error_code OpenRead(const std::string& path, FileHandle& file) override {
    const HANDLE handle = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastSystemError();
    file = reinterpret_cast<FileHandle>(handle);
    return {};
  }

  // The source is open sharing reads only, so a path that denotes it (in any
  // letter case) fails here with a sharing violation before it is emptied.
  std::error_code Create(const std::string& path, FileHandle /*source*/, FileHandle& file) override {
    const HANDLE handle = CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastSystemError();
    file = reinterpret_cast<FileHandle>(handle);
    return {};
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
      if (put == 0) return {ERROR_WRITE_FAULT, std::system_category()};
      done += put;
    }
    return {};
  }

  std::error_code Flush(FileHandle file) override {
    return FlushFileBuffers(Win(file)) ? std::error_code() : LastSystemError();
  }

  std::error_code Close(FileHandle file) override {
    return CloseHandle(Win(file)) ? std::error_code() : LastSystemError();
  }

  bool RegularFileExists(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  std::error_code Delete(const std::string& path) override {
    return DeleteFileW(SystemPath(path).c_str()) ? std::error_code() : LastSystemError();
  }

  std::error_code Rename(const std::string& from, const std::string& to) override {
    // MoveFileW never replaces an existing file.
    return MoveFileW(SystemPath(from).c_str(), SystemPath(to).c_str()) ? std::error_code() : LastSystemError();
  }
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
  return {static_cast<int>(GetLastError()), std::system_category()};
}
