/*
 * Runs each of the dialog's device workers between two ledger records. A recorded call gathers the
 * request from the form, writes the start record, runs the worker only if that record was
 * accepted, then turns the outcome into the end record and returns the worker's result. Both calls
 * dereference the one ledger held here without a check, so the caller first tests dialog_ledger()
 * for null, as the dialog's thread procedures do.
 */
#include "app/dialog_ledger.h"

#include <optional>
#include <string>

#include "ops/interval_codec.h"
#include "platform/sha256.h"
#include "trace/debug_trace.h"
#include "usb/discovery.h"

namespace qv::app {
namespace {

std::unique_ptr<station::Ledger>& storage() {
  static std::unique_ptr<station::Ledger> ledger;
  return ledger;
}

std::string cause_of(const usb::Failure& failure) {
  using Where = usb::Failure::Where;
  switch (failure.where) {
    case Where::kNoDevice:
      return "USB not connected.";
    case Where::kNotChosen:
      return "the chosen device is not connected";
    case Where::kReply:
      return "the reply held no interval";
    default: {
      // Trailing line breaks are stripped from the system's text, so "Denied.\r\n" is recorded as
      // "Denied."
      std::string text = last_error_text(failure.code);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      return text.empty() ? "the transfer failed" : text;
    }
  }
}

// Says why, where the dialog says things: its message box.
bool start(ops::QuorvelForm& form, const station::ActionStart& what,
           std::optional<station::StartedAction>* started) {
  std::string error;
  *started = dialog_ledger()->start(what, &error);
  if (!*started) form.ShowMessage(error + ": nothing done.");
  return started->has_value();
}

void end(ops::QuorvelForm& form, const station::StartedAction& started,
         const station::ActionEnd& ended) {
  std::string error;
  if (!dialog_ledger()->end(started, ended, &error)) form.ShowMessage(error);
}

// Reads the form's string members, not its controls: typed text counts only after
// UpdateData(true).
station::Interval form_interval(const ops::QuorvelForm& form) {
  return {ops::form_text_to_int(form.m_strHours), ops::form_text_to_int(form.m_strMinutes),
          ops::form_text_to_int(form.m_strSeconds)};
}

}  // namespace

// Installing a ledger destroys the previous one and no lock guards the pointer, so do it before a
// worker can start.
void set_dialog_ledger(std::unique_ptr<station::Ledger> ledger) { storage() = std::move(ledger); }

station::Ledger* dialog_ledger() { return storage().get(); }

unsigned recorded_transfer(ops::QuorvelForm& form, ops::TransferDirection direction) {
  const bool read = direction == ops::TransferDirection::Read;
  station::ActionStart what;
  what.action = read ? "read" : "write";
  what.device = usb::first_selected_device();
  if (!read) {
    // The values the worker is about to take from the form.
    form.UpdateData(true);
    what.requested = form_interval(form);
  }
  std::optional<station::StartedAction> started;
  if (!start(form, what, &started)) return 0;
  usb::Failure failure;
  const unsigned result = ops::Quorvel_Thread(form, direction, &failure);
  station::ActionEnd ended;
  ended.ok = result != 0;
  if (!ended.ok) ended.cause = cause_of(failure);
  // A read's values exist only once the worker has returned; a write's are already in the start
  // record.
  if (ended.ok && read) ended.values = form_interval(form);
  end(form, *started, ended);
  return result;
}

unsigned recorded_send(ops::QuorvelForm& form, const std::function<int()>& sent_so_far) {
  form.UpdateData(true);
  int repeat = ops::form_text_to_int(form.m_strRepeat);
  if (repeat < ops::kMinRepeat || repeat > ops::kMaxRepeat) repeat = 1;  // as the sender does
  // Loaded here, once: the sender takes this load, so the record's hash is
  // of the very bytes the device gets.
  ops::SendFile file(form.m_strPath);
  const ops::ThreadSendBuffer binding(file);
  station::ActionStart what;
  what.action = "send";
  what.device = usb::first_selected_device();
  what.file = form.m_strPath;
  what.repeat = repeat;
  // A file that did not load still gets a start record, without size or hash, so the failed
  // attempt is on record too.
  if (file.loaded()) {
    what.size = file.size();
    os::Sha256Digest digest{};
    if (os::sha256(file.bytes(), file.size(), &digest)) what.sha256 = os::to_hex(digest);
  }
  std::optional<station::StartedAction> started;
  if (!start(form, what, &started)) return 0;
  ops::SendOutcome outcome;
  const unsigned result = ops::Send_Thread(form, &outcome);
  station::ActionEnd ended;
  using Ended = ops::SendOutcome::Ended;
  ended.ok = outcome.ended == Ended::kSent;
  if (ended.ok) {
    // Success with no bytes counts as no repetitions: a repeat of 5 records 5 when bytes went out,
    // else 0.
    ended.sent = outcome.bytes > 0 ? repeat : 0;
  } else if (outcome.ended == Ended::kDeviceFailed) {
    // The last progress shown stands for the count: after "3 / 10" this records 3.
    ended.sent = sent_so_far();
    ended.cause = "USB not connected.";
  } else {
    ended.cause = form.m_strPath + " can not be opened.";
  }
  end(form, *started, ended);
  return result;
}

}  // namespace qv::app
