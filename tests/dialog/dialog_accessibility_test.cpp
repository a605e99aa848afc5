// What a screen reader learns of the real dialog, read through Qt's
// accessibility interfaces (the ones its AT-SPI bridge serves): every field
// named by the label beside it, every button by its text, the send's progress
// readable at each step.
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <string>

#include "app/main_dialog_template.h"
#include "app/quorvel_app.h"
#include "app/quorvel_dlg.h"
#include "framework/control_labels.h"
#include "framework/dialog_template.h"
#include "framework/qt/qt_access.h"
#include "framework/threads.h"
#include "platform/os.h"
#include "sim/builtin_device.h"
#include "sim/device_backend.h"

using qv::fw::ControlKind;
using qv::fw::ControlTemplate;
using qv::fw::qt::control_widget;
using qv::fw::qt::dialog_widget;

namespace {

// A row of three fields where each label follows its edit in the table,
// with decoys: a label to the right of an edit, a label one row down that
// only grazes it, a nearer and a farther label on one row.
constexpr ControlTemplate kFixtureControls[] = {
    {1, ControlKind::Edit, nullptr, {40, 10, 20, 12}, 0},
    {-1, ControlKind::Label, "First", {10, 12, 25, 8}, 0},
    {-1, ControlKind::Label, "Right of first", {65, 12, 40, 8}, 0},
    {2, ControlKind::Edit, nullptr, {40, 25, 20, 12}, 0},
    {-1, ControlKind::Label, "Far", {0, 27, 5, 8}, 0},
    {-1, ControlKind::Label, "Near", {10, 27, 30, 8}, 0},
    {-1, ControlKind::Label, "Grazes below", {10, 34, 25, 8}, 0},
    {3, ControlKind::Edit, nullptr, {40, 60, 20, 12}, 0},
    {4, ControlKind::PushButton, "Button", {70, 60, 20, 12}, 0},
    {-1, ControlKind::Label, "", {10, 62, 25, 8}, 0},
};
// Nothing opens this template as a window; it only feeds the label search. Its control count of 10
// is also what the search returns when it finds no label.
constexpr qv::fw::DialogTemplate kFixture{
    1, "fixture", {0, 0, 120, 80},  "MS Shell Dlg",
    9, 0,         kFixtureControls, sizeof kFixtureControls / sizeof kFixtureControls[0]};

}  // namespace

// The label search is tested on the fixture table alone, while the other tests open the real
// dialog and query its widgets. Qt Test runs each slot once per row of its _data function and
// calls cleanup after every row, so no dialog carries over from one row to the next.
class DialogAccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();

  void findsTheLabelBesideEachEdit_data();
  void findsTheLabelBesideEachEdit();
  void everyFieldIsNamedByItsLabel_data();
  void everyFieldIsNamedByItsLabel();
  void aReaderWalkingTheWindowFindsNoUnnamedField();
  void buttonsAreNamedByTheirText_data();
  void buttonsAreNamedByTheirText();
  void theSendProgressIsReadableAndEveryChangeAnnounced();

  // Ends the slots for moc, which would run the helpers below as tests.
 private:  // NOLINT(readability-redundant-access-specifiers)
  void open_dialog();
  // Needs an open dialog, since it dereferences dlg_.
  QWidget* control(int id) const { return control_widget(*dlg_, id); }

  QTemporaryDir scratch_;
  std::string empty_root_;
  std::unique_ptr<qv::sim::BuiltinDevice> device_;
  // Declared after device_, so it is destroyed first if a test object goes away with both still
  // set.
  std::unique_ptr<qv::app::CQuorvelDlg> dlg_;
};

void DialogAccessibilityTest::initTestCase() {
  QVERIFY(scratch_.isValid());
  // An empty folder stands in for the device tree, so a test that starts no simulated device runs
  // with none attached.
  empty_root_ = scratch_.filePath(QStringLiteral("no-devices")).toStdString();
  QVERIFY(QDir().mkpath(QString::fromStdString(empty_root_)));
  qv::os::install_backend(qv::sim::make_device_backend(empty_root_));
  // As an assistive technology switches it on when it connects.
  QAccessible::setActive(true);
}

