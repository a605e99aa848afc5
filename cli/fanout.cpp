#include "cli/fanout.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/closed_output.h"
#include "cli/commands.h"
#include "cli/device_result.h"
#include "cli/device_run.h"
#include "cli/device_runs.h"
#include "cli/failure_cause.h"
#include "cli/journal_entry.h"
#include "cli/plug_tracker.h"
#include "cli/progress_board.h"
#include "cli/results_writer.h"
#include "cli/stop_listener.h"
#include "cli/trace_output.h"
#include "ops/data_sender.h"
#include "platform/console.h"
#include "platform/device_watch.h"
#include "platform/file_reading.h"
#include "platform/journal.h"
#include "usb/discovery.h"

namespace qv::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How soon watch looks again for an interface the system said arrived.
constexpr auto kLookAgainEvery = std::chrono::milliseconds(100);

// What every device's run shares, and where their lines go.
struct Fanout {
  DeviceRunSetup run;
  ResultsWriter writer;
  os::JournalStreams journal = os::journal_streams();  // under systemd: the streams it took
};

// A send's SHA-256 is worked out only where a line shows it.
SendHash send_hash_of(const Fanout& f) {
  return f.run.in.json || f.journal.output || f.journal.error ? SendHash::kShown
                                                              : SendHash::kNotShown;
}

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  check_output(stdout);
}

// One device's line as the output takes it. Under systemd it also goes to
// the journal as an entry with fields; when standard output is the
// journal's stream, that entry stands for the line, which would otherwise
// be logged twice, and the line to print is empty. The plain line is
// printed whenever the journal did not take the entry.
std::string output_line(const Fanout& f, const DeviceResult& result) {
  std::string line = f.writer.device_line(result);
  if (f.journal.output || f.journal.error) {
    const JournalEntry entry = journal_entry(result, f.run.in.command(), line);
    if (os::send_journal_entry(entry.message, entry.priority, entry.fields) && f.journal.output) {
      return {};
    }
  }
  return line;
}

void put_device_line(const Fanout& f, const DeviceResult& result) {
  const std::string line = output_line(f, result);
  if (!line.empty()) print_line(line);
}

// Where the devices' lines go: a board drawn from a thread of its own, so
// that a slow reader holds up no device. Live only where someone watches
// it: a terminal, lines for people and no trace lines on the same screen
// (with --trace each device's trace lines come just before its line).
std::unique_ptr<ProgressBoard> board_for(const Invocation& in) {
  const bool live =
      in.command() == "send" && !in.json && !in.trace && os::stdout_takes_cursor_moves();
  return std::make_unique<ProgressBoard>(
      [](const std::string& text) {
        if (!os::write_stdout(text.data(), text.size())) check_output_error(errno);
      },
      [] {
        return TerminalSize{os::terminal_columns(), os::terminal_rows()};
      },
      live, [](const std::string& trace) { write_captured_trace(trace); });
}

// Standard error's last lines may go out: the board's lines are out, or a
// stopped terminal that holds them is not where standard error goes.
bool may_say(bool shown) { return shown || !os::stderr_is_terminal() || !os::stdout_is_terminal(); }

// The board's last lines shown, or (false) a terminal still stopped after a
// stop: then nothing more goes to it, not even standard error's summary when
// that is the same terminal, so that the program can end.
bool board_finished(ProgressBoard* board) { return board == nullptr || board->finish(); }

int repeat_of(const CliForm& form) {
  const int repeat = std::atoi(form.repeat.c_str());
  return repeat >= ops::kMinRepeat && repeat <= ops::kMaxRepeat ? repeat : 1;
}

// The file every device of the run takes, read into *file; or, when there
// is nothing to send, the exit status, its cause said. A stop during the
// load (a pipe still open) cancels it and gives stopped()'s status.
std::optional<int> load_shared_file(const CliForm& form, const StopListener& listener,
                                    const std::function<int()>& stopped,
                                    std::optional<ops::SendFile>* file) {
  file->emplace(form.path);
  if (listener.requested()) return stopped();
  if (!(*file)->loaded()) {
    std::fprintf(stderr, "%s can not be opened. (%s)\n", form.path.c_str(),
                 file_failure_cause((*file)->error()).c_str());
    return kFileFailed;
  }
  if ((*file)->size() == 0) {
    std::fprintf(stderr, "%s\n", empty_file_line(form.path).c_str());
    return kFileFailed;
  }
  return std::nullopt;
}

