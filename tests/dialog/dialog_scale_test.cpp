// The real dialog at a display scale above 100 %, on Qt's offscreen platform
// with QT_SCALE_FACTOR set (ctest runs it at 1.5 and at 2): drawn at the
// display's resolution, every rectangle the 96-DPI one times the scale
// within a pixel, the window still fixed in size, and no text cut off.
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/main_dialog_template.h"
#include "app/quorvel_dlg.h"
#include "framework/dialog_template.h"
#include "framework/qt/qt_access.h"

using qv::fw::ControlKind;
using qv::fw::qt::dialog_widget;

namespace {

// The layout at 96 DPI, which every scale must keep: Liberation Sans 9 pt
// gives base units of 7 x 14 there.
constexpr qv::fw::BaseUnits kBase96{7, 14};

bool within_a_pixel(double got, double want) { return std::abs(got - want) <= 1.0; }

// The columns of `image` that hold ink: pixels unlike the background.
struct InkColumns {
  int first = -1;
  int last = -1;
};

InkColumns ink_columns(const QImage& image, QRgb background) {
  InkColumns ink;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      if (image.pixel(x, y) != background) {
        if (ink.first < 0) ink.first = x;
        ink.last = x;
        break;
      }
    }
  }
  return ink;
}

}  // namespace

class DialogScaleTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();

  void drawsAtTheDisplayScaleWithAFixedSize();
  void everyControlScalesWithinAPixel();
  void noTextIsCutOff();

  // Ends the slots for moc, which would run the helpers below as tests.
 private:  // NOLINT(readability-redundant-access-specifiers)
  void open_dialog();

  double scale_ = 1.0;
  std::unique_ptr<qv::app::CQuorvelDlg> dlg_;
};

void DialogScaleTest::initTestCase() {
  const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
  QVERIFY2(!factor.isEmpty(), "run with QT_SCALE_FACTOR set, as ctest does");
  bool ok = false;
  scale_ = factor.toDouble(&ok);
  QVERIFY2(ok && scale_ >= 1.0, factor.constData());
}

void DialogScaleTest::cleanup() {
  if (dlg_) {
    dlg_->Close();
    QTRY_VERIFY_WITH_TIMEOUT(dlg_->IsClosed(), 15000);
    dlg_.reset();
  }
}

void DialogScaleTest::open_dialog() {
  dlg_ = std::make_unique<qv::app::CQuorvelDlg>();
  QVERIFY(dlg_->Create());
  dlg_->ShowWindow();
  QVERIFY(QTest::qWaitForWindowExposed(dialog_widget(*dlg_)));
}

void DialogScaleTest::drawsAtTheDisplayScaleWithAFixedSize() {
  open_dialog();
  QWidget* w = dialog_widget(*dlg_);
  QCOMPARE(w->devicePixelRatioF(), scale_);
  QCOMPARE(w->minimumSize(), w->maximumSize());
  // 436 x 221 pixels at 96 DPI, in the display's pixels now.
  QVERIFY2(
      within_a_pixel(w->width() * scale_, 436 * scale_) &&
          within_a_pixel(w->height() * scale_, 221 * scale_),
      qPrintable(QStringLiteral("%1x%2 at %3 x").arg(w->width()).arg(w->height()).arg(scale_)));
  const QSize want(qRound(436 * scale_), qRound(221 * scale_));
  // Painted at the display's scale: the display's pixels, each drawn, not a
  // 96-DPI picture blown up. Painted straight into an image of the format
  // Qt draws in; QWidget::grab() would convert it, and Qt splits a large
  // conversion over threads of its own that the thread checker cannot follow.
  QImage shown(want, QImage::Format_ARGB32_Premultiplied);
  shown.setDevicePixelRatio(scale_);
  const QRgb background = w->palette().color(QPalette::Window).rgb();
  shown.fill(background);
  w->render(&shown);
  // Drawn: the window's frames and texts are there.
  int inked = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      if (shown.pixel(x, y) != background) ++inked;
    }
  }
  QVERIFY2(inked > shown.width(), "the window shows nothing");
}

