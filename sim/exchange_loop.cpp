#include "sim/exchange_loop.h"

#include <system_error>
#include <utility>

namespace qv::sim {
namespace {

using Clock = Transport::Clock;

// How long a device about to vanish lets the host collect replies it has
// just sent; a host that reads later finds them gone, as after a real
// unplug. The transport is asked this often whether they were taken.
constexpr unsigned kReplyGraceMs = 1000;
constexpr unsigned kReplyTakenPollMs = 5;
// Replies are few and short; this many never need to grow the list.
constexpr std::size_t kUsualReplies = 16;

}  // namespace

ExchangeLoop::ExchangeLoop(Options options, Transport& transport, std::size_t read_buffer)
    : options_(std::move(options)),
      transport_(transport),
      model_(DeviceModel::Settings{options_.interval, options_.reply, options_.silent}),
      rate_(options_.rate),
      buffer_(read_buffer) {
  replies_.reserve(kUsualReplies);
}

// The owner stops the loop first: the transport is part of it and is gone
// by now.
ExchangeLoop::~ExchangeLoop() = default;

bool ExchangeLoop::refuse_start(const std::string& where, const char* missing,
                                std::string* error) const {
  if (running()) {
    *error = "the device is already running";
  } else if (where.empty()) {
    *error = missing;
  } else {
    return false;
  }
  return true;
}

std::uint32_t ExchangeLoop::open_record(std::string* error) {
  if (options_.record.empty()) return 0;
  return record_.open(options_.record, error);
}

bool ExchangeLoop::start_loop(std::string* error) {
  vanished_ = false;
  pending_.clear();
  try {
    thread_ = std::thread(&ExchangeLoop::serve, this);
  } catch (const std::system_error& e) {
    *error = std::string("cannot start the serving thread: ") + e.what();
    return false;
  }
  return true;
}

void ExchangeLoop::stop_loop() {
  if (!thread_.joinable()) return;
  transport_.wake();
  thread_.join();
}

void ExchangeLoop::serve() {
  while (transport_.connect() == Transport::Link::kUp) {
    // A slow device is slow from the first byte on.
    if (options_.read_pause_ms && !pause(*options_.read_pause_ms)) return;
    if (exchange() != Step::kLinkLost) return;
    transport_.hang_up();
    // Replies owed to an exchange the host has given up with the link.
    pending_.clear();
  }
}

ExchangeLoop::Step ExchangeLoop::exchange() {
  while (true) {
    const Step sent = send_due_replies(nullptr);
    if (sent != Step::kGoOn) return sent;
    std::optional<Clock::time_point> next_due;
    if (!pending_.empty()) next_due = pending_.front().due;
    std::size_t got = 0;
    switch (transport_.read(buffer_.data(), rate_.read_size(buffer_.size()), next_due, &got)) {
      case Transport::Read::kBytes:
        break;
      case Transport::Read::kNothing:
        continue;
      case Transport::Read::kStopped:
        take_what_was_sent();
        return Step::kStopped;
      case Transport::Read::kLinkLost:
        return Step::kLinkLost;
      case Transport::Read::kRenewed:
        // What the host sent before is in the link's buffers: take it first.
        take_what_was_sent();
        return Step::kLinkLost;
    }
    // At --rate the bytes stay in the device's hand until their time is up;
    // meanwhile the link's buffers fill and the host's writes wait, as on a
    // slower link.
    if (!transport_.wait_until(rate_.taken(got, Clock::now()))) {
      // Told to stop: the host counts these bytes as sent.
      if (take(got) == Step::kGoOn) take_what_was_sent();
      return Step::kStopped;
    }
    const Step taken = take(got);
    if (taken != Step::kGoOn) return taken;
    if (options_.read_pause_ms && !pause(*options_.read_pause_ms)) return Step::kStopped;
  }
}

void ExchangeLoop::take_what_was_sent() {
  while (true) {
    const std::size_t got = transport_.read_waiting(buffer_.data(), buffer_.size());
    if (got == 0 || take(got) != Step::kGoOn) return;
  }
}

ExchangeLoop::Step ExchangeLoop::take(std::size_t size) {
  bool vanishing = false;
  if (options_.vanish_after) {
    const std::uint64_t left = *options_.vanish_after - model_.bytes_received();
    if (size >= left) {
      // Bytes after the limit were never received by the device.
      size = static_cast<std::size_t>(left);
      vanishing = true;
    }
  }
  record_.append(buffer_.data(), size);
  replies_.clear();
  model_.feed(buffer_.data(), size, replies_);
  // A device whose reads end at once has no replies to give. The others
  // make theirs now, from the state the request met, and send them when due.
  if (!options_.zero_length) {
    const auto due = Clock::now() + std::chrono::milliseconds(options_.reply_delay_ms);
    for (std::string& reply : replies_) pending_.push_back({due, std::move(reply)});
  }
  std::size_t sent = 0;
  const Step step = send_due_replies(&sent);
  if (!vanishing) return step;
  if (step == Step::kStopped) return step;
  // Replies not due yet die with the device.
  pending_.clear();
  if (step == Step::kGoOn && sent != 0 && !await_replies_taken()) return Step::kStopped;
  vanish();
  return Step::kVanished;
}

ExchangeLoop::Step ExchangeLoop::send_due_replies(std::size_t* sent) {
  while (!pending_.empty() && pending_.front().due <= Clock::now()) {
    const std::string reply = std::move(pending_.front().bytes);
    pending_.pop_front();
    const Step step = send_reply(reply);
    if (step != Step::kGoOn) return step;
    if (sent != nullptr) ++*sent;
  }
  return Step::kGoOn;
}

ExchangeLoop::Step ExchangeLoop::send_reply(std::string_view reply) {
  const std::vector<std::string_view> pieces = reply_pieces(reply, options_);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && !pause(options_.chunk_pause_ms)) return Step::kStopped;
    switch (transport_.write(pieces[i])) {
      case Transport::Write::kDone:
        break;
      case Transport::Write::kStopped:
        return Step::kStopped;
      case Transport::Write::kLinkLost:
        return Step::kLinkLost;
    }
  }
  return Step::kGoOn;
}

bool ExchangeLoop::pause(unsigned milliseconds) {
  return transport_.wait_until(Clock::now() + std::chrono::milliseconds(milliseconds));
}

bool ExchangeLoop::await_replies_taken() {
  for (unsigned waited = 0; waited < kReplyGraceMs; waited += kReplyTakenPollMs) {
    if (!transport_.replies_may_be_unread()) return true;
    if (!pause(kReplyTakenPollMs)) return false;
  }
  return true;
}

void ExchangeLoop::vanish() {
  // What describes the device goes first, so a host that reacts to the
  // unplug by looking again finds nothing; flagged before the link goes, so
  // whoever sees it go sees the flag.
  transport_.withdraw();
  vanished_ = true;
  transport_.unplug();
}

}  // namespace qv::sim
