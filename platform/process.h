// This program run again as child processes, side by side, and a private
// temporary file to hand them: how the command line acts on several devices
// at once while each process keeps its one channel to one device.
#pragma once

#include <string>
#include <vector>

namespace qv::os {

struct ChildRun {
  // The arguments after the program's own name.
  std::vector<std::string> args;
  // Its exit status; -1 when it could not be started or did not end by
  // itself (a signal).
  int exit_code = -1;
  // Everything it wrote to standard output and to standard error.
  std::string out;
  std::string err;
};

// Starts a child of this very program for each entry, all at once, with the
// variables in `environment` ("NAME=VALUE") added to this process's own, and
// waits until every one has ended, collecting its output. False with `error`
// set when none could be started (this program's own path unknown, say); a
// child that alone fails to start gets exit_code -1 and the reason in err.
bool run_self_side_by_side(std::vector<ChildRun>& children,
                           const std::vector<std::string>& environment, std::string* error);

// Writes `data` to a new temporary file only this user may read; its path,
// or empty with `error` set.
std::string write_private_temp_file(const std::string& data, std::string* error);
void remove_temp_file(const std::string& path);

}  // namespace qv::os
