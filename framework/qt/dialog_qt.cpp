// The dialog on Qt Widgets: one QDialog with the template's controls as its
// direct children, placed in pixels computed from dialog units.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/control_labels.h"
#include "framework/dialog.h"
#include "framework/message_box.h"
#include "framework/qt/qt_access.h"
#include "framework/threads.h"
#include "framework/worker_registry.h"

namespace qv::fw {

struct IconData {
  QIcon icon;
};

namespace {

// The template's dialog font where its face does not exist here: Liberation
// Sans has Arial's metrics, so text fits its boxes as the layout intends.
QString font_family(const char* face) {
  QString name = QString::fromLatin1(face != nullptr ? face : "");
  if (name.isEmpty() || name == QLatin1String("MS Shell Dlg") ||
      name == QLatin1String("MS Shell Dlg 2") || name == QLatin1String("MS Sans Serif")) {
    return QStringLiteral("Liberation Sans");
  }
  return name;
}

// Windows draws a group box's title on its frame line; Fusion would put it
// above. Half the font height of top margin puts the line through the title.
QString group_box_style(int font_height) {
  return QStringLiteral(
             "QGroupBox { border: 1px solid palette(mid); margin-top: %1px; }"
             "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
             " left: 6px; padding: 0px 2px; background-color: palette(window); }")
      .arg(font_height / 2);
}

unsigned virtual_key(int qt_key) {
  switch (qt_key) {
    case Qt::Key_Escape:
      return VK_ESCAPE;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Space:
      return VK_SPACE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return VK_TAB;
    default:
      break;
  }
  if ((qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) ||
      (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z)) {
    return static_cast<unsigned>(qt_key);
  }
  return 0;
}

QString to_qt(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string from_qt(const QString& text) { return text.toLocal8Bit().toStdString(); }

}  // namespace

class DialogWidget;

namespace {

// The calls that worker threads hand to the user-interface thread, in the
// order they came. A worker waits on `answered` until its call has run or
// been turned away. Shared with the waiting workers, so that one still
// waiting when the dialog goes can wake up and leave.
struct CallQueue {
  struct Call {
    explicit Call(const std::function<void()>& f) : fn(f) {}
    const std::function<void()>& fn;
    bool done = false;
    bool ran = false;
  };

  std::mutex lock;
  std::condition_variable answered;
  std::deque<Call*> calls;
  // A wake-up is on its way to the user-interface thread.
  bool wake_posted = false;
  // False once the dialog is gone; nothing is queued after that.
  bool open = true;
};

// Wakes the user-interface thread to run the queued calls. It carries no
// data, and nothing of ours reads it: its memory was filled by a worker, and
// only the queue's lock orders that for the thread checker, so everything the
// call needs goes through the queue instead.
QEvent* new_wake_up() { return new QEvent(QEvent::User); }

}  // namespace

struct CDialog::Impl : public QObject {
  explicit Impl(CDialog* o) : owner(o) {}
  ~Impl() override;

  bool eventFilter(QObject* watched, QEvent* event) override;
  void customEvent(QEvent* event) override;
  // Worker side: queues `call` and asks the user-interface thread to run it.
  // False when the dialog is gone.
  bool queue_call(CallQueue::Call& call);
  // User-interface side: runs the queued calls, oldest first.
  void run_queued_calls();
  void on_thread_end();

  // The steps of Create().
  void set_window_style(const DialogTemplate& t);
  void set_font(const DialogTemplate& t);
  void set_size(const DialogTemplate& t);
  // Returns the controls in the template's order.
  std::vector<QWidget*> build_controls(const DialogTemplate& t);
  void connect_buttons(const DialogTemplate& t, const std::vector<QWidget*>& built);
  void focus_first_tab_stop(const DialogTemplate& t);

  // Runs the owner's OnPaint; true when it asked for the default painting.
  bool paint(QWidget* target);
  void request_close(QCloseEvent* event);
  QWidget* control(int id) const {
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
  }
  int id_of(const QWidget* w) const {
    for (const auto& entry : controls) {
      if (entry.second == w) return entry.first;
    }
    return 0;
  }

