#include "patch/PatchWriter.h"

#include <algorithm>

#include "Misuse.h"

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
  const std::size_t carried = CarriedGap();
  for (std::size_t i = 0; i < count;) {
    if (former[i] == now[i]) {
      ++i;
      continue;
    }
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
    Change(offset + i, former + i, now + i, end - i);
    i = end;
  }
}

void TPatchWriter::Finish() {
  Require(!ReadsSource() || SourceRead == ContainerSize, "a patch finished once its container is read through");
  if (!PendingNow.empty()) Put(PendingOffset, PendingFormer.data(), PendingNow.data(), PendingNow.size());
  PendingNow.clear();
  PendingFormer.clear();
  End();
}