void DialogScaleTest::everyControlScalesWithinAPixel() {
  open_dialog();
  QWidget* w = dialog_widget(*dlg_);
  QCOMPARE(qv::fw::qt::dialog_base_units(*dlg_).x, kBase96.x);
  QCOMPARE(qv::fw::qt::dialog_base_units(*dlg_).y, kBase96.y);
  const qv::fw::DialogTemplate& t = qv::app::main_dialog_template();
  const QList<QWidget*> children = w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  QCOMPARE(static_cast<std::size_t>(children.size()), t.control_count);
  const double dpr = w->devicePixelRatioF();
  for (std::size_t i = 0; i < t.control_count; ++i) {
    const qv::fw::PixelRect at96 = qv::fw::to_pixels(t.controls[i].rect, kBase96);
    // The control in the template's place at 96 DPI, in the display's pixels.
    bool found = false;
    for (const QWidget* child : children) {
      const QRect g = child->geometry();
      if (within_a_pixel(g.x() * dpr, at96.x * scale_) &&
          within_a_pixel(g.y() * dpr, at96.y * scale_) &&
          within_a_pixel(g.width() * dpr, at96.width * scale_) &&
          within_a_pixel(g.height() * dpr, at96.height * scale_)) {
        found = true;
      }
    }
    QVERIFY2(found,
             qPrintable(QStringLiteral("nothing at %1 x %2 of control %3 (%4)")
                            .arg(scale_)
                            .arg(QStringLiteral("%1,%2 %3x%4")
                                     .arg(at96.x)
                                     .arg(at96.y)
                                     .arg(at96.width)
                                     .arg(at96.height))
                            .arg(i)
                            .arg(QString::fromUtf8(t.controls[i].text ? t.controls[i].text : ""))));
  }
}

void DialogScaleTest::noTextIsCutOff() {
  open_dialog();
  QWidget* w = dialog_widget(*dlg_);
  const qv::fw::DialogTemplate& t = qv::app::main_dialog_template();
  // The status is emptied as the dialog starts; give it the widest text the
  // template has room for.
  auto* status = qobject_cast<QLabel*>(qv::fw::qt::control_widget(*dlg_, qv::ops::IDC_STATUS));
  QVERIFY(status != nullptr);
  const char* status_text = qv::fw::find_control(t, qv::ops::IDC_STATUS)->text;
  status->setText(QString::fromUtf8(status_text));
  QApplication::processEvents();

  int checked = 0;
  for (QWidget* child : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    QString text;
    int room = child->width();
    if (auto* label = qobject_cast<QLabel*>(child)) {
      text = label->text();
    } else if (auto* button = qobject_cast<QPushButton*>(child)) {
      text = button->text();
      room -= 2 * 2;  // the button's frame
    } else if (auto* box = qobject_cast<QGroupBox*>(child)) {
      text = box->title();
      room -= 6 + 2 * 2;  // the title's indent and padding in the style sheet
    }
    if (text.isEmpty()) continue;
    ++checked;
    // Measured with the font as laid out at this scale.
    const QFontMetricsF metrics(child->font(), child);
    const double needed = metrics.horizontalAdvance(text);
    QVERIFY2(needed <= room, qPrintable(QStringLiteral("\"%1\" needs %2 px of %3 at %4 x")
                                            .arg(text)
                                            .arg(needed)
                                            .arg(room)
                                            .arg(scale_)));
    auto* label = qobject_cast<QLabel*>(child);
    if (label == nullptr) continue;
    // And as drawn: a label that cuts its text off has ink in its last
    // column of pixels (in its first too, for a centred one).
    const QImage image = label->grab().toImage();
    const InkColumns ink = ink_columns(image, label->palette().color(QPalette::Window).rgb());
    QVERIFY2(ink.first >= 0, qPrintable(QStringLiteral("\"%1\" draws nothing").arg(text)));
    const bool centred = (label->alignment() & Qt::AlignHCenter) != 0;
    QVERIFY2(ink.last < image.width() - 1 && (!centred || ink.first > 0),
             qPrintable(QStringLiteral("\"%1\" has ink in columns %2..%3 of %4")
                            .arg(text)
                            .arg(ink.first)
                            .arg(ink.last)
                            .arg(image.width())));
  }
  QCOMPARE(checked, 12);  // 6 labels, 2 group boxes, 4 buttons
}

QTEST_MAIN(DialogScaleTest)
#include "dialog_scale_test.moc"
