#include "cli/recorded_action.h"

#include <chrono>
#include <memory>

#include "cli/results_writer.h"
#include "ops/data_sender.h"
#include "ops/interval_codec.h"
#include "platform/sha256.h"

namespace qv::cli {
namespace {

// The file a send takes, loaded before it starts: the thread's shared load
// (--device all reads it once), else one of its own that the send then
// takes in place of opening the file again. Hashed only when someone is
// shown the hash: hashing loads the cryptography library, whose start-up
// is a good part of what a short send costs where nobody looks.
class PreparedSend {
 public:
  PreparedSend(const std::string& path, bool hashed) {
    file_ = ops::shared_send_file(path);
    if (file_ == nullptr) {
      own_ = std::make_unique<ops::SendFile>(path);
      binding_ = std::make_unique<ops::ThreadSendBuffer>(*own_);
      file_ = own_.get();
    }
    if (hashed && file_->loaded()) {
      os::Sha256Digest digest{};
      if (os::sha256(file_->bytes(), file_->size(), &digest)) sha256_ = os::to_hex(digest);
    }
  }
  const ops::SendFile& file() const { return *file_; }
  const std::string& sha256() const { return sha256_; }

 private:
  const ops::SendFile* file_ = nullptr;
  std::unique_ptr<ops::SendFile> own_;
  std::unique_ptr<ops::ThreadSendBuffer> binding_;
  std::string sha256_;
};

station::Interval interval_of(const IntervalNumbers& n) { return {n.hours, n.minutes, n.seconds}; }

station::ActionEnd end_of(const DeviceResult& result) {
  station::ActionEnd end;
  end.ok = result.ok();
  end.cause = failure_text(result);
  if (result.interval) end.values = interval_of(*result.interval);
  if (result.read_back) end.read_back = interval_of(*result.read_back);
  end.verified = result.verified;
  if (result.send) end.sent = result.send->done;
  return end;
}

}  // namespace

DeviceResult run_recorded(station::Ledger* ledger, SendHash hash, const std::string& command,
                          const CliForm& form, const std::optional<usb::ListedDevice>& device,
                          const std::function<DeviceResult()>& run) {
  station::ActionStart start;
  start.action = command;
  start.device = device;
  if (command == "write") {
    start.requested =
        station::Interval{ops::form_text_to_int(form.hours), ops::form_text_to_int(form.minutes),
                          ops::form_text_to_int(form.seconds)};
  }
  std::unique_ptr<PreparedSend> send;
  if (command == "send") {
    send = std::make_unique<PreparedSend>(form.path, ledger != nullptr || hash == SendHash::kShown);
    start.file = form.path;
    start.size = send->file().loaded() ? send->file().size() : 0;
    start.sha256 = send->sha256();
    start.repeat = ops::form_text_to_int(form.repeat);
  }
  std::optional<station::StartedAction> started;
  if (ledger != nullptr) {
    std::string error;
    started = ledger->start(start, &error);
    if (!started) {
      DeviceResult refused;
      refused.device = device;
      refused.exit_code = kFileFailed;
      refused.failure = "not started: " + error;
      refused.time = station::utc_time_text(std::chrono::system_clock::now());
      return refused;
    }
  }
  DeviceResult result = run();
  if (send && result.send) result.send->sha256 = send->sha256();
  result.time = station::utc_time_text(std::chrono::system_clock::now());
  if (started) {
    std::string error;
    if (!ledger->end(*started, end_of(result), &error)) {
      result.unrecorded = error;
      if (result.exit_code == kOk) result.exit_code = kDeviceFailed;
    }
  }
  return result;
}

}  // namespace qv::cli
