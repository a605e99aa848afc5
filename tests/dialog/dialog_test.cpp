// The real "Quorvel (USB)" dialog on Qt's offscreen platform, driven the way a
// user drives it, against the simulated device inside the test process.
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dialog_ledger.h"
#include "app/main_dialog_template.h"
#include "app/quorvel_app.h"
#include "app/quorvel_dlg.h"
#include "framework/dialog_template.h"
#include "framework/file_dialog.h"
#include "framework/qt/qt_access.h"
#include "framework/threads.h"
#include "platform/os.h"
#include "platform/sha256.h"
#include "sim/builtin_device.h"
#include "sim/device_backend.h"
#include "trace/debug_trace.h"
#include "usb/usb_channel.h"

using qv::app::CQuorvelDlg;
using qv::fw::qt::control_widget;
using qv::fw::qt::dialog_widget;

namespace {

// Sees every modal window that opens while the test waits, until stopped;
// the handler inspects it and closes it.
class ModalWatcher {
 public:
  explicit ModalWatcher(std::function<void(QWidget*)> handler) : handler_(std::move(handler)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || modal == last_ || !modal->isVisible()) return;
      last_ = modal;
      ++seen_;
      handler_(modal);
    });
    timer_.start();
  }
  int seen() const { return seen_; }

 private:
  std::function<void(QWidget*)> handler_;
  QTimer timer_;
  QPointer<QWidget> last_;
  int seen_ = 0;
};

// The trace lines written while it lives, for a test that waits for a step of
// the device link or checks how a transfer ended. They still reach the test's
// output too.
class TraceRecorder {
 public:
  TraceRecorder() {
    {
      std::lock_guard<std::mutex> hold(lock());
      lines().clear();
    }
    qv::set_trace_sink(&record);
  }
  ~TraceRecorder() { qv::set_trace_sink(nullptr); }
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;

  int count() const {
    std::lock_guard<std::mutex> hold(lock());
    return static_cast<int>(lines().size());
  }
  // The lines from the `first` one on.
  QStringList since(int first) const {
    std::lock_guard<std::mutex> hold(lock());
    return lines().mid(first);
  }
  bool contains(const char* text) const { return !since(0).filter(QLatin1String(text)).isEmpty(); }

 private:
  // Static: a worker may still trace after the test that made the recorder.
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static QStringList& lines() {
    static QStringList l;
    return l;
  }
  static void record(const char* line) {
    {
      std::lock_guard<std::mutex> hold(lock());
      lines() << QString::fromLocal8Bit(line);
    }
    const std::size_t length = std::strlen(line);
    std::fprintf(stderr, length > 0 && line[length - 1] == '\n' ? "%s" : "%s\n", line);
  }
};

// Waits for `state` without running events, so that calls handed over to this
// thread stay in the dialog's queue meanwhile. False after `timeout_ms`.
template <typename State>
bool wait_running_no_events(State state, int timeout_ms = 60000) {
  const QDeadlineTimer deadline(timeout_ms);
  while (!state()) {
    if (deadline.hasExpired()) return false;
    QThread::yieldCurrentThread();
  }
  return true;
}

struct SeenBox {
  QString text;
  QString caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool owned_by_dialog = false;
  bool only_ok = false;
};

}  // namespace

class DialogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void convertsDialogUnitsAsTheDialogManagerDoes_data();
  void convertsDialogUnitsAsTheDialogManagerDoes();
  void splitsFileFilters();
  void laysOutTheTemplateWithoutClipping();
  void startsWithInitialValues();
  void enterAndEscapeNeverCloseTheDialog();
  void spaceOnReadShowsTheDeviceIntervalWithControlsGreyedMeanwhile();
  void keysDuringATransferEditNothing_data();
  void keysDuringATransferEditNothing();
  void tabDuringATransferMovesOnAndTheFocusStaysThere();
  void writeThenReadGivesBackTheWrittenTime();
  void sendDataWritesTheFileRepeatedly();
  void aLedgerRecordsEachCommandAndTheTraceStaysTheSame();
  void unreadableFileShowsItsMessageBox();
  void sendWithoutDeviceShowsUsbNotConnected();
  void browseCancelKeepsThePathAndOkTakesTheFile();
  void closingDuringATransferStopsItQuickly();
  void closingDuringASendStopsItBetweenOrInsideWrites();
  void closingEndsThePauseEarly();
  void queriesFromAWorkerRunOnTheUserInterfaceThread_data();
  void queriesFromAWorkerRunOnTheUserInterfaceThread();
  void callsQueuedBehindANestedLoopRunInsideIt();

  // Ends the slots for moc, which would run the helpers below as tests.
 private:  // NOLINT(readability-redundant-access-specifiers)
  QWidget* control(int id) const { return control_widget(*dlg_, id); }
  QLineEdit* edit(int id) const { return qobject_cast<QLineEdit*>(control(id)); }
  QString text_of(int id) const;
  bool commands_enabled(bool enabled) const;
  void start_device(const qv::sim::Options& options);
  void open_dialog();
  // Waits for a worker started by a click to finish and the controls to come back.
  bool wait_until_idle(int timeout_ms = 15000);
  SeenBox send_and_catch_message_box();

  QTemporaryDir scratch_;
  QByteArray empty_root_;
  std::unique_ptr<qv::sim::BuiltinDevice> device_;
  std::unique_ptr<CQuorvelDlg> dlg_;
};

