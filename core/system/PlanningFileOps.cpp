#include "system/PlanningFileOps.h"

#include <algorithm>
#include <optional>

namespace {

std::error_code Exists() {
  return std::make_error_code(std::errc::file_exists);
}

std::error_code Missing() {
  return std::make_error_code(std::errc::no_such_file_or_directory);
}

}  // namespace

void TPlanningFileOps::Set(const TEntry& entry, const TNode& node) {
  Nodes[entry] = node;
  AnyNodes = true;
}

bool TPlanningFileOps::OpenedAs(FileHandle file, const TFileId& id) {
  std::lock_guard<std::mutex> lock(Mutex);
  const auto opened = Opened.find(file);
  return opened != Opened.end() && opened->second == id;
}

TEntry TPlanningFileOps::EntryOf(const std::string& path) {
  const std::string folder = FolderOf(path);
  {
    std::shared_lock<std::shared_mutex> lock(FoldersMutex);
    const auto known = Folders.find(folder);
    if (known != Folders.end()) return EntryIn(known->second, path);
  }
  TFileId id;
  if (System.Identify(folder, id) != TFileKind::Directory) return EntryIn(id, path);
  std::lock_guard<std::shared_mutex> lock(FoldersMutex);
  Folders.emplace(folder, id);
  return EntryIn(id, path);
}

TFileId TPlanningFileOps::NewId() {
  // Apart from every file the system numbers.
  return TFileId{~0ull, NextId++};
}

const TPlanningFileOps::TNode* TPlanningFileOps::NodeOf(const std::string& path, TEntry& entry) {
  entry = EntryOf(path);
  return NodeAt(entry);
}

const TPlanningFileOps::TNode* TPlanningFileOps::NodeAt(const TEntry& entry) const {
  if (Nodes.empty()) return nullptr;
  const auto node = Nodes.find(entry);
  return node == Nodes.end() ? nullptr : &node->second;
}

bool TPlanningFileOps::Lookup(const std::string& path, TNode& node) {
  TEntry entry;
  if (const TNode* planned = NodeOf(path, entry)) {
    node = *planned;
    return node.Kind != TNode::TKind::Gone;
  }
  TFileId id;
  if (System.Identify(path, id) == TFileKind::Absent) return false;
  node = TNode{TNode::TKind::Names, id, path, false};
  return true;
}

// Whether a real run could remove or rename away what `path` names: the
// plan's own files it always could.
std::error_code TPlanningFileOps::CheckRemove(const std::string& path, const TNode* node) {
  if (node && node->Kind == TNode::TKind::Made) return {};
  return System.CheckReplace(node && node->Kind == TNode::TKind::Names ? node->Real : path);
}

std::error_code TPlanningFileOps::ResolveLinks(const std::string& path, std::string& target) {
  if (AnyNodes) {
    const TEntry entry = EntryOf(path);
    std::lock_guard<std::mutex> lock(Mutex);
    // A name the plan made is a file, never a link.
    if (NodeAt(entry)) {
      target = path;
      return {};
    }
  }
  return System.ResolveLinks(path, target);
}

std::error_code TPlanningFileOps::OpenToRead(const std::string& path, FileHandle& file, TFileInfo& info) {
  std::string real = path;
  if (AnyNodes) {
    const TEntry entry = EntryOf(path);
    std::lock_guard<std::mutex> lock(Mutex);
    if (const TNode* node = NodeAt(entry)) {
      if (node->Kind == TNode::TKind::Gone || node->Real.empty()) return Missing();
      real = node->Real;
    }
  }
  if (const std::error_code error = System.OpenToRead(real, file, info)) return error;
  std::lock_guard<std::mutex> lock(Mutex);
  Opened[file] = info.Id;
  return {};
}

std::error_code TPlanningFileOps::Claim(const std::string& path, FileHandle& file) {
  std::string real = path;
  if (AnyNodes) {
    const TEntry entry = EntryOf(path);
    std::lock_guard<std::mutex> lock(Mutex);
    if (const TNode* node = NodeAt(entry)) real = node->Real;
  }
  const FileHandle before = file;
  if (const std::error_code error = System.Claim(real, file)) return error;
  // Where the claim takes a handle of its own (Windows), it is the same file.
  if (file != before) {
    std::lock_guard<std::mutex> lock(Mutex);
    const auto opened = Opened.find(before);
    if (opened != Opened.end()) {
      Opened[file] = opened->second;
      Opened.erase(before);
    }
  }
  return {};
}