// --device all: the command on every device at once; lines in list order.
int run_on_every_device(const Invocation& in, const CliForm& form, os::StopSignals& signals,
                        station::Ledger* ledger) {
  // Made before the stop listener, which tells it of a stop.
  const std::unique_ptr<ProgressBoard> board = board_for(in);
  DeviceRuns runs;
  const StopListener listener(signals, [&runs, &board] {
    runs.stop();
    ops::cancel_file_loads();  // `send -` from a pipe still open
    if (board) board->stop();
  });
  if (in.wait_seconds) wait_for_device(*in.wait_seconds, [&runs] { return runs.stopped(); });
  if (runs.stopped()) return signals.exit_status();  // stopped while it waited

  const std::vector<usb::ListedDevice> devices = usb::list_devices();
  if (devices.empty()) {
    DeviceResult nothing;
    nothing.exit_code = kDeviceFailed;
    nothing.failure =
        device_failure_line(usb::discovery_failure({}), usb::device_selector(), false);
    ResultsWriter(in.json).write_single(nothing);
    return listener.requested() ? signals.exit_status() : kDeviceFailed;
  }
  Fanout f{{in, form}, ResultsWriter(in.json)};
  f.run.repeat = repeat_of(form);
  f.run.ledger = ledger;
  f.run.send_hash = send_hash_of(f);
  // A send reads its file once, here, and holds it open while every device
  // takes the same bytes.
  std::optional<ops::SendFile> file;
  if (in.command() == "send") {
    if (const std::optional<int> ended = load_shared_file(
            form, listener, [&signals] { return signals.exit_status(); }, &file)) {
      return *ended;
    }
    f.run.shared_file = &*file;
  }
  f.run.board = board.get();
  std::vector<int> rows(devices.size(), -1);
  if (board) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      rows[i] = board->add(device_name(devices[i]) + "  0 / " + std::to_string(f.run.repeat));
    }
  }
  std::vector<DeviceResult> results(devices.size());
  std::vector<std::string> traces(devices.size());
  // Their records go to the disk together: the starts, then the ends (a
  // device's line waits for the rows above it in any case).
  if (ledger != nullptr) ledger->expect_starts(devices.size(), true);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    runs.start([&, i](DeviceRuns::Control& control) {
      results[i] = run_one(f.run, devices[i], control, &traces[i], rows[i]);
      if (board) {
        board->settle(rows[i], output_line(f, results[i]), true,
                      in.trace ? traces[i] : std::string());
      }
    });
  }
  runs.wait_all();
  const bool shown = board_finished(board.get());

  std::size_t failed = 0;
  std::size_t cut_off = 0;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (results[i].cut_off) {
      ++cut_off;
    } else if (!results[i].ok()) {
      ++failed;
    }
    if (board) continue;  // its line is on the board already
    if (in.trace) print_captured_trace(traces[i]);
    put_device_line(f, results[i]);
  }
  std::fflush(stdout);
  const bool say = may_say(shown);
  if (failed > 0 && say) {
    std::fprintf(stderr, "%zu of %zu devices failed.\n", failed, devices.size());
  }
  // A stop that came once every device had finished cut nothing off.
  if (listener.requested() && cut_off > 0) {
    if (say) {
      std::fprintf(stderr, "Stopped: %zu of %zu devices cut off.\n", cut_off, devices.size());
    }
    return signals.exit_status();
  }
  return failed == 0 ? kOk : kDeviceFailed;
}

// watch: the command on each device as it is plugged in (those there at the
// start are left alone), a line each as it ends, until told to stop.
int run_watch(const Invocation& in, const CliForm& form, os::StopSignals& signals,
              bool system_events, station::Ledger* ledger) {
  const std::string selector = chosen_selector(in).value_or("");
  const std::unique_ptr<os::DeviceWatch> watch = os::make_device_watch(system_events);
  std::mutex output;
  std::size_t cut_off = 0;
  Fanout f{{in, form}, ResultsWriter(in.json)};
  f.run.retry_not_ready = true;
  f.run.repeat = repeat_of(form);
  f.run.ledger = ledger;
  f.run.send_hash = send_hash_of(f);
  const std::unique_ptr<ProgressBoard> board = board_for(in);
  f.run.board = board.get();
  {
    DeviceRuns runs;
    const StopListener listener(signals, [&runs, &watch, &board] {
      runs.stop();
      ops::cancel_file_loads();  // `watch send -` from a pipe still open
      watch->stop();
      if (board) board->stop();
    });
    // Standard input can be read only once: it is loaded before the first
    // look, and every plug takes those bytes. A file with a name is read
    // afresh at each plug.
    std::optional<ops::SendFile> file;
    if (in.command() == "send" && form.path == os::standard_input_name()) {
      // A stop while it loads cuts no device off.
      if (const std::optional<int> ended = load_shared_file(
              form, listener, [] { return kOk; }, &file)) {
        return *ended;
      }
      f.run.shared_file = &*file;
    }
    PlugTracker plugs;
    plugs.start(usb::list_devices(), Clock::now());
    while (!watch->stopped()) {
      // An arrival the list lacked is looked for again soon, not at the
      // next notice, which may be long in coming.
      if (plugs.awaiting()) {
        std::this_thread::sleep_for(kLookAgainEvery);
      } else {
        watch->wait();
      }
      if (watch->stopped()) break;
      const std::vector<usb::ListedDevice> fresh =
          plugs.look(usb::list_devices(), watch->take_arrivals(), Clock::now());
      for (const usb::ListedDevice& d : fresh) {
        if (!usb::names_device(selector, d)) continue;
        int row = -1;
        if (board) row = board->add(device_name(d) + "  0 / " + std::to_string(f.run.repeat));
        runs.start([&f, &output, &cut_off, d, row](DeviceRuns::Control& control) {
          std::string trace;
          const DeviceResult result = run_one(f.run, d, control, &trace, row);
          const std::lock_guard<std::mutex> lock(output);
          if (result.cut_off) ++cut_off;
          if (f.run.board != nullptr) {
            f.run.board->settle(row, output_line(f, result), false,
                                f.run.in.trace ? trace : std::string());
            return;
          }
          if (f.run.in.trace) print_captured_trace(trace);
          put_device_line(f, result);
          std::fflush(stdout);
        });
      }
    }
    runs.stop();
    runs.wait_all();
  }
  const bool shown = board_finished(board.get());
  if (cut_off == 0) return kOk;
  if (may_say(shown)) {
    std::fprintf(stderr, "Stopped: %zu device%s cut off.\n", cut_off, cut_off == 1 ? "" : "s");
  }
  return kDeviceFailed;
}

}  // namespace

int run_fanned_out(const Invocation& in, const CliForm& form, os::StopSignals& signals,
                   bool system_events, station::Ledger* ledger) {
  int code = in.watch() ? run_watch(in, form, signals, system_events, ledger)
                        : run_on_every_device(in, form, signals, ledger);
  std::fflush(stdout);
  signals.done();
  return code;
}

}  // namespace qv::cli
