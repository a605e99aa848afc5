// The folders an end-to-end test gives the programs it runs: the device
// tree they look in (QUORVEL_DEVICE_ROOT), a TMPDIR of their own, where
// whatever a run leaves behind shows, and a scratch folder for the test's
// own files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qv::test {

struct CliFolders {
  // The programs' environment: the device tree and the TMPDIR.
  std::vector<std::string> env() const;
  std::string file(const std::string& name) const { return scratch.path() + "/" + name; }
  // The scratch folder's data.bin, `size` bytes of a pattern in which a
  // byte lost or shifted shows.
  std::string data_file(std::size_t size) const;

  TempDir root;
  TempDir scratch;
  TempDir tmp;
};

}  // namespace qv::test
