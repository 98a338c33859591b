// The CHDs chdman made (tests/chd/make-chd-fixtures), read as the tests need
// them: as bytes, and as the source a CHD reader takes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "TestSupport.h"
#include "disc/ContainerReader.h"

inline std::string FixturePath(const std::string& name) {
  return std::string(QUORVEL_CHD_FIXTURES) + "/" + name;
}

inline Bytes Fixture(const std::string& name) {
  const std::optional<Bytes> bytes = ReadBytes(FixturePath(name));
  if (!bytes) ADD_FAILURE() << "no fixture " << name << " (made by tests/chd/make-chd-fixtures)";
  return bytes.value_or(Bytes());
}

inline TContainerSource SourceOf(std::shared_ptr<const Bytes> file) {
  return [file](std::uint64_t offset, std::uint8_t* out, std::size_t count) -> std::size_t {
    if (offset >= file->size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, file->size() - offset));
    std::copy_n(file->data() + offset, n, out);
    return n;
  };
}
