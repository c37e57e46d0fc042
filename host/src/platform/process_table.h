#pragma once
// The running processes of the machine, by image file name.
#include <cstdint>
#include <string>
#include <vector>

namespace tide::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string image_name;  // file name without a path, UTF-8, in its own letter case
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // A fresh snapshot; empty when the system's list cannot be read.
  virtual std::vector<ProcessEntry> snapshot() = 0;
};

}  // namespace tide::platform
