#include "system/Paths.h"

namespace {

#ifdef _WIN32
// A drive's colon ends a folder part too: C:FACE.TIM is FACE.TIM on drive C.
constexpr const char* kPathSeparators = "\\/:";
constexpr char kSeparator = '\\';
#else
constexpr const char* kPathSeparators = "/";
constexpr char kSeparator = '/';
#endif

// Index of the first character of the file's own name.
std::size_t NameStart(const std::string& path) {
  const std::size_t separator = path.find_last_of(kPathSeparators);
  return separator == std::string::npos ? 0 : separator + 1;
}

// Index of the '.' that starts the file name's extension, or npos.
std::size_t ExtensionDot(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos || dot < NameStart(path) ? std::string::npos : dot;
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lower case for the letters a folder that ignores case is likely to meet in
// names.
char32_t LowerLetter(char32_t c) {
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F) ||
      (c >= 0xFF21 && c <= 0xFF3A)) {
    return c + 0x20;
  }
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c == 0x178) return 0xFF;
  // Latin Extended-A pairs capital and small letter as even and odd code
  // points, except in 0x139..0x148 and 0x179..0x17E, where the capital is odd.
  const bool oddCapitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if (oddCapitals) return c % 2 == 1 ? c + 1 : c;
  if (c >= 0x100 && c <= 0x177 && c != 0x130 && c != 0x131 && c != 0x138) return c % 2 == 0 ? c + 1 : c;
  return c;
}

}  // namespace

std::string WithoutExtension(const std::string& path) {
  return path.substr(0, ExtensionDot(path));
}

bool HasExtension(const std::string& path, const char* extension) {
  const std::size_t dot = ExtensionDot(path);
  if (dot == std::string::npos) return false;
  std::size_t i = dot;
  for (; i < path.size() && extension[i - dot] != '\0'; ++i) {
    if (AsciiLower(path[i]) != AsciiLower(extension[i - dot])) return false;
  }
  return i == path.size() && extension[i - dot] == '\0';
}

std::string FolderOf(const std::string& path) {
  const std::size_t start = NameStart(path);
  if (start == 0) return ".";
  // The root keeps its separator, and so does a drive: "C:" alone is the
  // drive's current folder, "C:\" its root.
  const bool root = start == 1 || path[start - 1] == ':' || (start >= 2 && path[start - 2] == ':');
  return root ? path.substr(0, start) : path.substr(0, start - 1);
}

std::string FileNameOf(const std::string& path) {
  return path.substr(NameStart(path));
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && std::string(kPathSeparators).find(folder.back()) != std::string::npos) return folder + name;
  return folder + kSeparator + name;
}

bool IsNameInFolder(const std::string& name) {
  return !name.empty() && NameStart(name) == 0 && name != "." && name != "..";
}

bool IsWindowsDeviceName(const std::string& name) {
  std::string stem = FoldCase(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

std::string FoldCase(const std::string& name) {
  std::string folded;
  folded.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : 1;
    char32_t c = length == 2 ? lead & 0x1F : lead & 0x0F;
    bool sequence = length > 1 && i + length <= name.size();
    for (std::size_t k = 1; sequence && k < length; ++k) {
      const auto next = static_cast<unsigned char>(name[i + k]);
      sequence = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!sequence) {
      folded += AsciiLower(name[i]);
      ++i;
      continue;
    }
    c = LowerLetter(c);
    // Every letter above keeps the length of its UTF-8 form.
    if (length == 2) {
      folded += static_cast<char>(0xC0 | (c >> 6));
    } else {
      folded += static_cast<char>(0xE0 | (c >> 12));
      folded += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    folded += static_cast<char>(0x80 | (c & 0x3F));
    i += length;
  }
  return folded;
}

TEntry EntryOf(FileOps& ops, const std::string& path) {
  TFileId folder;
  ops.Identify(FolderOf(path), folder);
  return EntryIn(folder, path);
}

TEntry EntryIn(const TFileId& folder, const std::string& path) {
  TEntry entry;
  entry.Folder = folder;
#ifdef _WIN32
  entry.Name = FoldCase(FileNameOf(path));
#else
  entry.Name = FileNameOf(path);
#endif
  return entry;
}