QString DialogTest::text_of(int id) const {
  QWidget* w = control(id);
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
  return QString();
}

bool DialogTest::commands_enabled(bool enabled) const {
  for (int id : qv::ops::kCommandControls) {
    if (control(id)->isEnabled() != enabled) return false;
  }
  return true;
}

void DialogTest::start_device(const qv::sim::Options& options) {
  std::string error;
  device_ = qv::sim::start_builtin_device(options, &error);
  QVERIFY2(device_ != nullptr, error.c_str());
  qv::os::install_backend(qv::sim::make_device_backend(device_->root()));
}

void DialogTest::open_dialog() {
  dlg_ = std::make_unique<CQuorvelDlg>();
  qv::app::theApp.m_pMainWnd = dlg_.get();
  QVERIFY(dlg_->Create());
  dlg_->ShowWindow();
  QVERIFY(QTest::qWaitForWindowExposed(dialog_widget(*dlg_)));
  QVERIFY(QTest::qWaitForWindowActive(dialog_widget(*dlg_)));
}

bool DialogTest::wait_until_idle(int timeout_ms) {
  return QTest::qWaitFor(
      [this] { return qv::fw::AfxRunningThreadCount() == 0 && commands_enabled(true); },
      timeout_ms);
}

void DialogTest::initTestCase() {
  QVERIFY(scratch_.isValid());
  // Nothing of this machine's own devices: an empty device tree unless a
  // test attaches the simulated device.
  empty_root_ = scratch_.filePath(QStringLiteral("no-devices")).toLocal8Bit();
  QVERIFY(QDir().mkpath(QString::fromLocal8Bit(empty_root_)));
  qv::os::install_backend(qv::sim::make_device_backend(empty_root_.toStdString()));
}

void DialogTest::init() { qv::usb::usb_channel().resume(); }

