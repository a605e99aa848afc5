/*
 * Supplies end-to-end tests with environment entries and a patterned input file.
 */
#include "tests/support/cli_folders.h"

#include "tests/support/files.h"

namespace qv::test {

std::vector<std::string> CliFolders::env() const {
  return {"QUORVEL_DEVICE_ROOT=" + root.path(), "TMPDIR=" + tmp.path()};
}

std::string CliFolders::data_file(std::size_t size) const {
  std::string block(size, '\0');
  // The i / 251 term keeps blocks of 256 from repeating: byte 0 is 0, byte 256 is 1.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
  const std::string path = file("data.bin");
  write_file(path, block);
  return path;
}

}  // namespace qv::test
