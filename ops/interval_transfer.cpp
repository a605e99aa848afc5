/*
 * Runs one interval read or write for a form and reports the outcome. The control texts are first
 * copied into the form's fields, since a write frame is built from those, and the command controls
 * stay disabled until the exchange and a pause are over. Only a read whose reply parses changes
 * the fields and shows them in the controls.
 */
#include "ops/interval_transfer.h"

#include "ops/interval_codec.h"
#include "trace/debug_trace.h"
#include "usb/usb_channel.h"

namespace qv::ops {
namespace {

const char* direction_name(TransferDirection d) {
  return d == TransferDirection::Write ? "write" : "read";
}

void enable_command_controls(QuorvelForm& form, bool enable) {
  for (ControlId id : kCommandControls) form.EnableControl(id, enable);
}

// The exchange with the device; the pipe is closed on every way out.
usb::Status transfer(QuorvelForm& form, TransferDirection direction) {
  usb::CUSB& usb = usb::usb_channel();
  if (usb::Status opened = usb.open_usb(); !opened) return opened;

  if (direction == TransferDirection::Write) {
    const WriteRequest frame =
        BuildWriteRequest(form.m_strHours, form.m_strMinutes, form.m_strSeconds);
    usb::Status written = usb.write_usb(frame.data(), static_cast<std::uint32_t>(frame.size()));
    if (!written) debug_trace("1-write_usb USB Error !!!");
    usb.close_usb();
    return written;
  }

  const ReadRequest frame = BuildReadRequest();
  // The device gets the request first; the reply is read only if that write succeeded.
  if (usb::Status asked = usb.write_usb(frame.data(), static_cast<std::uint32_t>(frame.size()));
      !asked) {
    debug_trace("1-write_usb USB Error !!!");
    usb.close_usb();
    return asked;
  }
  // Zeroed so that any bytes the read leaves unfilled end the text for the parser.
  std::uint8_t reply[kIntervalReplySize] = {};
  if (usb::Status answered = usb.read_usb(reply); !answered) {
    debug_trace("2-read_usb USB Error !!!");
    usb.close_usb();
    return answered;
  }
  usb.close_usb();
  // The reply is already in a local buffer, so parsing needs no open pipe.
  if (!ParseIntervalReply(reply, form.m_strHours, form.m_strMinutes, form.m_strSeconds)) {
    // Showing a made-up value would be worse than keeping the form as it was.
    debug_trace("ParseIntervalReply() : no hexadecimal number in the reply !!!");
    return {usb::Failure::Where::kReply, 0};
  }
  form.UpdateData(false);
  return {};
}

}  // namespace

unsigned Quorvel_Thread(QuorvelForm& form, TransferDirection direction, usb::Failure* failure) {
  form.UpdateData(true);
  debug_trace("Enter Quorvel_Thread(%s)", direction_name(direction));
  enable_command_controls(form, false);

  const usb::Status status = transfer(form, direction);
  // Written on success too, so the caller's variable never keeps an older value.
  if (failure != nullptr) *failure = status.failure();
  const unsigned result = status ? 1 : 0;

  // Failed transfers pause as well; enabling the controls before this would let a new command
  // start during the pause.
  form.PauseAfterTransfer(kPauseAfterTransferMs);
  enable_command_controls(form, true);
  debug_trace("Leave Quorvel_Thread(%s)", direction_name(direction));
  return result;
}

}  // namespace qv::ops