void DialogTest::cleanup() {
  if (dlg_) {
    dlg_->Close();
    QTRY_VERIFY_WITH_TIMEOUT(dlg_->IsClosed(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(qv::fw::AfxRunningThreadCount(), 0, 15000);
    qv::app::theApp.m_pMainWnd = nullptr;
    dlg_.reset();
  }
  qv::os::install_backend(qv::sim::make_device_backend(empty_root_.toStdString()));
  device_.reset();
  qv::usb::usb_channel().resume();
}

void DialogTest::convertsDialogUnitsAsTheDialogManagerDoes_data() {
  QTest::addColumn<int>("alphabet");
  QTest::addColumn<int>("height");
  QTest::addColumn<int>("baseX");
  QTest::addColumn<int>("baseY");
  QTest::addColumn<int>("width");  // of 249 x 126 dialog units
  QTest::addColumn<int>("height126");
  // (alphabet / 26 + 1) / 2: 338 px of letters give 13 -> 7; 312 gives 12 -> 6.
  QTest::newRow("Liberation Sans 9 pt at 96 dpi") << 338 << 14 << 7 << 14 << 436 << 221;
  QTest::newRow("odd average rounds up") << 339 << 14 << 7 << 14 << 436 << 221;
  QTest::newRow("even average") << 312 << 13 << 6 << 13 << 374 << 205;
  QTest::newRow("large font") << 520 << 20 << 10 << 20 << 623 << 315;
}

void DialogTest::convertsDialogUnitsAsTheDialogManagerDoes() {
  QFETCH(int, alphabet);
  QFETCH(int, height);
  QFETCH(int, baseX);
  QFETCH(int, baseY);
  QFETCH(int, width);
  QFETCH(int, height126);
  const qv::fw::BaseUnits base = qv::fw::base_units_from_font(alphabet, height);
  QCOMPARE(base.x, baseX);
  QCOMPARE(base.y, baseY);
  const qv::fw::PixelRect r = qv::fw::to_pixels({0, 0, 249, 126}, base);
  QCOMPARE(r.width, width);
  QCOMPARE(r.height, height126);
  // Halves round away from zero, negatives too.
  QCOMPARE(qv::fw::mul_div(1, 7, 2), 4);
  QCOMPARE(qv::fw::mul_div(-1, 7, 2), -4);
  QCOMPARE(qv::fw::mul_div(5, 7, 4), 9);  // 8.75
  QCOMPARE(qv::fw::mul_div(3, 7, 4), 5);  // 5.25
  QCOMPARE(qv::fw::mul_div(3, 7, 0), -1);
}

void DialogTest::splitsFileFilters() {
  const auto one = qv::fw::parse_filter("All Files (*.*)|*.*||");
  QCOMPARE(one.size(), std::size_t{1});
  QCOMPARE(QString::fromStdString(one[0].label), QStringLiteral("All Files (*.*)"));
  QCOMPARE(QString::fromStdString(one[0].patterns), QStringLiteral("*.*"));
  const auto two = qv::fw::parse_filter("Text (*.txt)|*.txt;*.log|Any|*||");
  QCOMPARE(two.size(), std::size_t{2});
  QCOMPARE(QString::fromStdString(two[1].patterns), QStringLiteral("*"));
  // A list cut short keeps its complete pairs only.
  QCOMPARE(qv::fw::parse_filter("A|*.a|B").size(), std::size_t{1});
  QCOMPARE(qv::fw::parse_filter("").size(), std::size_t{0});
}

void DialogTest::laysOutTheTemplateWithoutClipping() {
  open_dialog();
  QWidget* w = dialog_widget(*dlg_);
  const qv::fw::BaseUnits base = qv::fw::qt::dialog_base_units(*dlg_);
  QCOMPARE(base.x, 7);
  QCOMPARE(base.y, 14);
  QCOMPARE(w->size(), QSize(436, 221));
  QCOMPARE(w->minimumSize(), w->maximumSize());  // no sizing border
  QCOMPARE(w->windowTitle(), QStringLiteral("Quorvel (USB)"));
  QCOMPARE(w->windowType(), Qt::Window);  // a taskbar entry of its own
  QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
  QVERIFY(w->windowFlags() & Qt::WindowSystemMenuHint);
  QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
  QVERIFY(!w->windowIcon().isNull());
  QCOMPARE(w->font().family(), QStringLiteral("Liberation Sans"));
  QVERIFY2(QFontInfo(w->font()).family() == QStringLiteral("Liberation Sans"),
           "fonts-liberation2 must be installed");

  // Every control where the template puts it, and every text fits its box.
  const qv::fw::DialogTemplate& t = qv::app::main_dialog_template();
  const QList<QWidget*> children = w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  int placed = 0;
  for (std::size_t i = 0; i < t.control_count; ++i) {
    const qv::fw::ControlTemplate& c = t.controls[i];
    const qv::fw::PixelRect r = qv::fw::to_pixels(c.rect, base);
    const QRect expected(r.x, r.y, r.width, r.height);
    QWidget* found = nullptr;
    for (QWidget* child : children) {
      if (child->geometry() == expected) found = child;
    }
    QVERIFY2(found != nullptr, qPrintable(QStringLiteral("nothing at the place of control %1 (%2)")
                                              .arg(i)
                                              .arg(QString::fromUtf8(c.text ? c.text : ""))));
    ++placed;
    if (c.text == nullptr) continue;
    const QFontMetrics fm(found->font());
    const int needed = fm.horizontalAdvance(QString::fromUtf8(c.text));
    QVERIFY2(needed <= r.width,
             qPrintable(
                 QStringLiteral("\"%1\" needs %2 px in %3").arg(c.text).arg(needed).arg(r.width)));
  }
  QCOMPARE(placed, 17);

  // Tab order is creation order over the controls that take the focus.
  QList<int> order;
  QWidget* start = control(qv::ops::IDC_HOURS);
  QWidget* next = start;
  do {
    if ((next->focusPolicy() & Qt::TabFocus) && next->parentWidget() == w) {
      order << next->objectName().toInt();
    }
    next = next->nextInFocusChain();
  } while (next != start);
  QCOMPARE(order, (QList<int>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008}));
}

void DialogTest::startsWithInitialValues() {
  open_dialog();
  QCOMPARE(text_of(qv::ops::IDC_HOURS), QStringLiteral("0"));
  QCOMPARE(text_of(qv::ops::IDC_MINUTES), QStringLiteral("0"));
  QCOMPARE(text_of(qv::ops::IDC_SECONDS), QStringLiteral("0"));
  QCOMPARE(text_of(qv::ops::IDC_PATH), QString());
  QCOMPARE(text_of(qv::ops::IDC_REPEAT), QStringLiteral("1"));
  QCOMPARE(text_of(qv::ops::IDC_STATUS), QString());  // "(999 / 1000)" only sizes it
  QVERIFY(!control(qv::ops::IDC_SECONDS)->isEnabled());
  for (int id : {1000, 1001, 1003, 1004, 1005, 1006, 1007, 1008}) QVERIFY(control(id)->isEnabled());
  QCOMPARE(QApplication::focusWidget(), control(qv::ops::IDC_HOURS));
  for (int id : qv::ops::kCommandControls) {
    auto* button = qobject_cast<QPushButton*>(control(id));
    QVERIFY(!button->isDefault() && !button->autoDefault());
  }
}

void DialogTest::enterAndEscapeNeverCloseTheDialog() {
  open_dialog();
  QWidget* w = dialog_widget(*dlg_);
  for (int id : {1000, 1001, 1003, 1004, 1005, 1006, 1007, 1008}) {
    control(id)->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), control(id));
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
      QTest::keyClick(control(id), key);
      QVERIFY2(w->isVisible() && !dlg_->IsClosed(),
               qPrintable(QStringLiteral("control %1").arg(id)));
    }
    // Enter on a focused button does not press it: nothing started.
    QCOMPARE(qv::fw::AfxRunningThreadCount(), 0);
    QVERIFY(commands_enabled(true));
  }
  QTest::keyClick(w, Qt::Key_Escape);
  QVERIFY(w->isVisible() && !dlg_->IsClosed());
}

