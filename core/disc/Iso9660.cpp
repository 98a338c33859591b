#include "disc/Iso9660.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "LittleEndian.h"

namespace {

constexpr std::uint32_t kFirstDescriptor = 16;
constexpr std::size_t kSector = 2048;

struct TWalk {
  const std::function<bool(std::uint32_t, std::uint8_t*)>& ReadSector;
  const TLimits& Limits;
  std::vector<TIsoFile> Files;
  std::set<std::uint32_t> Seen;  // directories read, by their first sector

  // A file's record: the file, or an extent of a multi-extent file, whose
  // records follow one another, all but the last flagged.
  void File(const std::string& path, std::uint32_t extent, std::uint64_t size, bool more, bool& pending) {
    if (pending && Files.back().Path == path) {
      TIsoFile& file = Files.back();
      file.Extents.push_back({extent, size});
      file.Size += size;
    } else {
      Files.push_back({path, extent, size, {{extent, size}}});
    }
    pending = more;
  }

  // A directory's records, from `extent` for `size` bytes.
  void Directory(std::uint32_t extent, std::uint64_t size, const std::string& prefix, std::size_t depth) {
    // Bounds that no real disc reaches, so that a damaged or looping tree ends.
    const TLimits& limits = Limits;
    if (depth > limits.IsoDepth || size > limits.IsoDirectoryBytes || !Seen.insert(extent).second) return;
    std::uint8_t sector[kSector];
    bool pending = false;  // the file last listed has more extents to come
    for (std::uint64_t done = 0; done < size && Files.size() < limits.IsoFiles; done += kSector) {
      if (!ReadSector(extent + static_cast<std::uint32_t>(done / kSector), sector)) return;
      // Records never cross a sector: a zero length means the rest is empty.
      for (std::size_t at = 0; at + 34 <= kSector;) {
        const std::uint8_t length = sector[at];
        if (length == 0) break;
        if (length < 34 || at + length > kSector) return;
        const std::uint8_t* record = sector + at;
        const std::uint8_t nameLength = record[32];
        if (33u + nameLength > length) return;
        std::string name(reinterpret_cast<const char*>(record + 33), nameLength);
        const bool self = nameLength == 1 && (name[0] == '\0' || name[0] == '\1');
        if (!self) {
          const std::size_t version = name.find(';');
          if (version != std::string::npos) name.resize(version);
          const std::string path = prefix.empty() ? name : prefix + "/" + name;
          if (record[25] & 0x02) {
            pending = false;
            Directory(le::Read32(record + 2), le::Read32(record + 10), path, depth + 1);
          } else {
            File(path, le::Read32(record + 2), le::Read32(record + 10), record[25] & 0x80, pending);
          }
        }
        at += length;
      }
    }
  }
};

}  // namespace

std::vector<TIsoFile> ReadIsoFiles(const std::function<bool(std::uint32_t lba, std::uint8_t* out)>& readSector,
                                   const TLimits& limits, std::uint32_t volumeStart) {
  TWalk walk{readSector, limits, {}, {}};
  std::uint8_t descriptor[kSector];
  if (!readSector(volumeStart + kFirstDescriptor, descriptor)) return {};
  // The primary volume descriptor: type 1, "CD001", version 1.
  if (descriptor[0] != 1 || std::memcmp(descriptor + 1, "CD001", 5) != 0) return {};
  const std::uint8_t* root = descriptor + 156;
  walk.Directory(le::Read32(root + 2), le::Read32(root + 10), "", 0);
  std::sort(walk.Files.begin(), walk.Files.end(),
            [](const TIsoFile& a, const TIsoFile& b) { return a.Extent < b.Extent; });
  return walk.Files;
}
