// The built-in simulated device on Linux: the same pseudo-terminal devices as
// quorvel-sim (one, or --devices N), in a private temporary folder: the root
// the program's backend is made for.
#include "sim/builtin_device.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/linux/pty_device_set.h"

namespace qv::sim {
namespace {

// Interrupted (Ctrl-C, a kill), the program would leave its temporary folder
// behind. A handler removes what the folder holds, deepest first, with calls
// that are safe in a signal handler, then lets the signal do what it would
// have done. Only signals still at their default action are taken over.
constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct Cleanup {
  std::vector<std::string> files;    // unlinked first
  std::vector<std::string> folders;  // then removed, deepest first
};
// Written only while the handlers are not installed.
Cleanup* volatile active_cleanup = nullptr;
struct sigaction previous_actions[sizeof kCleanedSignals / sizeof kCleanedSignals[0]];
bool taken_over[sizeof kCleanedSignals / sizeof kCleanedSignals[0]] = {};

extern "C" void remove_folder_and_die(int signal_number) {
  const Cleanup* cleanup = active_cleanup;
  if (cleanup != nullptr) {
    for (const std::string& file : cleanup->files) unlink(file.c_str());
    for (const std::string& folder : cleanup->folders) rmdir(folder.c_str());
  }
  // Die of the signal, as the program would have without us. It is blocked
  // while its handler runs, so it is let through at once; where a run-time
  // checker calls handlers outside a signal frame that is the only way it
  // arrives. Should it still not end the program, exit as a shell reports it.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  _exit(128 + signal_number);
}

void take_over_signals(Cleanup* cleanup) {
  active_cleanup = cleanup;
  for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) {
    struct sigaction current {};
    if (sigaction(kCleanedSignals[i], nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = &remove_folder_and_die;
    sigemptyset(&action.sa_mask);
    for (int other : kCleanedSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    taken_over[i] = sigaction(kCleanedSignals[i], &action, &previous_actions[i]) == 0;
  }
}

void give_back_signals() {
  for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) {
    if (taken_over[i]) sigaction(kCleanedSignals[i], &previous_actions[i], nullptr);
    taken_over[i] = false;
  }
  active_cleanup = nullptr;
}

// What the folder holds now, files (and links) before the folders that hold
// them, the folder itself last.
Cleanup list_folder(const std::string& root) {
  Cleanup cleanup;
  std::error_code ec;
  std::vector<std::string> folders{root};
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      folders.push_back(it->path().string());
    } else {
      cleanup.files.push_back(it->path().string());
    }
  }
  // Listed parents first; removed children first.
  cleanup.folders.assign(folders.rbegin(), folders.rend());
  return cleanup;
}

class LinuxBuiltinDevice final : public BuiltinDevice {
 public:
  LinuxBuiltinDevice(const Options& options, std::string root)
      : device_(options), root_(std::move(root)) {}
  ~LinuxBuiltinDevice() override {
    give_back_signals();
    device_.stop();
    rmdir(root_.c_str());
  }

  const std::string& root() const override { return root_; }

  bool start(std::string* error) {
    // The device's thread leaves the signals below to the program's own
    // threads: it may sit in a read that a run-time checker would not
    // interrupt to run the handler, and the program would carry on.
    sigset_t cleaned;
    sigset_t before;
    sigemptyset(&cleaned);
    for (int signal_number : kCleanedSignals) sigaddset(&cleaned, signal_number);
    pthread_sigmask(SIG_BLOCK, &cleaned, &before);
    const bool started = device_.start(root_, error);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!started) return false;
    cleanup_ = list_folder(root_);
    take_over_signals(&cleanup_);
    return true;
  }

 private:
  PtyDeviceSet device_;
  Cleanup cleanup_;
  std::string root_;
};

}  // namespace

std::unique_ptr<BuiltinDevice> start_builtin_device(const Options& options, std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quorvel-simulated-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    if (error != nullptr) *error = pattern + ": " + std::strerror(errno);
    return nullptr;
  }
  auto device = std::make_unique<LinuxBuiltinDevice>(options, pattern);
  if (!device->start(error)) return nullptr;  // the destructor removes the folder
  return device;
}

}  // namespace qv::sim
