#ifdef _WIN32
#include "system/Win32Path.h"

#include <windows.h>

#include "system/WideText.h"

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The longest full path the plain form takes, with room for a derived name.
constexpr std::size_t kPlainPathLimit = MAX_PATH - 12;

}  // namespace

TSystemPath SystemPathFrom(const std::wstring& given, const std::wstring& full) {
  if (StartsWith(given, L"\\\\?\\") || StartsWith(given, L"\\\\.\\")) return {given, false};
  // A plain name that the system takes for a device ("COM1.TIM", "aux").
  if (StartsWith(full, L"\\\\.\\")) return {full, true};
  if (full.size() < kPlainPathLimit) return {full, false};
  if (StartsWith(full, L"\\\\")) return {L"\\\\?\\UNC\\" + full.substr(2), false};
  return {L"\\\\?\\" + full, false};
}

TSystemPath SystemPath(const std::string& utf8) {
  const std::wstring given = WideFromUtf8(utf8);
  const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {given, false};
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {given, false};
  full.resize(length);
  return SystemPathFrom(given, full);
}

#endif
