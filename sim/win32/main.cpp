// quorvel-sim for Windows: a stand-in for the device, for tests and for people
// without one. It serves the device's interface list and pipe under a pipe
// root, says "ready", and serves until Ctrl+C, Ctrl+Break or the console
// closes. Programs find it when QUORVEL_DEVICE_ROOT holds the same root.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quorvel_version.h"
#include "sim/options.h"
#include "sim/win32/pipe_device_set.h"

namespace {

constexpr char kPipePrefix[] = "\\\\.\\pipe\\";
// How long a closing console waits for the device to wind down.
constexpr DWORD kCloseGraceMs = 5000;

HANDLE stop_requested = nullptr;
HANDLE stopped = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  SetEvent(stop_requested);
  // After a close, log-off or shut-down the system ends the process once this
  // returns; hold it until the pipes are down.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    WaitForSingleObject(stopped, kCloseGraceMs);
  }
  return TRUE;
}

void print_usage(std::FILE* out) {
  std::fprintf(out,
               "usage: quorvel-sim ROOT [options]\n"
               "       quorvel-sim --version\n"
               "Simulates the Quorvel device on the named pipes ROOT (its interface list)\n"
               "and ROOT-lpN (its pipe; with --devices N, one for each device). ROOT is\n"
               "\\\\.\\pipe\\NAME or just NAME; point the programs at it with\n"
               "QUORVEL_DEVICE_ROOT=\\\\.\\pipe\\NAME.\n"
               "Prints \"ready\" once a client may connect; Ctrl+C or Ctrl+Break ends it.\n"
               "Options (--zero-length and --mode are not available on Windows):\n%s"
               "Options of the pipe itself, for tests:\n"
               "  --pipe-name NAME    serve the device pipe as \\\\.\\pipe\\NAME instead of\n"
               "                      ROOT-lpN (where a registered interface links to)\n"
               "  --pipe-buffer BYTES the pipe's buffer size in both directions\n"
               "  --read-pause MS     after a client connects, wait MS milliseconds before\n"
               "                      reading from it\n",
               qv::sim::options_help());
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "quorvel-sim: %s\n", message.c_str());
  print_usage(stderr);
  return 2;
}

bool has_pipe_prefix(const std::string& name) {
  const std::size_t length = sizeof kPipePrefix - 1;
  if (name.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPipePrefix[i]) return false;
  }
  return true;
}

// A whole number from 0 to `max`.
bool parse_count(const std::string& text, unsigned long max, unsigned& value) {
  if (text.empty() || text.size() > 10 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long parsed = std::strtoul(text.c_str(), nullptr, 10);
  if (parsed > max) return false;
  value = static_cast<unsigned>(parsed);
  return true;
}

// Takes the pipe's own options out of `args`.
bool take_pipe_options(std::vector<std::string>& args, qv::sim::PipeSettings& pipe,
                       std::string& error) {
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = arg;
    std::string value;
    bool has_value = false;
    if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (name != "--pipe-name" && name != "--pipe-buffer" && name != "--read-pause") {
      rest.push_back(arg);
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (name == "--pipe-name") {
      // A \ may part the name (a device's pipe under its interface's own,
      // NAME\PIPE01), but never begins or ends it or leaves a part empty.
      if (value.empty() || value.size() > 200 || value.front() == '\\' || value.back() == '\\' ||
          value.find("\\\\") != std::string::npos) {
        error = "--pipe-name: a pipe name of 1 to 200 characters, no part of it empty";
        return false;
      }
      pipe.pipe_name = value;
    } else if (name == "--pipe-buffer") {
      if (!parse_count(value, 1024UL * 1024, pipe.buffer_size) || pipe.buffer_size == 0) {
        error = "--pipe-buffer: a size from 1 to 1048576 bytes";
        return false;
      }
    } else if (!parse_count(value, 600000, pipe.read_pause_ms)) {
      error = "--read-pause: milliseconds from 0 to 600000";
      return false;
    }
  }
  args.swap(rest);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("quorvel-sim %s\n%s", QUORVEL_VERSION, QUORVEL_LICENCE_NOTICE);
    return 0;
  }
  qv::sim::Options options;
  qv::sim::PipeSettings pipe;
  std::vector<std::string> positional;
  std::string error;
  if (!take_pipe_options(args, pipe, error)) return usage_error(error);
  if (!qv::sim::parse_options(args, &options, &positional, &error)) return usage_error(error);
  if (options.help) {
    print_usage(stdout);
    return 0;
  }
  if (positional.size() != 1) {
    return usage_error(positional.empty() ? "no pipe root given" : "more than one pipe root given");
  }
  std::string root = positional[0];
  if (!has_pipe_prefix(root)) {
    if (root.find('\\') != std::string::npos) {
      return usage_error("a pipe root is \\\\.\\pipe\\NAME or NAME, not \"" + root + "\"");
    }
    root = kPipePrefix + root;
  }
  if (!qv::sim::check_pipe_device_options(options, &error)) return usage_error(error);
  if (!pipe.pipe_name.empty() && options.devices > 1) {
    return usage_error("--pipe-name names one device's pipe; not with --devices");
  }

  stop_requested = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (stop_requested == nullptr || stopped == nullptr ||
      !SetConsoleCtrlHandler(on_console_event, TRUE)) {
    std::fprintf(stderr, "quorvel-sim: cannot watch for Ctrl+C (system error %lu)\n",
                 GetLastError());
    return 1;
  }

  qv::sim::PipeDeviceSet device(options, pipe);
  if (!device.start(root, &error)) {
    std::fprintf(stderr, "quorvel-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  WaitForSingleObject(stop_requested, INFINITE);
  device.stop();
  SetEvent(stopped);
  return 0;
}
