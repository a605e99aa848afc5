/*
 * Drives a SimProgram in a fixed order: parse, prepare(), take the stop signals, start(),
 * announce, wait, stop(). A failed step ends the run, so start() never follows a refused
 * prepare(), and "ready" is never printed for a device that failed to start.
 */
#include "sim/sim_program.h"

#include <cstdio>

#include "platform/stop_signals.h"
#include "quorvel_version.h"

namespace qv::sim {
namespace {

void print_usage(std::FILE* out, const SimProgram& program) {
  std::fputs(program.usage_before_options(), out);
  std::fputs(options_help(), out);
  std::fputs(program.usage_after_options(), out);
}

int usage_error(const std::string& message, const SimProgram& program) {
  std::fprintf(stderr, "quorvel-sim: %s\n", message.c_str());
  print_usage(stderr, program);
  return 2;
}

}  // namespace

int run_sim_program(const std::vector<std::string>& args, SimProgram& program) {
  // Recognised only on its own: the option table has no --version, so next to other arguments it
  // is an unknown option.
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("quorvel-sim %s\n%s", QUORVEL_VERSION, QUORVEL_LICENCE_NOTICE);
    return 0;
  }
  Options options;
  std::vector<std::string> positional;
  std::string error;
  if (!parse_options(args, &options, &positional, &error, OptionSet::kSimProgram)) {
    return usage_error(error, program);
  }
  if (options.help) {
    print_usage(stdout, program);
    return 0;
  }
  const std::string misfit = program.prepare(options, positional);
  if (!misfit.empty()) return usage_error(misfit, program);

  // Taken before the device's threads start, so each of them leaves the
  // stop to the wait below.
  os::StopSignals stop;
  if (!stop.take(&error)) {
    std::fprintf(stderr, "quorvel-sim: %s\n", error.c_str());
    return 1;
  }
  if (!program.start(&error)) {
    std::fprintf(stderr, "quorvel-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("ready\n");
  // Output to a pipe is buffered, so without this a waiting parent would not see the line.
  std::fflush(stdout);
  stop.wait();
  program.stop();
  stop.done();
  return 0;
}

}  // namespace qv::sim