// The order matters: the window closes and its workers end before the dialog is freed, and the
// device goes last, once the backend no longer points at its folder.
void DialogAccessibilityTest::cleanup() {
  if (dlg_) {
    dlg_->Close();
    // Closing can finish later than the call to Close, because a running worker holds it up, so
    // the event loop has to keep turning here.
    QTRY_VERIFY_WITH_TIMEOUT(dlg_->IsClosed(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(qv::fw::AfxRunningThreadCount(), 0, 15000);
    // Cleared before the reset, so that the global application object is not left pointing at a
    // freed dialog.
    qv::app::theApp.m_pMainWnd = nullptr;
    dlg_.reset();
  }
  qv::os::install_backend(qv::sim::make_device_backend(empty_root_));
  device_.reset();
}

void DialogAccessibilityTest::open_dialog() {
  dlg_ = std::make_unique<qv::app::CQuorvelDlg>();
  // Set before Create, so the application already knows its main window while the dialog
  // initializes.
  qv::app::theApp.m_pMainWnd = dlg_.get();
  QVERIFY(dlg_->Create());
  dlg_->ShowWindow();
  QVERIFY(QTest::qWaitForWindowExposed(dialog_widget(*dlg_)));
}

// The index counts entries of the fixture table, labels included: the edits sit at 0, 3 and 7, and
// the button at 8.
void DialogAccessibilityTest::findsTheLabelBesideEachEdit_data() {
  QTest::addColumn<int>("index");
  QTest::addColumn<QString>("label");  // empty: none
  QTest::newRow("label after its edit in the table") << 0 << "First";
  // The edit spans y 25 to 37. "Near" ends at x 40, right where the edit begins, while "Far" ends
  // at x 5; "Grazes below" starts at y 34 and shares only 3 of its 8 units with the edit.
  QTest::newRow("nearest of two on the row, not the one grazing it") << 3 << "Near";
  QTest::newRow("only an empty label beside it") << 7 << "";
  QTest::newRow("a button is no edit") << 8 << "";
  QTest::newRow("past the end") << 99 << "";
}

void DialogAccessibilityTest::findsTheLabelBesideEachEdit() {
  QFETCH(int, index);
  QFETCH(QString, label);
  const std::size_t found = qv::fw::label_of_edit(kFixture, static_cast<std::size_t>(index));
  if (label.isEmpty()) {
    // The control count is one past the last valid index and stands for "no label", also for an
    // index of 99 that lies outside the table.
    QCOMPARE(found, kFixture.control_count);
  } else {
    QVERIFY(found < kFixture.control_count);
    QCOMPARE(QString::fromUtf8(kFixture.controls[found].text), label);
  }
}

void DialogAccessibilityTest::everyFieldIsNamedByItsLabel_data() {
  QTest::addColumn<int>("id");
  QTest::addColumn<QString>("name");
  // The braces turn the id into a plain int, because Qt Test requires each value to have exactly
  // the type of its column.
  QTest::newRow("hours") << int{qv::ops::IDC_HOURS} << "Hours";
  QTest::newRow("minutes") << int{qv::ops::IDC_MINUTES} << "Minutes";
  // This field is disabled from the start, yet it must still carry a name for a reader that
  // reaches it.
  QTest::newRow("seconds, greyed") << int{qv::ops::IDC_SECONDS} << "Seconds";
  QTest::newRow("path") << int{qv::ops::IDC_PATH} << "Path";
  QTest::newRow("repeat") << int{qv::ops::IDC_REPEAT} << "Repeat";
}

void DialogAccessibilityTest::everyFieldIsNamedByItsLabel() {
  QFETCH(int, id);
  QFETCH(QString, name);
  open_dialog();
  QAccessibleInterface* field = QAccessible::queryAccessibleInterface(control(id));
  QVERIFY(field != nullptr);
  QCOMPARE(field->role(), QAccessible::EditableText);
  QCOMPARE(field->text(QAccessible::Name), name);
  // The value stays the field's own text, not the label's.
  QCOMPARE(field->text(QAccessible::Value), qobject_cast<QLineEdit*>(control(id))->text());
  // Readers that follow relations find the label that says it.
  const auto labels = field->relations(QAccessible::Label);
  // Exactly one, so a field tied to two labels fails as well. Each relation is a pair whose first
  // part is the label's own interface.
  QCOMPARE(labels.size(), 1);
  QCOMPARE(labels.first().first->role(), QAccessible::StaticText);
  QCOMPARE(labels.first().first->text(QAccessible::Name), name);
}

void DialogAccessibilityTest::aReaderWalkingTheWindowFindsNoUnnamedField() {
  open_dialog();
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(dialog_widget(*dlg_));
  QVERIFY(window != nullptr);
  QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Quorvel (USB)"));
  QStringList fields;
  QStringList buttons;
  // Walks the direct children only, as a reader would step through them, and passes over roles
  // other than fields and buttons.
  for (int i = 0; i < window->childCount(); ++i) {
    QAccessibleInterface* child = window->child(i);
    QVERIFY(child != nullptr);
    if (child->role() == QAccessible::EditableText) fields << child->text(QAccessible::Name);
    if (child->role() == QAccessible::PushButton) buttons << child->text(QAccessible::Name);
  }
  // The lists compare in order, so this fixes the sequence in which a reader meets the controls. A
  // field without a name would show up as an empty string and fail.
  QCOMPARE(fields, (QStringList{"Hours", "Minutes", "Seconds", "Path", "Repeat"}));
  QCOMPARE(buttons, (QStringList{"Read", "Write", "...", "Send Data"}));
}

void DialogAccessibilityTest::buttonsAreNamedByTheirText_data() {
  QTest::addColumn<int>("id");
  QTest::newRow("Read") << int{qv::ops::IDC_READ};
  QTest::newRow("Write") << int{qv::ops::IDC_WRITE};
  QTest::newRow("...") << int{qv::ops::IDC_BROWSE};
  QTest::newRow("Send Data") << int{qv::ops::IDC_SEND};
}

void DialogAccessibilityTest::buttonsAreNamedByTheirText() {
  QFETCH(int, id);
  open_dialog();
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(control(id));
  QVERIFY(button != nullptr);
  QCOMPARE(button->role(), QAccessible::PushButton);
  // The expected text comes from the template, so the row names above serve only as labels in the
  // test output.
  const ControlTemplate* c = qv::fw::find_control(qv::app::main_dialog_template(), id);
  QVERIFY(c != nullptr);
  QCOMPARE(button->text(QAccessible::Name), QString::fromUtf8(c->text));
  // A name alone is not enough: a reader must also be able to press the button through its action
  // interface.
  QVERIFY(button->actionInterface() != nullptr);
  QVERIFY(
      button->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
}

void DialogAccessibilityTest::theSendProgressIsReadableAndEveryChangeAnnounced() {
  const QString data_path = scratch_.filePath(QStringLiteral("ten-bytes.bin"));
  {
    // The inner scope closes the file, which flushes the ten bytes to disk before the send opens
    // it.
    QFile f(data_path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("0123456789");
  }
  std::string error;
  device_ = qv::sim::start_builtin_device(qv::sim::Options{}, &error);
  QVERIFY2(device_ != nullptr, error.c_str());
  // Must follow the device's start, which provides the root folder, and come before the send that
  // looks for the device.
  qv::os::install_backend(qv::sim::make_device_backend(device_->root()));
  open_dialog();
  qobject_cast<QLineEdit*>(control(qv::ops::IDC_PATH))->setText(data_path);
  qobject_cast<QLineEdit*>(control(qv::ops::IDC_REPEAT))->setText(QStringLiteral("3"));

  // Fetched once and read throughout the send, so the test also shows that one interface keeps
  // following the label as its text changes.
  QAccessibleInterface* status =
      QAccessible::queryAccessibleInterface(control(qv::ops::IDC_STATUS));
  QVERIFY(status != nullptr);
  QCOMPARE(status->role(), QAccessible::StaticText);
  QCOMPARE(status->text(QAccessible::Name), QString());
  // What a reader is told at every change of the count. Qt sends the
  // name-change announcement itself, but only to a live accessibility
  // bridge, which the offscreen platform has not.
  QStringList heard;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    const QString now = status->text(QAccessible::Name);
    // Notes a text only when it differs from the last one, so a count that stays up for many timer
    // ticks is listed once.
    if (heard.isEmpty() || heard.last() != now) heard << now;
  });
  // An interval of zero fires on each pass of the event loop, on the same thread that updates the
  // label. Two updates within one pass still leave only the later one to be seen.
  sampler.start(0);
  QTest::mouseClick(control(qv::ops::IDC_SEND), Qt::LeftButton);
  // Waits for both conditions, since the worker's end and the button's return are separate events,
  // and the final count is read right after.
  QTRY_VERIFY_WITH_TIMEOUT(
      qv::fw::AfxRunningThreadCount() == 0 && control(qv::ops::IDC_SEND)->isEnabled(), 15000);
  sampler.stop();
  QCOMPARE(status->text(QAccessible::Name), QStringLiteral("3 / 3"));
  QCOMPARE(heard.last(), QStringLiteral("3 / 3"));
  // Sampling may miss a count, so the test does not demand all four texts; it only rejects any
  // text outside the expected steps.
  for (const QString& seen : heard) {
    QVERIFY2(QStringList({"", "1 / 3", "2 / 3", "3 / 3"}).contains(seen), qPrintable(seen));
  }
}

QTEST_MAIN(DialogAccessibilityTest)
#include "dialog_accessibility_test.moc"