std::error_code TPlanningFileOps::CreateTemp(const std::string& path, FileHandle source, FileHandle& file) {
  if (const std::error_code error = CheckCreateIn(FolderOf(path))) return error;
  // The system is asked with the lock let go, so that the batch's workers
  // do not wait for one another's calls.
  const TEntry entry = EntryOf(path);
  std::unique_lock<std::mutex> lock(Mutex);
  const TNode* planned = NodeAt(entry);
  if (!planned) {
    lock.unlock();
    // What a real run would find in the way and remove first: never a folder.
    TFileId there;
    const TFileKind kind = System.Identify(path, there);
    if (kind == TFileKind::Directory) return std::make_error_code(std::errc::is_a_directory);
    if (kind != TFileKind::Absent) {
      // The source itself under this name is busy, as for a real run.
      if (kind == TFileKind::Regular && OpenedAs(source, there)) return SystemBusyError();
      if (const std::error_code error = System.CheckReplace(path)) return error;
    }
    lock.lock();
    planned = NodeAt(entry);  // the plan may have taken the name meanwhile
  }
  if (planned && planned->Kind == TNode::TKind::Made) return SystemBusyError();  // this run's own, under way
  file = NextHandle--;
  Set(entry, TNode{TNode::TKind::Made, NewId(), {}, false});
  return {};
}

std::error_code TPlanningFileOps::Read(FileHandle file, void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  return Made(file) ? std::error_code() : System.Read(file, buffer, count, done);
}

std::error_code TPlanningFileOps::Write(FileHandle, const void*, std::size_t) {
  return {};
}

std::error_code TPlanningFileOps::CopyRest(FileHandle from, FileHandle, std::uint64_t count, std::uint64_t& done) {
  done = 0;
  // Only counted: the source is read past as a copy would read it.
  return Made(from) ? std::error_code() : System.Skip(from, count, done);
}

std::error_code TPlanningFileOps::Seek(FileHandle file, std::uint64_t offset) {
  return Made(file) ? std::error_code() : System.Seek(file, offset);
}

std::error_code TPlanningFileOps::Skip(FileHandle file, std::uint64_t count, std::uint64_t& done) {
  done = 0;
  return Made(file) ? std::error_code() : System.Skip(file, count, done);
}

std::error_code TPlanningFileOps::ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count,
                                         std::size_t& done) {
  done = 0;
  return Made(file) ? std::error_code() : System.ReadAt(file, offset, buffer, count, done);
}

std::error_code TPlanningFileOps::WriteAt(FileHandle, std::uint64_t, const void*, std::size_t) {
  return {};
}

std::error_code TPlanningFileOps::Flush(FileHandle) {
  return {};
}

std::error_code TPlanningFileOps::FlushFileSystem(FileHandle) {
  return {};
}

std::error_code TPlanningFileOps::StartFlush(FileHandle, std::uint64_t, std::uint64_t) {
  return {};
}

std::error_code TPlanningFileOps::Close(FileHandle file) {
  if (Made(file)) return {};
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Opened.erase(file);
  }
  return System.Close(file);
}

std::error_code TPlanningFileOps::Commit(FileHandle, const std::string& path, const std::string& target) {
  const TEntry targetEntry = EntryOf(target);
  const TEntry pathEntry = EntryOf(path);
  // The system is asked with the lock let go, as in CreateTemp: a group's
  // files are committed while the workers judge the next group's. Only the
  // committing thread plans a name that is committed.
  std::optional<TNode> there;
  {
    std::lock_guard<std::mutex> lock(Mutex);
    if (const TNode* node = NodeAt(targetEntry)) there = *node;
  }
  if (!there || there->Kind != TNode::TKind::Made) {
    if (const std::error_code error = CheckRemove(target, there ? &*there : nullptr)) return error;
  }
  std::lock_guard<std::mutex> lock(Mutex);
  // It reads as what had the name: the plan keeps no bytes.
  TNode made{TNode::TKind::Made, NewId(), there ? there->Real : target, true};
  Set(pathEntry, TNode{});
  Set(targetEntry, made);
  return {};
}

std::error_code TPlanningFileOps::CommitNew(FileHandle, const std::string& path, const std::string& target) {
  std::lock_guard<std::mutex> lock(Mutex);
  TNode there;
  if (Lookup(target, there)) return Exists();
  TEntry pathEntry;
  TEntry targetEntry;
  NodeOf(path, pathEntry);
  NodeOf(target, targetEntry);
  Set(pathEntry, TNode{});
  Set(targetEntry, TNode{TNode::TKind::Made, NewId(), {}, false});
  return {};
}

std::error_code TPlanningFileOps::Discard(FileHandle, const std::string& path) {
  std::lock_guard<std::mutex> lock(Mutex);
  TEntry entry;
  NodeOf(path, entry);
  Set(entry, TNode{});
  return {};
}

std::error_code TPlanningFileOps::RemoveLeftover(const std::string& path) {
  std::lock_guard<std::mutex> lock(Mutex);
  TEntry entry;
  const TNode* planned = NodeOf(path, entry);
  if (planned && planned->Kind == TNode::TKind::Gone) return {};
  if (!planned) {
    TFileId id;
    const TFileKind kind = System.Identify(path, id);
    if (kind == TFileKind::Absent) return {};
    if (kind == TFileKind::Directory) return std::make_error_code(std::errc::is_a_directory);
  }
  if (const std::error_code error = CheckRemove(path, planned)) return error;
  Set(entry, TNode{});
  return {};
}