  CDialog* owner;
  QPointer<DialogWidget> widget;
  std::map<int, QWidget*> controls;
  BaseUnits base{0, 0};
  int listener = 0;
  bool close_pending = false;
  // Set on the user-interface thread, read on any.
  std::atomic<bool> closed{true};
  const std::shared_ptr<CallQueue> queue = std::make_shared<CallQueue>();
  QPainter* painter = nullptr;
  bool default_paint = false;
  // A key that travels up from a control to its parents is one message.
  const QEvent* last_key = nullptr;
  const QObject* last_key_target = nullptr;
};

class DialogWidget final : public QDialog {
 public:
  DialogWidget(CDialog::Impl* impl, QWidget* parent) : QDialog(parent), impl_(impl) {}

 protected:
  void closeEvent(QCloseEvent* event) override { impl_->request_close(event); }
  void paintEvent(QPaintEvent* event) override {
    if (impl_->paint(this)) QDialog::paintEvent(event);
  }

 public:
  void base_close_event(QCloseEvent* event) { QDialog::closeEvent(event); }
  void done(int r) override {
    impl_->closed.store(true, std::memory_order_release);
    QDialog::done(r);
  }

 private:
  CDialog::Impl* impl_;
};

CDialog::Impl::~Impl() {
  {
    // Calls still queued are turned away; their workers carry on without
    // the window.
    std::lock_guard<std::mutex> hold(queue->lock);
    queue->open = false;
    for (CallQueue::Call* call : queue->calls) call->done = true;
    queue->calls.clear();
  }
  queue->answered.notify_all();
  if (listener != 0) workers::remove_end_listener(listener);
  delete widget.data();
}

bool CDialog::Impl::queue_call(CallQueue::Call& call) {
  // Its own share of the queue: the wait below may end because the dialog
  // went away.
  const std::shared_ptr<CallQueue> shared = queue;
  std::unique_lock<std::mutex> hold(shared->lock);
  if (!shared->open) return false;
  shared->calls.push_back(&call);
  if (!shared->wake_posted) {
    shared->wake_posted = true;
    // Posted under the lock: the dialog cannot go meanwhile, and the event,
    // made here, is released only after the user-interface thread has taken
    // the lock in turn.
    QCoreApplication::postEvent(this, new_wake_up());
  }
  shared->answered.wait(hold, [&call] { return call.done; });
  return call.ran;
}

// The only events this object gets are the wake-ups.
void CDialog::Impl::customEvent(QEvent* /*wake_up*/) { run_queued_calls(); }

void CDialog::Impl::run_queued_calls() {
  std::unique_lock<std::mutex> hold(queue->lock);
  queue->wake_posted = false;
  while (!queue->calls.empty()) {
    CallQueue::Call* call = queue->calls.front();
    queue->calls.pop_front();
    if (!queue->calls.empty() && !queue->wake_posted) {
      // A call may open a message box; its own event loop then runs the
      // calls behind it instead of leaving them to wait for the box.
      queue->wake_posted = true;
      QCoreApplication::postEvent(this, new_wake_up());
    }
    hold.unlock();
    // Once the window is closing, or gone with a parent, a call runs no
    // more, and its worker leaves the window alone.
    const bool run = !owner->IsClosing() && widget != nullptr;
    if (run) call->fn();
    hold.lock();
    call->ran = run;
    call->done = true;
    queue->answered.notify_all();
  }
}

void CDialog::Impl::request_close(QCloseEvent* event) {
  if (AfxRunningThreadCount() > 0) {
    // Workers still use the window: stop them, and close once the last one
    // has ended. Waiting for them here could wait for a worker that waits
    // for this thread.
    event->ignore();
    if (!close_pending) {
      close_pending = true;
      owner->m_bClosing.store(true, std::memory_order_release);
      owner->OnCloseWhileThreadsRun();
    }
    return;
  }
  owner->m_bClosing.store(true, std::memory_order_release);
  widget->base_close_event(event);
}

bool CDialog::Impl::paint(QWidget* target) {
  QPainter p(target);
  painter = &p;
  default_paint = false;
  owner->OnPaint();
  painter = nullptr;
  return default_paint;
}

void CDialog::Impl::on_thread_end() {
  if (close_pending && AfxRunningThreadCount() == 0 && widget) widget->close();
}

bool CDialog::Impl::eventFilter(QObject* watched, QEvent* event) {
  // Keys go to windows and widgets. Other objects' events are passed on
  // unread: among them are the wake-ups of the call queues, which must not
  // be read before their queue's lock is held.
  if (!watched->isWidgetType() && !watched->isWindowType()) return false;
  if (event->type() == QEvent::KeyRelease) {
    last_key = nullptr;
    return false;
  }
  if (event->type() != QEvent::KeyPress || !widget) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  if (target == nullptr || target->window() != widget) return false;
  if (event == last_key && last_key_target != nullptr &&
      static_cast<const QObject*>(target) != last_key_target &&
      target->isAncestorOf(static_cast<const QWidget*>(last_key_target))) {
    return false;  // the same key passed on to a parent: already seen
  }
  last_key = event;
  last_key_target = target;

  const auto* key = static_cast<QKeyEvent*>(event);
  const unsigned vk = virtual_key(key->key());
  if (vk == 0) return false;
  MSG msg{id_of(target), WM_KEYDOWN, vk};
  if (owner->PreTranslateMessage(&msg)) return true;
  if (msg.wParam == 0) return true;  // the dialog dropped the key
  if (msg.wParam == VK_ESCAPE) {
    widget->close();
    return true;
  }
  if (msg.wParam == VK_RETURN) {
    // No default button: Enter presses the focused push button, if any.
    if (auto* button = qobject_cast<QPushButton*>(widget->focusWidget())) button->click();
    return true;
  }
  return false;
}

CDialog::CDialog(const DialogTemplate& dialog_template, CDialog* parent)
    : m_pTemplate(&dialog_template), m_pParent(parent), m_pImpl(std::make_unique<Impl>(this)) {}

CDialog::~CDialog() {
  if (QCoreApplication::instance() != nullptr) qApp->removeEventFilter(m_pImpl.get());
}

bool CDialog::Create() {
  if (QApplication::instance() == nullptr) return false;
  if (m_pImpl->widget) return true;
  Impl& impl = *m_pImpl;
  const DialogTemplate& t = *m_pTemplate;

  QWidget* parent = m_pParent != nullptr ? m_pParent->m_pImpl->widget.data() : nullptr;
  impl.widget = new DialogWidget(&impl, parent);
  impl.closed.store(false, std::memory_order_release);
  impl.set_window_style(t);
  impl.set_font(t);
  impl.set_size(t);
  impl.connect_buttons(t, impl.build_controls(t));

  qApp->installEventFilter(&impl);
  impl.listener = workers::add_end_listener([&impl] { impl.on_thread_end(); });

  if (OnInitDialog()) impl.focus_first_tab_stop(t);
  return true;
}

void CDialog::Impl::set_window_style(const DialogTemplate& t) {
  // A top-level window of its own (not a transient dialog), so it gets a
  // taskbar entry.
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
  if (t.style & kDialogCaption) flags |= Qt::WindowTitleHint;
  if (t.style & kDialogSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (t.style & kDialogMinimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  if (t.style & kDialogMaximizeBox) flags |= Qt::WindowMaximizeButtonHint;
  widget->setWindowFlags(flags);
  widget->setWindowTitle(QString::fromUtf8(t.caption));
}

// The dialog units of the whole layout come from this font.
void CDialog::Impl::set_font(const DialogTemplate& t) {
  QFont font(font_family(t.font_face));
  font.setPointSize(t.font_points);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  widget->setFont(font);
  const QFontMetrics metrics(font, widget);
  base = base_units_from_font(metrics.horizontalAdvance(QStringLiteral(
                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")),
                              metrics.height());
}

void CDialog::Impl::set_size(const DialogTemplate& t) {
  const PixelRect client = to_pixels(UnitRect{0, 0, t.rect.cx, t.rect.cy}, base);
  if (t.style & kDialogSizingBorder) {
    widget->resize(client.width, client.height);
  } else {
    widget->setFixedSize(client.width, client.height);
  }
}

namespace {

QWidget* make_control(const ControlTemplate& c, QWidget* parent) {
  const QString text = c.text != nullptr ? QString::fromUtf8(c.text) : QString();
  switch (c.kind) {
    case ControlKind::Edit: {
      auto* edit = new QLineEdit(text, parent);
      edit->setFrame((c.style & kStyleBorder) != 0);
      return edit;
    }
    case ControlKind::Label: {
      auto* label = new QLabel(text, parent);
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(((c.style & kStyleAlignCenter) ? Qt::AlignHCenter : Qt::AlignLeft) |
                          Qt::AlignTop);
      return label;
    }
    case ControlKind::GroupBox: {
      auto* box = new QGroupBox(text, parent);
      box->setStyleSheet(group_box_style(QFontMetrics(parent->font(), parent).height()));
      // Drawn behind its neighbours and blind to the mouse, as a frame is.
      box->setAttribute(Qt::WA_TransparentForMouseEvents);
      return box;
    }
    case ControlKind::PushButton: {
      auto* button = new QPushButton(text, parent);
      button->setAutoDefault(false);
      button->setDefault(false);
      return button;
    }
  }
  return nullptr;
}

// Where the control sits, whether Tab, a click or nothing gives it the
// focus, and whether it starts greyed.
void place_control(QWidget* control, const ControlTemplate& c, BaseUnits base) {
  const PixelRect r = to_pixels(c.rect, base);
  control->setGeometry(r.x, r.y, r.width, r.height);
  if (c.style & kStyleTabStop) {
    control->setFocusPolicy(Qt::StrongFocus);
  } else if (c.kind == ControlKind::Edit || c.kind == ControlKind::PushButton) {
    control->setFocusPolicy(Qt::ClickFocus);
  } else {
    control->setFocusPolicy(Qt::NoFocus);
  }
  if (c.style & kStyleDisabled) control->setEnabled(false);
}

// A label made the buddy of the edit beside it gives that edit its name and
// a labelled-by relation for screen readers; an edit has no text of its own
// that a reader could speak.
void name_edits_after_labels(const DialogTemplate& t, const std::vector<QWidget*>& built) {
  for (std::size_t i = 0; i < t.control_count && i < built.size(); ++i) {
    const std::size_t label_index = label_of_edit(t, i);
    if (label_index >= built.size()) continue;
    if (auto* label = qobject_cast<QLabel*>(built[label_index])) label->setBuddy(built[i]);
  }
}

}  // namespace

std::vector<QWidget*> CDialog::Impl::build_controls(const DialogTemplate& t) {
  std::vector<QWidget*> built;
  std::vector<QWidget*> focus_chain;
  std::vector<QGroupBox*> group_boxes;
  for (std::size_t i = 0; i < t.control_count; ++i) {
    const ControlTemplate& c = t.controls[i];
    QWidget* control = make_control(c, widget);
    built.push_back(control);
    if (control == nullptr) continue;
    place_control(control, c, base);
    if (c.style & kStyleTabStop) focus_chain.push_back(control);
    if (auto* box = qobject_cast<QGroupBox*>(control)) group_boxes.push_back(box);
    if (c.id != kStaticId) {
      control->setObjectName(QString::number(c.id));
      controls[c.id] = control;
    }
  }
  for (QGroupBox* box : group_boxes) box->lower();
  name_edits_after_labels(t, built);
  // Tab goes through the tab stops in the template's order.
  for (std::size_t i = 1; i < focus_chain.size(); ++i) {
    QWidget::setTabOrder(focus_chain[i - 1], focus_chain[i]);
  }
  return built;
}

// A click on a push button reaches OnCommand with the button's id.
void CDialog::Impl::connect_buttons(const DialogTemplate& t, const std::vector<QWidget*>& built) {
  CDialog* dialog = owner;
  for (std::size_t i = 0; i < t.control_count && i < built.size(); ++i) {
    auto* button = qobject_cast<QPushButton*>(built[i]);
    if (button == nullptr) continue;
    const int id = t.controls[i].id;
    QObject::connect(button, &QPushButton::clicked, widget,
                     [dialog, id] { dialog->OnCommand(id); });
  }
}

void CDialog::Impl::focus_first_tab_stop(const DialogTemplate& t) {
  // The first enabled control that Tab reaches takes the focus.
  for (std::size_t i = 0; i < t.control_count; ++i) {
    const ControlTemplate& c = t.controls[i];
    QWidget* target = control(c.id);
    if ((c.style & kStyleTabStop) && target != nullptr && target->isEnabled()) {
      target->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

void CDialog::ShowWindow() {
  Invoke([this] {
    QWidget* w = m_pImpl->widget;
    if (w == nullptr) return;
    // The template places the window at 0, 0 without asking to be centred;
    // the dialog manager centres it on the screen then.
    QScreen* screen = m_pParent != nullptr && m_pParent->m_pImpl->widget
                          ? m_pParent->m_pImpl->widget->screen()
                          : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
      const QRect area = screen->availableGeometry();
      w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
    }
    w->show();
  });
}

int CDialog::DoModal() {
  if (!Create()) return -1;
  ShowWindow();
  const int result = m_pImpl->widget->exec();
  return result == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CDialog::Close() {
  // Refused once the window is closing, which is then already under way.
  Invoke([this] {
    if (QWidget* w = m_pImpl->widget) w->close();
  });
}

bool CDialog::IsClosed() const { return m_pImpl->closed.load(std::memory_order_acquire); }

bool CDialog::Invoke(const std::function<void()>& fn) {
  if (AfxIsUiThread()) {
    fn();
    return true;
  }
  if (IsClosing() || m_pImpl->widget == nullptr) return false;
  // Blocking, as a sent window message is.
  CallQueue::Call call(fn);
  return m_pImpl->queue_call(call);
}

int CDialog::GetFocusId() const {
  int id = 0;
  const_cast<CDialog*>(this)->Invoke([this, &id] {
    if (QWidget* w = m_pImpl->widget) id = m_pImpl->id_of(w->focusWidget());
  });
  return id;
}

void CDialog::GotoDlgCtrl(int id) {
  Invoke([this, id] {
    if (QWidget* c = m_pImpl->control(id)) c->setFocus(Qt::TabFocusReason);
  });
}

void CDialog::ParkFocus() {
  Invoke([this] {
    // The dialog's own widget takes no key it would act on: Space and
    // letters go nowhere, Enter and Escape are filtered above, and Tab moves
    // along the focus chain as from any control.
    if (QWidget* w = m_pImpl->widget) w->setFocus(Qt::OtherFocusReason);
  });
}

bool CDialog::IsFocusParked() const {
  bool parked = false;
  const_cast<CDialog*>(this)->Invoke([this, &parked] {
    QWidget* w = m_pImpl->widget;
    if (w == nullptr) return;
    const QWidget* focus = w->focusWidget();
    parked = focus == nullptr || focus == w;
  });
  return parked;
}

int CDialog::GetNextDlgTabItem(int id) const {
  int next = 0;
  const_cast<CDialog*>(this)->Invoke([this, id, &next] {
    const DialogTemplate& t = *m_pTemplate;
    std::size_t start = 0;
    for (std::size_t i = 0; i < t.control_count; ++i) {
      if (t.controls[i].id == id) start = i;
    }
    for (std::size_t step = 1; step <= t.control_count; ++step) {
      const ControlTemplate& c = t.controls[(start + step) % t.control_count];
      QWidget* control = m_pImpl->control(c.id);
      if ((c.style & kStyleTabStop) && control != nullptr && control->isEnabled()) {
        next = c.id;
        return;
      }
    }
  });
  return next;
}

void CDialog::SetIcon(HICON icon, bool /*big_icon*/) {
  // One window icon carries every size; the big and the small one are the
  // same images.
  Invoke([this, icon] {
    if (icon != nullptr && m_pImpl->widget) m_pImpl->widget->setWindowIcon(icon->icon);
  });
}

bool CDialog::IsIconic() const {
  bool iconic = false;
  const_cast<CDialog*>(this)->Invoke(
      [this, &iconic] { iconic = m_pImpl->widget != nullptr && m_pImpl->widget->isMinimized(); });
  return iconic;
}

PixelRect CDialog::GetClientRect() const {
  PixelRect rect{0, 0, 0, 0};
  const_cast<CDialog*>(this)->Invoke([this, &rect] {
    if (const QWidget* w = m_pImpl->widget) rect = PixelRect{0, 0, w->width(), w->height()};
  });
  return rect;
}

void CDialog::DrawIcon(int x, int y, HICON icon) {
  if (m_pImpl->painter == nullptr || icon == nullptr) return;
  m_pImpl->painter->drawPixmap(x, y, icon->icon.pixmap(SystemIconWidth(), SystemIconHeight()));
}

void CDialog::OnPaint() { m_pImpl->default_paint = true; }

void Window::EnableWindow(bool enable) {
  if (m_pDialog == nullptr) return;
  CDialog* d = m_pDialog;
  const int id = m_nID;
  d->Invoke([d, id, enable] {
    if (QWidget* c = d->impl()->control(id)) c->setEnabled(enable);
  });
}

bool Window::IsWindowEnabled() const {
  if (m_pDialog == nullptr) return false;
  CDialog* d = m_pDialog;
  const int id = m_nID;
  bool enabled = false;
  d->Invoke([d, id, &enabled] {
    if (QWidget* c = d->impl()->control(id)) enabled = c->isEnabled();
  });
  return enabled;
}

void Window::SetWindowText(const std::string& text) {
  if (m_pDialog == nullptr) return;
  CDialog* d = m_pDialog;
  const int id = m_nID;
  d->Invoke([d, id, &text] {
    QWidget* c = d->impl()->control(id);
    const QString value = to_qt(text);
    if (auto* edit = qobject_cast<QLineEdit*>(c)) {
      edit->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(c)) {
      label->setText(value);
    } else if (auto* button = qobject_cast<QPushButton*>(c)) {
      button->setText(value);
    } else if (auto* box = qobject_cast<QGroupBox*>(c)) {
      box->setTitle(value);
    }
  });
}

std::string Window::GetWindowText() const {
  if (m_pDialog == nullptr) return std::string();
  CDialog* d = m_pDialog;
  const int id = m_nID;
  std::string text;
  d->Invoke([d, id, &text] {
    QWidget* c = d->impl()->control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(c)) {
      text = from_qt(edit->text());
    } else if (auto* label = qobject_cast<QLabel*>(c)) {
      text = from_qt(label->text());
    } else if (auto* button = qobject_cast<QPushButton*>(c)) {
      text = from_qt(button->text());
    } else if (auto* box = qobject_cast<QGroupBox*>(c)) {
      text = from_qt(box->title());
    }
  });
  return text;
}

void Window::SetFocus() {
  if (m_pDialog != nullptr) m_pDialog->GotoDlgCtrl(m_nID);
}

HICON LoadIcon(int resource_id) {
  // The program's icons live in its Qt resources, one folder per icon id
  // holding the images of every size.
  static std::map<int, std::unique_ptr<IconData>> cache;
  auto it = cache.find(resource_id);
  if (it != cache.end()) return it->second.get();
  const QDir folder(QStringLiteral(":/icons/%1").arg(resource_id));
  auto data = std::make_unique<IconData>();
  for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
    data->icon.addFile(folder.filePath(name));
  }
  if (data->icon.isNull()) return nullptr;
  return cache.emplace(resource_id, std::move(data)).first->second.get();
}

int SystemIconWidth() {
  return QApplication::instance() != nullptr
             ? QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize)
             : 32;
}

int SystemIconHeight() { return SystemIconWidth(); }

namespace qt {

QWidget* dialog_widget(const CDialog& dialog) { return dialog.impl()->widget; }

QWidget* control_widget(const CDialog& dialog, int id) { return dialog.impl()->control(id); }

BaseUnits dialog_base_units(const CDialog& dialog) { return dialog.impl()->base; }

int queued_calls(const CDialog& dialog) {
  CallQueue& queue = *dialog.impl()->queue;
  std::lock_guard<std::mutex> hold(queue.lock);
  return static_cast<int>(queue.calls.size());
}

}  // namespace qt
}  // namespace qv::fw