void DialogTest::spaceOnReadShowsTheDeviceIntervalWithControlsGreyedMeanwhile() {
  qv::sim::Options options;
  options.interval = {1, 2, 10};
  start_device(options);
  open_dialog();
  edit(qv::ops::IDC_HOURS)->setText(QStringLiteral("7"));
  QWidget* read = control(qv::ops::IDC_READ);
  read->setFocus();
  QTRY_COMPARE(QApplication::focusWidget(), read);

  QTest::keyClick(read, Qt::Key_Space);
  // Greyed from the click on; the edits stay editable and the keyboard focus
  // waits on the dialog itself, not in an edit.
  QVERIFY(commands_enabled(false));
  for (int id : {1000, 1001, 1005, 1007}) QVERIFY(control(id)->isEnabled());
  QCOMPARE(QApplication::focusWidget(), dialog_widget(*dlg_));
  // A second click while it runs starts nothing.
  QTest::mouseClick(control(qv::ops::IDC_WRITE), Qt::LeftButton);
  QVERIFY(qv::fw::AfxRunningThreadCount() <= 1);

  QVERIFY(wait_until_idle());
  QCOMPARE(text_of(qv::ops::IDC_HOURS), QStringLiteral("1"));
  QCOMPARE(text_of(qv::ops::IDC_MINUTES), QStringLiteral("2"));
  QCOMPARE(text_of(qv::ops::IDC_SECONDS), QStringLiteral("10"));
  QCOMPARE(dlg_->m_strHours, std::string("1"));
}

void DialogTest::keysDuringATransferEditNothing_data() {
  QTest::addColumn<int>("button");
  QTest::newRow("Read") << int{qv::ops::IDC_READ};
  QTest::newRow("Write") << int{qv::ops::IDC_WRITE};
  QTest::newRow("Send Data") << int{qv::ops::IDC_SEND};
}