TFileKind TPlanningFileOps::Identify(const std::string& path, TFileId& id) {
  if (AnyNodes) {
    const TEntry entry = EntryOf(path);
    std::lock_guard<std::mutex> lock(Mutex);
    if (const TNode* node = NodeAt(entry)) {
      if (node->Kind == TNode::TKind::Gone) return TFileKind::Absent;
      id = node->Id;
      return TFileKind::Regular;
    }
  }
  return System.Identify(path, id);
}

std::error_code TPlanningFileOps::Delete(const std::string& path) {
  std::lock_guard<std::mutex> lock(Mutex);
  TEntry entry;
  const TNode* planned = NodeOf(path, entry);
  TNode there;
  if (!Lookup(path, there)) return Missing();
  if (const std::error_code error = CheckRemove(path, planned)) return error;
  Set(entry, TNode{});
  return {};
}

std::error_code TPlanningFileOps::Link(const std::string& existing, const std::string& name) {
  if (const std::error_code error = CheckCreateIn(FolderOf(name))) return error;
  std::lock_guard<std::mutex> lock(Mutex);
  TNode there;
  if (Lookup(name, there)) return Exists();
  TNode node;
  if (!Lookup(existing, node)) return Missing();
  node.Replacing = false;
  TEntry entry;
  NodeOf(name, entry);
  Set(entry, node);
  return {};
}

std::error_code TPlanningFileOps::Rename(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(Mutex);
  TNode there;
  if (Lookup(to, there)) return Exists();
  TNode node;
  if (!Lookup(from, node)) return Missing();
  TEntry fromEntry;
  const TNode* planned = NodeOf(from, fromEntry);
  if (const std::error_code error = CheckRemove(from, planned)) return error;
  TEntry toEntry;
  NodeOf(to, toEntry);
  Set(fromEntry, TNode{});
  Set(toEntry, node);
  return {};
}

std::error_code TPlanningFileOps::Replace(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(Mutex);
  TNode node;
  if (!Lookup(from, node)) return Missing();
  TEntry fromEntry;
  TEntry toEntry;
  const TNode* plannedFrom = NodeOf(from, fromEntry);
  if (const std::error_code error = CheckRemove(from, plannedFrom)) return error;
  const TNode* plannedTo = NodeOf(to, toEntry);
  TNode there;
  if (Lookup(to, there)) {
    if (const std::error_code error = CheckRemove(to, plannedTo)) return error;
  }
  Set(fromEntry, TNode{});
  Set(toEntry, node);
  return {};
}

std::error_code TPlanningFileOps::CheckCreateIn(const std::string& folder) {
  // Whether a folder can take a new file is asked once a run: the plan
  // makes nothing that changes it.
  {
    std::shared_lock<std::shared_mutex> lock(FoldersMutex);
    const auto known = Creatable.find(folder);
    if (known != Creatable.end()) return known->second;
  }
  const std::error_code error = System.CheckCreateIn(folder);
  std::lock_guard<std::shared_mutex> lock(FoldersMutex);
  Creatable.emplace(folder, error);
  return error;
}

std::error_code TPlanningFileOps::CheckReplace(const std::string& path) {
  if (!AnyNodes) return System.CheckReplace(path);
  const TEntry entry = EntryOf(path);
  std::optional<TNode> node;
  {
    std::lock_guard<std::mutex> lock(Mutex);
    if (const TNode* planned = NodeAt(entry)) node = *planned;
  }
  return CheckRemove(path, node ? &*node : nullptr);
}

std::error_code TPlanningFileOps::WriteNewFile(const std::string& path, const void*, std::size_t) {
  if (const std::error_code error = CheckCreateIn(FolderOf(path))) return error;
  std::lock_guard<std::mutex> lock(Mutex);
  TNode there;
  if (Lookup(path, there)) return Exists();
  TEntry entry;
  NodeOf(path, entry);
  Set(entry, TNode{TNode::TKind::Made, NewId(), {}, false});
  return {};
}

std::error_code TPlanningFileOps::MakeFolders(const std::string& path) {
  TFileId ignored;
  if (System.Identify(path, ignored) == TFileKind::Directory) return {};
  const std::string parent = FolderOf(path);
  if (parent == path) return Missing();
  return MakeFolders(parent);
}

std::error_code TPlanningFileOps::ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) {
  // Folders are listed before a run changes anything in them.
  return System.ListFolder(folder, entries);
}

std::error_code TPlanningFileOps::FlushFolder(const std::string&) {
  return {};
}

bool TPlanningFileOps::Replaced(const std::string& path) {
  if (!AnyNodes) return false;
  const TEntry entry = EntryOf(path);
  std::lock_guard<std::mutex> lock(Mutex);
  const TNode* node = NodeAt(entry);
  return node && node->Kind == TNode::TKind::Made && node->Replacing;
}
