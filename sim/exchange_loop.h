// The simulated device's exchange with its host, one loop for every
// transport: take the host's bytes (no faster than --rate), record them,
// feed the device model, send its replies (in pieces, late or never), pause
// as a slow device would, and vanish after --vanish-after bytes. The
// transport under it only moves bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/device_model.h"
#include "sim/options.h"
#include "sim/rate_limit.h"
#include "sim/record_file.h"

namespace qv::sim {

// The link between a simulated device and its host: a pseudo-terminal, a
// printer gadget's node, a named pipe. Every wait in it ends early once
// wake() was called, so that the device can stop.
class Transport {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Link {
    kUp,       // a host is there
    kStopped,  // woken
    kGone,     // no host can come any more
  };
  enum class Read {
    kBytes,     // bytes came
    kNothing,   // none yet (the time came, or a spurious wake-up)
    kStopped,   // woken
    kLinkLost,  // the host hung up or went away
    // The host took the device up afresh (a USB re-enumeration): what it
    // sent before is still there for read_waiting(), then the link starts
    // over with connect().
    kRenewed,
  };
  enum class Write { kDone, kStopped, kLinkLost };

  virtual ~Transport() = default;

  // Waits for a host: a client to connect, a gadget to be configured.
  virtual Link connect() = 0;
  // Reads at most `size` bytes the host sent into `data`, setting *got;
  // waits for them until `until` (none: no end).
  virtual Read read(std::uint8_t* data, std::size_t size, std::optional<Clock::time_point> until,
                    std::size_t* got) = 0;
  // Reads what the host has sent already, without waiting; 0 when there is
  // nothing (more).
  virtual std::size_t read_waiting(std::uint8_t* data, std::size_t size) = 0;
  // Writes all of `data` as one piece, waiting for room as long as it takes.
  virtual Write write(std::string_view data) = 0;
  // Waits until `until`; false when woken first.
  virtual bool wait_until(Clock::time_point until) = 0;
  // Ends the link with this host after it was lost; connect() waits for the
  // next one.
  virtual void hang_up() = 0;
  // True while replies already sent may still be unread by the host; true
  // too when the transport cannot tell.
  virtual bool replies_may_be_unread() = 0;
  // Vanishing, as an unplug: first what describes the device goes (its
  // system entries), then the link itself.
  virtual void withdraw() = 0;
  virtual void unplug() = 0;
  // Ends every wait, now and from then on. From any thread.
  virtual void wake() = 0;
};

// Runs the exchange on a thread of its own. A device derives from it and
// from its transport, starts the loop once its link is ready and stops it
// before taking the link down.
class ExchangeLoop {
 public:
  ExchangeLoop(const ExchangeLoop&) = delete;
  ExchangeLoop& operator=(const ExchangeLoop&) = delete;

  bool running() const { return thread_.joinable(); }
  // True once the device has disappeared after --vanish-after bytes. Replies
  // due to requests received before then are sent first, and the device
  // gives the host up to a second to take them.
  bool vanished() const { return vanished_.load(); }

  Interval interval() const { return model_.interval(); }
  void set_interval(const Interval& interval) { model_.set_interval(interval); }
  std::uint64_t bytes_received() const { return model_.bytes_received(); }
  std::uint64_t data_bytes() const { return model_.data_bytes(); }
  std::uint64_t read_requests() const { return model_.read_requests(); }
  std::uint64_t write_requests() const { return model_.write_requests(); }

 protected:
  // `read_buffer`: the most one read takes, as suits the transport.
  ExchangeLoop(Options options, Transport& transport, std::size_t read_buffer);
  ~ExchangeLoop();

  const Options& options() const { return options_; }

  // True, with `error` saying why, when a start() must not begin: the loop
  // runs already, or `where` to serve is empty (said as `missing`).
  bool refuse_start(const std::string& where, const char* missing, std::string* error) const;
  // Opens --record's file, if any; the system's error code on failure.
  std::uint32_t open_record(std::string* error);
  void close_record() { record_.close(); }
  // Starts and stops the loop's thread. Stopping wakes the transport, waits
  // for the thread and leaves the transport to its owner.
  bool start_loop(std::string* error);
  void stop_loop();

 private:
  // How an exchange step ended.
  enum class Step { kGoOn, kStopped, kLinkLost, kVanished };

  void serve();
  Step exchange();
  // Told to stop: what the host sent before is the device's, and the host
  // counted it as sent; it belongs in the record.
  void take_what_was_sent();
  Step take(std::size_t size);
  Step send_due_replies(std::size_t* sent);
  Step send_reply(std::string_view reply);
  bool pause(unsigned milliseconds);
  bool await_replies_taken();
  void vanish();

  const Options options_;
  Transport& transport_;
  DeviceModel model_;
  RateLimit rate_;
  RecordFile record_;

  std::thread thread_;
  std::atomic<bool> vanished_{false};
  std::vector<std::uint8_t> buffer_;
  std::vector<std::string> replies_;
  struct PendingReply {
    Transport::Clock::time_point due;
    std::string bytes;
  };
  std::deque<PendingReply> pending_;
};

}  // namespace qv::sim
