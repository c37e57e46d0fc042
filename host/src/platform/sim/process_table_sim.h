/*
 * A process table whose snapshot returns a copy of whatever the test put in `entries`.
 */
#pragma once
#include "platform/process_table.h"

namespace tide::platform::sim {

class SimProcessTable final : public ProcessTable {
 public:
  std::vector<ProcessEntry> entries;
  std::vector<ProcessEntry> snapshot() override { return entries; }
};

}  // namespace tide::platform::sim
