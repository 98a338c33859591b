#include "patch/PatchWriter.h"

#include <algorithm>

#include "LittleEndian.h"
#include "Misuse.h"

namespace {

// The first offset from `at` on, below `count`, where the two differ, or
// `count`: many bytes at a time, as a changed sector holds few changes among
// many bytes as they were.
std::size_t NextDifference(const std::uint8_t* former, const std::uint8_t* now, std::size_t at, std::size_t count) {
  const auto differs = [&](std::size_t i) { return le::Read64(former + i) ^ le::Read64(now + i); };
  // 32 at a time first: one branch, where the compiler can, one vector compare.
  while (at + 32 <= count && (differs(at) | differs(at + 8) | differs(at + 16) | differs(at + 24)) == 0) at += 32;
  for (; at + 8 <= count; at += 8) {
    if (const std::uint64_t bits = differs(at)) return at + static_cast<std::size_t>(__builtin_ctzll(bits)) / 8;
  }
  while (at < count && former[at] == now[at]) ++at;
  return at;
}

}  // namespace

void TPatchWriter::Source(const std::uint8_t* bytes, std::size_t count) {
  Require(count <= ContainerSize - SourceRead, "no more bytes than the container holds");
  SourceRead += count;
  Read(bytes, count);
}

void TPatchWriter::Change(std::uint64_t offset, const std::uint8_t* former, const std::uint8_t* now,
                          std::size_t count) {
  if (count == 0) return;
  Require(offset <= ContainerSize && count <= ContainerSize - offset, "a patch's change within the container");
  const std::uint64_t pendingEnd = PendingOffset + PendingNow.size();
  Require(PendingNow.empty() || offset >= PendingOffset, "a patch's changes in order");
  if (PendingNow.empty() || offset >= pendingEnd) {
    // What came before is final: no later run reaches back before this one.
    if (!PendingNow.empty()) Put(PendingOffset, PendingFormer.data(), PendingNow.data(), PendingNow.size());
    PendingOffset = offset;
    PendingFormer.assign(former, former + count);
    PendingNow.assign(now, now + count);
    return;
  }
  // An overlap: the pending run's bytes before this one are final; the rest
  // keeps its former bytes and takes this run's new ones.
  const std::size_t kept = static_cast<std::size_t>(offset - PendingOffset);
  Put(PendingOffset, PendingFormer.data(), PendingNow.data(), kept);
  PendingFormer.erase(PendingFormer.begin(), PendingFormer.begin() + kept);
  PendingNow.erase(PendingNow.begin(), PendingNow.begin() + kept);
  PendingOffset = offset;
  const std::size_t overlap = std::min(count, PendingNow.size());
  std::copy_n(now, overlap, PendingNow.begin());
  PendingFormer.insert(PendingFormer.end(), former + overlap, former + count);
  PendingNow.insert(PendingNow.end(), now + overlap, now + count);
}

void TPatchWriter::ChangeWhatDiffers(std::uint64_t offset, const std::uint8_t* former, const std::uint8_t* now,
                                     std::size_t count) {
  Require(offset <= ContainerSize && count <= ContainerSize - offset, "a patch's change within the container");
  const std::size_t carried = CarriedGap();
  bool first = true;
  for (std::size_t i = NextDifference(former, now, 0, count); i < count;) {
    // The run ends after a difference that no other follows within
    // `carried` bytes.
    std::size_t end = i + 1;
    for (std::size_t same = 0; end + same < count && same <= carried;) {
      if (former[end + same] != now[end + same]) {
        end += same + 1;
        same = 0;
      } else {
        ++same;
      }
    }
    const std::size_t next = NextDifference(former, now, end, count);
    if (first || next == count) {
      // The piece's first run may meet the last one handed over before, its
      // last the next piece's first: those go through Change.
      Change(offset + i, former + i, now + i, end - i);
      first = false;
    } else {
      // Between them, each run is final as it is found: given as it lies.
      PutPending();
      Put(offset + i, former + i, now + i, end - i);
    }
    i = next;
  }
}

void TPatchWriter::PutPending() {
  if (!PendingNow.empty()) Put(PendingOffset, PendingFormer.data(), PendingNow.data(), PendingNow.size());
  PendingNow.clear();
  PendingFormer.clear();
}

void TPatchWriter::Finish() {
  Require(!ReadsSource() || SourceRead == ContainerSize, "a patch finished once its container is read through");
  PutPending();
  End();
}
