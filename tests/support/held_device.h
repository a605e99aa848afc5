// A device busy just after its plug: quorvel-sim serving a folder of its
// own as QVB, its node held open and locked by another program, with an
// entry to plug into the tree a program watches.
#pragma once

#include <string>
#include <vector>

#include "sim/linux/sysfs_tree.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace qv::test {

class HeldDevice {
 public:
  // `options`: quorvel-sim's, after --serial QVB.
  explicit HeldDevice(const std::vector<std::string>& options = {});

  // Served, and its node held.
  bool ready() const { return sim_.ready() && holder_.holding(); }
  // Its entry on port 1-2 as lpMINOR, leading to the held node.
  sim::SysfsInterface entry(unsigned minor) const;
  // The other program lets go: the device opens from then on.
  void let_go() { holder_.let_go(); }

 private:
  TempDir folder_;
  SimProcess sim_;
  OtherProgram holder_;
};

}  // namespace qv::test