void DialogTest::keysDuringATransferEditNothing() {
  // Space on a button, then more keys while its transfer runs: none of them
  // may change a text the next transfer would send.
  QFETCH(int, button);
  const QString data_path = scratch_.filePath(QStringLiteral("keys.bin"));
  {
    QFile f(data_path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("0123456789");
  }
  qv::sim::Options options;
  options.interval = {12, 30, 0};  // a Read gives back what the form holds
  start_device(options);
  open_dialog();
  edit(qv::ops::IDC_HOURS)->setText(QStringLiteral("12"));
  edit(qv::ops::IDC_MINUTES)->setText(QStringLiteral("30"));
  edit(qv::ops::IDC_PATH)->setText(data_path);
  edit(qv::ops::IDC_REPEAT)->setText(QStringLiteral("2"));
  QWidget* pressed = control(button);
  pressed->setFocus();
  QTRY_COMPARE(QApplication::focusWidget(), pressed);

  QTest::keyClick(pressed, Qt::Key_Space);
  QVERIFY(commands_enabled(false));
  QWidget* const focus_meanwhile = QApplication::focusWidget();
  for (Qt::Key key : {Qt::Key_Space, Qt::Key_Space, Qt::Key_5, Qt::Key_A, Qt::Key_Backspace,
                      Qt::Key_Delete, Qt::Key_Return, Qt::Key_Escape}) {
    QTest::keyClick(QApplication::focusWidget(), key);
  }
  QVERIFY(wait_until_idle());

  QCOMPARE(text_of(qv::ops::IDC_HOURS), QStringLiteral("12"));
  QCOMPARE(text_of(qv::ops::IDC_MINUTES), QStringLiteral("30"));
  QCOMPARE(text_of(qv::ops::IDC_PATH), data_path);
  QCOMPARE(text_of(qv::ops::IDC_REPEAT), QStringLiteral("2"));
  QVERIFY(!dlg_->IsClosed());
  // The keys went to the dialog itself.
  QCOMPARE(focus_meanwhile, dialog_widget(*dlg_));
  // The keyboard is back where the transfer found it.
  QCOMPARE(QApplication::focusWidget(), pressed);
}

void DialogTest::tabDuringATransferMovesOnAndTheFocusStaysThere() {
  qv::sim::Options options;
  options.interval = {3, 4, 5};
  start_device(options);
  open_dialog();
  QWidget* read = control(qv::ops::IDC_READ);
  read->setFocus();
  QTRY_COMPARE(QApplication::focusWidget(), read);
  QTest::keyClick(read, Qt::Key_Space);
  QCOMPARE(QApplication::focusWidget(), dialog_widget(*dlg_));

  // Tab leaves the parked focus for the first usable control, then on.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), control(qv::ops::IDC_HOURS));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), control(qv::ops::IDC_MINUTES));
  QVERIFY(wait_until_idle());
  // Put there by the user, it stays there.
  QCOMPARE(QApplication::focusWidget(), control(qv::ops::IDC_MINUTES));
  QCOMPARE(text_of(qv::ops::IDC_HOURS), QStringLiteral("3"));
}

void DialogTest::writeThenReadGivesBackTheWrittenTime() {
  qv::sim::Options options;
  options.interval = {5, 6, 7};
  start_device(options);
  open_dialog();
  edit(qv::ops::IDC_HOURS)->setText(QStringLiteral("1"));
  edit(qv::ops::IDC_MINUTES)->setText(QStringLiteral("30"));
  QTest::mouseClick(control(qv::ops::IDC_WRITE), Qt::LeftButton);
  QVERIFY(commands_enabled(false));
  QVERIFY(wait_until_idle());

  edit(qv::ops::IDC_HOURS)->setText(QStringLiteral("9"));
  edit(qv::ops::IDC_MINUTES)->setText(QStringLiteral("9"));
  QTest::mouseClick(control(qv::ops::IDC_READ), Qt::LeftButton);
  QVERIFY(wait_until_idle());
  QCOMPARE(text_of(qv::ops::IDC_HOURS), QStringLiteral("1"));
  QCOMPARE(text_of(qv::ops::IDC_MINUTES), QStringLiteral("30"));
  QCOMPARE(text_of(qv::ops::IDC_SECONDS), QStringLiteral("0"));
}

// Write, Read and Send Data with and without a ledger: the same trace lines
// in the same order, and with one a start and an end record for each.
void DialogTest::aLedgerRecordsEachCommandAndTheTraceStaysTheSame() {
  const QString data_path = scratch_.filePath(QStringLiteral("ledger-data.bin"));
  const QByteArray data(3000, 'q');
  {
    QFile f(data_path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  start_device({});
  open_dialog();
  edit(qv::ops::IDC_PATH)->setText(data_path);
  edit(qv::ops::IDC_REPEAT)->setText(QStringLiteral("2"));
  auto run_all = [this](QStringList* trace_lines) {
    TraceRecorder trace;
    edit(qv::ops::IDC_HOURS)->setText(QStringLiteral("1"));
    edit(qv::ops::IDC_MINUTES)->setText(QStringLiteral("30"));
    for (const int id : {qv::ops::IDC_WRITE, qv::ops::IDC_READ, qv::ops::IDC_SEND}) {
      QTest::mouseClick(control(id), Qt::LeftButton);
      QVERIFY(wait_until_idle());
    }
    *trace_lines = trace.since(0);
  };
  QStringList unrecorded;
  run_all(&unrecorded);
  const std::string ledger = scratch_.filePath(QStringLiteral("dialog.jsonl")).toStdString();
  QFile::remove(QString::fromStdString(ledger));
  std::string error;
  qv::app::set_dialog_ledger(qv::station::Ledger::open(
      ledger, qv::station::default_identity(std::string("bench 2"), std::string("op")), &error));
  QVERIFY2(qv::app::dialog_ledger() != nullptr, error.c_str());
  QStringList recorded;
  run_all(&recorded);
  qv::app::set_dialog_ledger(nullptr);
  QCOMPARE(recorded, unrecorded);

  QFile file(QString::fromStdString(ledger));
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  QCOMPARE(lines.size(), 7);  // six records and the empty rest after the last line end
  const char* const actions[] = {"write", "read", "send"};
  for (int i = 0; i < 6; ++i) {
    const QByteArray& line = lines[i];
    QVERIFY2(line.contains(QByteArray("\"action\":\"") + actions[i / 2] + "\""), line.constData());
    QVERIFY2(line.contains(i % 2 == 0 ? "\"event\":\"start\"" : "\"event\":\"end\""),
             line.constData());
    QVERIFY2(line.contains("\"station\":\"bench 2\""), line.constData());
    if (i % 2 == 1) QVERIFY2(line.contains("\"ok\":true"), line.constData());
  }
  QVERIFY2(lines[0].contains("\"requested\":{\"hours\":1,\"minutes\":30,\"seconds\":0}"),
           lines[0].constData());
  QVERIFY2(lines[3].contains("\"hours\":1,\"minutes\":30,\"seconds\":0"), lines[3].constData());
  qv::os::Sha256Digest digest{};
  QVERIFY(qv::os::sha256(data.constData(), static_cast<std::size_t>(data.size()), &digest));
  QVERIFY2(lines[4].contains(("\"sha256\":\"" + qv::os::to_hex(digest) + "\"").c_str()),
           lines[4].constData());
  QVERIFY2(lines[5].contains("\"sent\":2"), lines[5].constData());
}

void DialogTest::sendDataWritesTheFileRepeatedly() {
  const QString data_path = scratch_.filePath(QStringLiteral("ten-bytes.bin"));
  const QByteArray data("0123456789");
  {
    QFile f(data_path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  const QString record_path = scratch_.filePath(QStringLiteral("received.bin"));
  QFile::remove(record_path);
  qv::sim::Options options;
  options.record = record_path.toStdString();
  start_device(options);
  open_dialog();
  edit(qv::ops::IDC_PATH)->setText(data_path);
  edit(qv::ops::IDC_REPEAT)->setText(QStringLiteral("3"));

  // The progress as the status shows it, sampled at every change.
  QStringList progress;
  auto* status = qobject_cast<QLabel*>(control(qv::ops::IDC_STATUS));
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    if (progress.isEmpty() || progress.last() != status->text()) progress << status->text();
  });
  sampler.start(0);
  QTest::mouseClick(control(qv::ops::IDC_SEND), Qt::LeftButton);
  QVERIFY(commands_enabled(false));
  QVERIFY(wait_until_idle());
  sampler.stop();

  QCOMPARE(status->text(), QStringLiteral("3 / 3"));
  for (const QString& seen : progress) {
    QVERIFY2(QStringList({"", "1 / 3", "2 / 3", "3 / 3"}).contains(seen), qPrintable(seen));
  }
  QFile received(record_path);
  QTRY_COMPARE(received.size(), qint64{30});
  QVERIFY(received.open(QIODevice::ReadOnly));
  QCOMPARE(received.readAll(), data + data + data);
}

SeenBox DialogTest::send_and_catch_message_box() {
  SeenBox seen;
  ModalWatcher watcher([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) return;
    seen.text = box->text();
    seen.caption = box->windowTitle();
    seen.icon = box->icon();
    seen.owned_by_dialog = box->parentWidget() == dialog_widget(*dlg_);
    seen.only_ok = box->buttons().size() == 1 && box->button(QMessageBox::Ok) != nullptr;
    // While the box is up the worker waits and the controls stay greyed.
    if (!commands_enabled(false)) seen.only_ok = false;
    box->button(QMessageBox::Ok)->click();
  });
  QTest::mouseClick(control(qv::ops::IDC_SEND), Qt::LeftButton);
  if (!wait_until_idle()) seen.text = QStringLiteral("<the send never ended>");
  if (watcher.seen() != 1) seen.text += QStringLiteral(" <%1 boxes>").arg(watcher.seen());
  return seen;
}

void DialogTest::unreadableFileShowsItsMessageBox() {
  start_device(qv::sim::Options{});
  open_dialog();
  const QString missing = scratch_.filePath(QStringLiteral("no-such-file.bin"));
  edit(qv::ops::IDC_PATH)->setText(missing);
  const SeenBox box = send_and_catch_message_box();
  QCOMPARE(box.text, missing + QStringLiteral(" can not be opened."));
  QCOMPARE(box.icon, QMessageBox::Warning);
  QCOMPARE(box.caption, QStringLiteral("dialog_tests"));  // the executable's name
  QVERIFY(box.owned_by_dialog);
  QVERIFY(box.only_ok);
  QCOMPARE(text_of(qv::ops::IDC_STATUS), QString());
}

void DialogTest::sendWithoutDeviceShowsUsbNotConnected() {
  const QString data_path = scratch_.filePath(QStringLiteral("some.bin"));
  {
    QFile f(data_path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("abc");
  }
  open_dialog();
  edit(qv::ops::IDC_PATH)->setText(data_path);
  edit(qv::ops::IDC_REPEAT)->setText(QStringLiteral("0"));
  const SeenBox box = send_and_catch_message_box();
  QCOMPARE(box.text, QStringLiteral("USB not connected."));
  QCOMPARE(box.icon, QMessageBox::Warning);
  QCOMPARE(box.caption, QStringLiteral("dialog_tests"));
  QVERIFY(box.owned_by_dialog);
  QVERIFY(box.only_ok);
  QCOMPARE(text_of(qv::ops::IDC_REPEAT), QStringLiteral("1"));  // out of range becomes 1
  // The message box did not move the keyboard into an edit: it is back on
  // the button (the window's own focus: offscreen, the box's closing does
  // not activate the dialog again).
  QCOMPARE(dialog_widget(*dlg_)->focusWidget(), control(qv::ops::IDC_SEND));
}

void DialogTest::browseCancelKeepsThePathAndOkTakesTheFile() {
#if defined(__SANITIZE_THREAD__)
  // Qt's file dialog reads folders on threads of its own inside the
  // uninstrumented Qt library, whose ordering the thread checker cannot see.
  QSKIP("the file dialog's own threads are outside the thread checker's view");
#endif
  open_dialog();
  edit(qv::ops::IDC_PATH)->setText(QStringLiteral("kept.bin"));
  QString filter_shown;
  bool native = true;
  {
    ModalWatcher watcher([&](QWidget* modal) {
      auto* files = qobject_cast<QFileDialog*>(modal);
      if (files == nullptr) return;
      native = !files->testOption(QFileDialog::DontUseNativeDialog) &&
               !QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
      if (auto* combo = files->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        filter_shown = combo->currentText();
      }
      files->reject();
    });
    QTest::mouseClick(control(qv::ops::IDC_BROWSE), Qt::LeftButton);
    QCOMPARE(watcher.seen(), 1);
  }
  QVERIFY(!native);
  QCOMPARE(filter_shown, QStringLiteral("All Files (*.*)"));
  QCOMPARE(text_of(qv::ops::IDC_PATH), QStringLiteral("kept.bin"));

  // A file without an extension is offered too: "*.*" matches every name.
  const QString chosen = scratch_.filePath(QStringLiteral("firmware"));
  {
    QFile f(chosen);
    QVERIFY(f.open(QIODevice::WriteOnly));
  }
  {
    ModalWatcher watcher([&](QWidget* modal) {
      auto* files = qobject_cast<QFileDialog*>(modal);
      if (files == nullptr) {
        // Anything else (a "file not found" warning) would wait forever.
        qobject_cast<QDialog*>(modal)->reject();
        return;
      }
      // Typed into the name field, as a user would.
      auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (name != nullptr) name->setText(chosen);
      static_cast<QDialog*>(files)->accept();  // as its Open button does
    });
    QTest::mouseClick(control(qv::ops::IDC_BROWSE), Qt::LeftButton);
    QCOMPARE(watcher.seen(), 1);
  }
  QCOMPARE(text_of(qv::ops::IDC_PATH), chosen);
  QCOMPARE(dlg_->m_strPath, chosen.toStdString());
}

void DialogTest::closingDuringATransferStopsItQuickly() {
  qv::sim::Options options;
  options.silent = true;  // takes the request, never answers: a 10 s read wait
  start_device(options);
  open_dialog();
  TraceRecorder trace;
  QTest::mouseClick(control(qv::ops::IDC_READ), Qt::LeftButton);
  QCOMPARE(qv::fw::AfxRunningThreadCount(), 1);
  // The request is out: the worker now waits for the answer.
  QTRY_VERIFY_WITH_TIMEOUT(trace.contains("write_usb OK"), 15000);

  dlg_->Close();
  QVERIFY(dlg_->IsClosing());
  QTRY_VERIFY_WITH_TIMEOUT(dlg_->IsClosed(), 60000);
  QCOMPARE(qv::fw::AfxRunningThreadCount(), 0);
  // The close ended the wait; the read never ran into its own 10 s time-out.
  QVERIFY2(trace.contains("read_usb cancelled"), qPrintable(trace.since(0).join('\n')));
  QVERIFY2(!trace.contains("maybe timeout"), qPrintable(trace.since(0).join('\n')));
  QVERIFY(!dialog_widget(*dlg_)->isVisible());
}

void DialogTest::closingDuringASendStopsItBetweenOrInsideWrites() {
  const QString data = scratch_.filePath(QStringLiteral("close-during-send.bin"));
  {
    QFile f(data);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1048576, 'c'));
  }
  start_device(qv::sim::Options{});
  open_dialog();
  edit(qv::ops::IDC_PATH)->setText(data);
  edit(qv::ops::IDC_REPEAT)->setText(QStringLiteral("1000"));  // several seconds of writing
  TraceRecorder trace;
  QTest::mouseClick(control(qv::ops::IDC_SEND), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!text_of(qv::ops::IDC_STATUS).isEmpty(), 10000);

  const int before_close = trace.count();
  dlg_->Close();
  QTRY_VERIFY_WITH_TIMEOUT(dlg_->IsClosed(), 60000);
  QCOMPARE(qv::fw::AfxRunningThreadCount(), 0);
  // At most the write under way when the close came finished; the next one
  // failed at once.
  const QStringList after_close = trace.since(before_close);
  QVERIFY2(after_close.filter(QStringLiteral(") written")).size() <= 1,
           qPrintable(after_close.join('\n')));
  QVERIFY2(after_close.filter(QStringLiteral("write usb fail")).size() == 1,
           qPrintable(after_close.join('\n')));
  // Stopped part way: the last count shown is short of the whole.
  QVERIFY2(text_of(qv::ops::IDC_STATUS) != QStringLiteral("1000 / 1000"),
           qPrintable(text_of(qv::ops::IDC_STATUS)));
}

void DialogTest::closingEndsThePauseEarly() {
  open_dialog();
  // Static: the worker may outlive a test that failed.
  static struct {
    CQuorvelDlg* dlg;
    std::atomic<bool> pausing;
  } worker;
  worker.dlg = dlg_.get();
  worker.pausing.store(false);
  QVERIFY(qv::fw::AfxBeginThread(
      [](void* p) -> unsigned {
        auto* w = static_cast<decltype(worker)*>(p);
        w->pausing.store(true);
        w->dlg->PauseAfterTransfer(120000);
        // After the close request the window is left alone.
        w->dlg->EnableControl(qv::ops::IDC_READ, false);
        w->dlg->SetControlText(qv::ops::IDC_STATUS, "late");
        return 0;
      },
      &worker));
  QTRY_VERIFY(worker.pausing.load());
  dlg_->Close();
  QVERIFY(!dlg_->IsClosed());  // refused while the worker runs
  // Far sooner than the pause's 120 s.
  QTRY_VERIFY_WITH_TIMEOUT(dlg_->IsClosed(), 60000);
  QVERIFY(control(qv::ops::IDC_READ)->isEnabled());
  QCOMPARE(text_of(qv::ops::IDC_STATUS), QString());
}

namespace {

// A query of the dialog asked from a worker thread, and a change the
// user-interface thread makes while the call waits for it there: only a call
// that runs on the user-interface thread, after the change, gives `expected`.
struct WorkerQuery {
  const char* name;
  std::string (*ask)(const qv::fw::CDialog& dialog);
  void (*change)(const qv::fw::CDialog& dialog);
  std::string expected;
};

const WorkerQuery kWorkerQueries[] = {
    {"GetFocusId", [](const qv::fw::CDialog& d) { return std::to_string(d.GetFocusId()); },
     [](const qv::fw::CDialog& d) { control_widget(d, qv::ops::IDC_MINUTES)->setFocus(); },
     std::to_string(qv::ops::IDC_MINUTES)},
    // Seconds is greyed from the start: Read is next after Hours then.
    {"GetNextDlgTabItem",
     [](const qv::fw::CDialog& d) {
       return std::to_string(d.GetNextDlgTabItem(qv::ops::IDC_HOURS));
     },
     [](const qv::fw::CDialog& d) { control_widget(d, qv::ops::IDC_MINUTES)->setEnabled(false); },
     std::to_string(qv::ops::IDC_READ)},
    {"IsIconic",
     [](const qv::fw::CDialog& d) { return std::string(d.IsIconic() ? "minimized" : "normal"); },
     [](const qv::fw::CDialog& d) { dialog_widget(d)->showMinimized(); }, "minimized"},
    {"GetClientRect",
     [](const qv::fw::CDialog& d) {
       const qv::fw::PixelRect r = d.GetClientRect();
       return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) +
              "x" + std::to_string(r.height);
     },
     [](const qv::fw::CDialog& d) { dialog_widget(d)->setFixedSize(300, 200); }, "0,0 300x200"},
};

}  // namespace

