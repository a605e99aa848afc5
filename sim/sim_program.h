// The start-up both quorvel-sim programs share: the argument walk, --version
// and --help, usage errors, the "ready" line and serving until the system
// asks the program to end. Each system's main brings only its transports.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/options.h"

namespace qv::sim {

// One system's quorvel-sim: its usage text and its transports.
class SimProgram {
 public:
  virtual ~SimProgram() = default;

  // The usage text, in two parts: before and after the device's options.
  virtual const char* usage_before_options() const = 0;
  virtual const char* usage_after_options() const = 0;
  // Checks what the command line asked for and makes the devices for it; a
  // usage error's text when it does not fit, else empty.
  virtual std::string prepare(const Options& options,
                              const std::vector<std::string>& positional) = 0;
  // Starts serving; false, with `error` saying why, when that fails.
  virtual bool start(std::string* error) = 0;
  virtual void stop() = 0;
};

// Runs quorvel-sim on its arguments (without the program's name) and
// returns its exit status: 0 after serving until asked to end (or after
// --help or --version), 1 when the device cannot start, 2 on a usage error.
int run_sim_program(const std::vector<std::string>& args, SimProgram& program);

}  // namespace qv::sim
