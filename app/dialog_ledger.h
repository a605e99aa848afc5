// The dialog's Read, Write and Send Data recorded in the station's ledger
// (quorvel --ledger FILE): the same workers, between a start record on the
// disk before the device is touched and an end record after. Without a
// ledger nothing here runs, and with one the dialog's texts and trace lines
// stay what they are.
#pragma once

#include <functional>
#include <memory>

#include "ops/data_sender.h"
#include "ops/form.h"
#include "ops/interval_transfer.h"
#include "station/ledger.h"

namespace qv::app {

// The ledger the program opened, or null.
void set_dialog_ledger(std::unique_ptr<station::Ledger> ledger);
station::Ledger* dialog_ledger();

// Quorvel_Thread between its records.
unsigned recorded_transfer(ops::QuorvelForm& form, ops::TransferDirection direction);
// Send_Thread between its records; `sent_so_far` gives the repetitions the
// progress showed last, for a send that failed on the way.
unsigned recorded_send(ops::QuorvelForm& form, const std::function<int()>& sent_so_far);

}  // namespace qv::app