void DialogTest::queriesFromAWorkerRunOnTheUserInterfaceThread_data() {
  QTest::addColumn<int>("query");
  for (std::size_t i = 0; i < std::size(kWorkerQueries); ++i) {
    QTest::newRow(kWorkerQueries[i].name) << static_cast<int>(i);
  }
}

void DialogTest::queriesFromAWorkerRunOnTheUserInterfaceThread() {
  QFETCH(int, query);
  const WorkerQuery& q = kWorkerQueries[query];
  open_dialog();
  // Static: the worker may outlive a test that failed.
  static struct {
    const qv::fw::CDialog* dlg;
    std::string (*ask)(const qv::fw::CDialog&);
    std::string answer;
    std::atomic<bool> answered;
  } worker;
  worker.dlg = dlg_.get();
  worker.ask = q.ask;
  worker.answer.clear();
  worker.answered.store(false);
  QVERIFY(qv::fw::AfxBeginThread(
      [](void* p) -> unsigned {
        auto* w = static_cast<decltype(worker)*>(p);
        w->answer = w->ask(*w->dlg);
        w->answered.store(true);
        return 0;
      },
      &worker));

  // A call handed over to this thread stays in the queue; one that does not
  // hand over answers on its own.
  QVERIFY(wait_running_no_events(
      [this] { return qv::fw::qt::queued_calls(*dlg_) > 0 || worker.answered.load(); }));
  QVERIFY2(!worker.answered.load(), "answered on the worker's own thread");
  QCOMPARE(qv::fw::qt::queued_calls(*dlg_), 1);

  q.change(*dlg_);
  QTRY_VERIFY_WITH_TIMEOUT(worker.answered.load(), 60000);
  QCOMPARE(worker.answer, q.expected);
  QCOMPARE(qv::fw::qt::queued_calls(*dlg_), 0);
}

void DialogTest::callsQueuedBehindANestedLoopRunInsideIt() {
  // A call that opens a message box runs the box's event loop; a call queued
  // behind it must run inside that loop, not wait for the box to close.
  open_dialog();
  // Static: the workers may outlive a test that failed.
  static struct {
    CQuorvelDlg* dlg;
    QEventLoop* first_loop;  // touched on the user-interface thread only
    bool second_ran;
    bool second_ran_inside_first;
    std::atomic<bool> first_done;
    std::atomic<bool> second_done;
  } calls;
  calls.dlg = dlg_.get();
  calls.first_loop = nullptr;
  calls.second_ran = false;
  calls.second_ran_inside_first = false;
  calls.first_done.store(false);
  calls.second_done.store(false);

  QVERIFY(qv::fw::AfxBeginThread(
      [](void* p) -> unsigned {
        auto* c = static_cast<decltype(calls)*>(p);
        c->dlg->Invoke([c] {
          QEventLoop loop;
          c->first_loop = &loop;
          // Left by the second call; the timer only ends a test that failed.
          QTimer::singleShot(60000, &loop, &QEventLoop::quit);
          loop.exec();
          c->first_loop = nullptr;
          c->second_ran_inside_first = c->second_ran;
        });
        c->first_done.store(true);
        return 0;
      },
      &calls));
  QVERIFY(wait_running_no_events([this] { return qv::fw::qt::queued_calls(*dlg_) == 1; }));
  QVERIFY(qv::fw::AfxBeginThread(
      [](void* p) -> unsigned {
        auto* c = static_cast<decltype(calls)*>(p);
        c->dlg->Invoke([c] {
          c->second_ran = true;
          if (c->first_loop != nullptr) c->first_loop->quit();
        });
        c->second_done.store(true);
        return 0;
      },
      &calls));
  // Both wait in the queue, in order, before this thread runs events again.
  QVERIFY(wait_running_no_events([this] { return qv::fw::qt::queued_calls(*dlg_) == 2; }));

  QTRY_VERIFY_WITH_TIMEOUT(calls.first_done.load() && calls.second_done.load(), 90000);
  QVERIFY(calls.second_ran_inside_first);
}

int main(int argc, char** argv) {
  // The toolkit's own file dialog, which a test can find and drive.
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication app(argc, argv);
  DialogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "dialog_test.moc"
