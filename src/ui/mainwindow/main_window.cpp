/*
 * Runs the main window from start to end: it builds the top strip, splitters and panels, takes
 * refresh, log and close requests from other threads, filters the application's events and decides
 * what a close must announce or refuse. A request from another thread tests an atomic flag and is
 * posted to the application's event loop, where the guarded window pointer is read again because
 * the window may have gone in between. Two more flags merge bursts of immediate and delayed
 * refreshes. The constructor registers a window that has a snapshot source as the reachable one,
 * and the destructor takes that back before the members go. eventFilter deals with cursors, wheel
 * forwarding and list presses itself, then offers the event to the list, card and drop handlers in
 * a fixed order.
 */
#include "ui/mainwindow/main_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHoverEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>

#include "core/build_identity.h"
#include "core/ui_text_ids.h"
#include "runtime/core/rip_exit_words.h"
#include "runtime/core/runtime_results.h"
#include "ui/mainwindow/announcer.h"
#include "ui/mainwindow/direct_print_controls.h"
#include "ui/mainwindow/log_panel.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/mainwindow/preview_canvas.h"
#include "ui/mainwindow/queue_signatures.h"
#include "ui/mainwindow/splitters.h"
#include "ui/mainwindow/vector_icons.h"
#include "ui/mainwindow/window_stall_monitor.h"
#include "ui/mainwindow/window_style.h"
#include "ui/theme/app_icon_xpm.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn::qtui {

namespace id = ui_text_id;

// The widget accessors read guarded pointers: null once a widget is gone.
QPlainTextEdit* QtMainWindowPreview::log_view() const { return log_view_; }
PreparationListWidget* QtMainWindowPreview::preparation_list() const { return preparation_list_; }
QListWidget* QtMainWindowPreview::rip_output_list() const { return rip_output_list_; }
QListWidget* QtMainWindowPreview::direct_print_list() const { return direct_print_list_; }
QSplitter* QtMainWindowPreview::horizontal_splitter() const { return horizontal_splitter_; }
QSplitter* QtMainWindowPreview::vertical_splitter() const { return vertical_splitter_; }

namespace {

// The one reachable window: the guarded pointer is read on the GUI thread only; other threads
// test the atomic flag before they post a call that reads the pointer on the GUI thread.
QPointer<QtMainWindowPreview>& main_window_instance() {
  // A QPointer becomes null by itself when its window is destroyed, so a posted call that runs
  // late finds null instead of a dangling pointer.
  static QPointer<QtMainWindowPreview> instance;
  return instance;
}
// These flags are what other threads may touch. The first mirrors whether a window is registered;
// the second is true while a posted refresh has not run yet; the third is true from the moment a
// delayed refresh is accepted until its timer fires.
std::atomic<bool> main_window_reachable{false};
std::atomic<bool> refresh_queued{false};
std::atomic<bool> delayed_refresh_armed{false};

// False when there is no application object yet or any more, so callers that get false must still
// test QCoreApplication::instance() before they post anything.
bool on_gui_thread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// The window when called on the GUI thread with a QApplication and a live window, else null.
QtMainWindowPreview* gui_thread_window() {
  if (qt_application() == nullptr) return nullptr;
  return main_window_instance().data();
}

// Returns the pointer by reference so that the creating code and the timer's destroyed handler
// change the same variable.
QTimer*& delayed_refresh_timer() {
  static QTimer* timer = nullptr;
  return timer;
}

// Runs on the GUI thread, either called directly or through a posted call, with
// delayed_refresh_armed already set by the caller. Every path must therefore lead to the flag
// being cleared: here at once when no QApplication exists, otherwise in the timeout handler. A
// flag left set would make later delayed requests return true without starting anything.
void start_delayed_refresh(int delay_ms) {
  QApplication* app = qt_application();
  if (app == nullptr) {
    delayed_refresh_armed.store(false);
    return;
  }
  QTimer*& timer = delayed_refresh_timer();
  // The timer is a child of the application and dies with it. The parent test covers a timer that
  // belongs to a different application object, and the destroyed handler below resets the pointer
  // so that it is not read after deletion.
  if (timer == nullptr || timer->parent() != app) {
    timer = new QTimer(app);
    timer->setObjectName("qelvoDelayedRefreshTimer");
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, app, [] {
      // Cleared before the refresh, so a delayed request made while the refresh runs can arm the
      // timer again.
      delayed_refresh_armed.store(false);
      refresh_main_window_from_any_thread();
    });
    QObject::connect(timer, &QObject::destroyed, [] { delayed_refresh_timer() = nullptr; });
  }
  timer->start(delay_ms);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entry points

bool request_main_window_refresh() { return refresh_main_window_from_any_thread(); }

bool refresh_main_window_from_any_thread() {
  if (on_gui_thread()) {
    QtMainWindowPreview* window = gui_thread_window();
    if (window == nullptr) return false;
    // A refresh that runs here also reopens the queue: a request arriving from another thread
    // during it posts a new call instead of relying on one posted earlier.
    refresh_queued.store(false);
    window->refresh_main_window_slot();
    return true;
  }
  if (!main_window_reachable.load()) return false;
  bool expected = false;
  // One posted refresh serves any number of requests. If three threads ask before the event loop
  // gets to it, the first changes the flag from false to true and posts, and the other two fail
  // the exchange and return true, since the waiting call will read a snapshot later than their
  // request.
  if (!refresh_queued.compare_exchange_strong(expected, true)) return true;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    refresh_queued.store(false);
    return false;
  }
  QMetaObject::invokeMethod(
      app,
      [] {
        // The flag drops before the snapshot is read. Dropped afterwards, a change made during the
        // refresh could find the flag still set, post nothing and stay off the screen until some
        // later refresh.
        refresh_queued.store(false);
        if (QtMainWindowPreview* window = main_window_instance().data()) window->refresh_main_window_slot();
      },
      Qt::QueuedConnection);
  return true;
}

// Lines are not merged as refreshes are: each call from another thread posts its own event with
// its own copy of the text, because the caller's string may be gone when the event runs. Lines
// from one thread keep their order. True for a posted line means it was queued; if the window
// closes first, the line is dropped.
bool append_main_window_log_line(const std::string& text) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  if (on_gui_thread()) {
    QtMainWindowPreview* window = main_window_instance().data();
    if (window == nullptr) return false;
    window->append_log_line(text);
    return true;
  }
  if (!main_window_reachable.load()) return false;
  QMetaObject::invokeMethod(
      app,
      [text] {
        if (QtMainWindowPreview* window = main_window_instance().data()) window->append_log_line(text);
      },
      Qt::QueuedConnection);
  return true;
}

bool schedule_main_window_refresh(int delay_ms) {
  const bool gui = on_gui_thread();
  // The GUI thread can look at the window itself; another thread may read only the atomic flag,
  // never the guarded pointer.
  if (gui ? gui_thread_window() == nullptr : !main_window_reachable.load()) return false;
  // A delay of 0 or less becomes 1 ms and 5000 becomes 1000 ms. The first accepted request sets
  // the time: when 800 ms is armed and a request for 50 ms follows, the second returns true and
  // the refresh still comes after the 800 ms.
  const int delay = std::clamp(delay_ms, 1, 1000);
  bool expected = false;
  if (!delayed_refresh_armed.compare_exchange_strong(expected, true)) return true;
  if (gui) {
    start_delayed_refresh(delay);
    return true;
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    delayed_refresh_armed.store(false);
    return false;
  }
  QMetaObject::invokeMethod(app, [delay] { start_delayed_refresh(delay); }, Qt::QueuedConnection);
  return true;
}

// The installed hooks capture no window. They find it through the guarded pointer when the posted
// call runs, so a hook called after the window has closed ends in a refresh that returns false.
void install_runtime_window_refresh_hooks() {
  static std::atomic<bool> posted{false};
  gui::runtime::install_main_window_refresh_hook([] {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    bool expected = false;
    if (!posted.compare_exchange_strong(expected, true)) return;
    QMetaObject::invokeMethod(
        app,
        [] {
          // Reset before the refresh, so a runtime request raised while the refresh is running
          // posts another pass rather than being swallowed.
          posted.store(false);
          (void)request_main_window_refresh();
        },
        Qt::QueuedConnection);
  });
  gui::runtime::install_main_window_scheduled_refresh_hook(
      [](int delay_ms) { return schedule_main_window_refresh(delay_ms); });
}

// The result depends on the thread. On the GUI thread it is what close() returned, so false when
// closeEvent refused. From another thread true says no more than that the close was posted, and it
// may still be refused later.
bool close_main_window_async() {
  if (on_gui_thread()) {
    QtMainWindowPreview* window = gui_thread_window();
    return window != nullptr && window->close();
  }
  if (!main_window_reachable.load()) return false;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  QMetaObject::invokeMethod(
      app,
      [] {
        if (QtMainWindowPreview* window = main_window_instance().data()) window->close();
      },
      Qt::QueuedConnection);
  return true;
}

// Looks first for the registered window, then through the top-level widgets for one that never
// registered because it has no snapshot source. The loop stops as soon as a window is known, so
// one window at most is ended.
bool end_main_window(const std::string& line) {
  if (!on_gui_thread() || qt_application() == nullptr) return false;
  QtMainWindowPreview* window = gui_thread_window();
  // A window without a runtime (the sample shell) is not the reachable one, and ends all the same.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (window != nullptr) break;
    window = dynamic_cast<QtMainWindowPreview*>(widget);
  }
  if (window == nullptr) return false;
  window->end_as_exit(line);
  return true;
}

// Called before and after show(), because the frame height is known only for a shown window. With
// 728 px available and a height of 780, the first call gives min(780, max(620, 648)) = 648; with a
// 28 px frame the second gives max(620, 728 - 80 - 28) = 620. The floors of 900 and 620 hold on
// smaller screens too. A window whose geometry property says it was restored is left where it is.
void fit_main_window_to_screen(QWidget* window) {
  if (window == nullptr) return;
  if (window->property("qelvo.mainWindowGeometryRestored").toBool()) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  // The title bar and borders the window manager adds count too, once the window is shown (none
  // before): the whole frame fits inside the 40 px margins below.
  const int frame_h = std::max(0, window->frameGeometry().height() - window->height());
  const int width = std::min(window->width(), std::max(900, available.width() - 80));
  const int height = std::min(window->height(), std::max(620, available.height() - 80 - frame_h));
  // On a small screen (768 px high) the fitted size wins over the window's minimum (1060 x 700),
  // which would otherwise keep its bottom below the screen's.
  if (window->minimumWidth() > width) window->setMinimumWidth(width);
  if (window->minimumHeight() > height) window->setMinimumHeight(height);
  if (width != window->width() || height != window->height()) window->resize(width, height);
  window->move(available.left() + 40, available.top() + 40);
}

// The built-in pixmap goes in first, so the icon has an image even when the resource cannot be
// read. After that each image the .ico holds is added, which lets Qt pick the nearest size. The
// count is raised to at least 1 because a reader may report 0 while one read still works, and
// images that fail to decode are skipped.
QIcon main_window_icon() {
  QIcon icon;
  icon.addPixmap(QPixmap(kQelvoAppIconXpm));
  QImageReader reader(QStringLiteral(":/qelvo/QV-app.ico"));
  const int count = std::max(1, reader.imageCount());
  for (int i = 0; i < count; ++i) {
    if (i > 0 && !reader.jumpToImage(i)) break;
    const QImage image = reader.read();
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

// Handle 0 lies before the first widget and Qt keeps it hidden, so the loop starts at 1. The
// handles get a plain arrow because the resize cursor comes from set_splitter_cursor, driven by
// the mouse events in eventFilter.
void style_splitter_handles(QSplitter* splitter) {
  if (splitter == nullptr) return;
  splitter->setHandleWidth(1);
  for (int i = 1; i < splitter->count(); ++i) {
    if (QSplitterHandle* handle = splitter->handle(i)) handle->setCursor(Qt::ArrowCursor);
  }
}

// The window is on the heap and is deleted after exec() returns and before this function does, so
// its destructor still runs with a live QApplication and can remove the event filter and restore
// the cursor.
int run_main_window_shell(MainWindowSnapshot initial_snapshot, MainWindowCallbacks callbacks) {
  if (qt_application() == nullptr) {
    callbacks = MainWindowCallbacks{};
    return 2;
  }
  auto* window = new QtMainWindowPreview(initial_snapshot, std::move(callbacks));
  fit_main_window_to_screen(window);
  window->show();
  fit_main_window_to_screen(window);
  const int result = QApplication::exec();
  delete window;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Construction and the shell

QtMainWindowPreview::QtMainWindowPreview(const MainWindowSnapshot& initial_snapshot, MainWindowCallbacks callbacks)
    : QMainWindow(nullptr), callbacks_(std::move(callbacks)), announcer_(std::make_unique<RipOutputAnnouncer>()) {
  auto_refresh_ = callbacks_.auto_refresh;
  register_mainwindow_icon_resources();
  install_accessibility_factory();
  // Only a window fed by a runtime service or a snapshot callback becomes reachable for other
  // threads. A sample window without one stays unregistered, so refresh requests return false
  // instead of asking it for data.
  if (has_snapshot_source()) {
    main_window_instance() = this;
    main_window_reachable.store(true);
  }

  quantity_commit_timer_ = new QTimer(this);
  quantity_commit_timer_->setObjectName("quantityCommitTimer");
  quantity_commit_timer_->setSingleShot(true);
  // A single shot of 1 ms gathers the quantity changes made in one pass of the event loop into one
  // flush. closeEvent calls the same flush directly, so a change made just before closing does not
  // depend on this timer.
  quantity_commit_timer_->setInterval(1);
  connect(quantity_commit_timer_, &QTimer::timeout, this, [this] { flush_pending_quantity_commits(); });
  rip_output_selection_timer_ = new QTimer(this);
  rip_output_selection_timer_->setObjectName("ripOutputSelectionTimer");
  rip_output_selection_timer_->setSingleShot(true);
  rip_output_selection_timer_->setInterval(140);

  // Any mode other than the two known names falls back to "file", so the rest of the window never
  // holds an unknown mode string.
  output_mode_ = initial_snapshot.output_mode == "tcp" || initial_snapshot.output_mode == "hoson_direct"
                     ? initial_snapshot.output_mode
                     : "file";
  tcp_auto_send_ = initial_snapshot.output_tcp_auto_send;

  const BuildIdentity identity = build_identity();
  setWindowTitle(QString::fromUtf8(("QELVO v" + identity.version + " " + identity.build_id).c_str()));
  setWindowIcon(main_window_icon());
  setMinimumSize(1060, 700);
  resize(1240, 780);
  setAcceptDrops(true);
  setCursor(Qt::ArrowCursor);
  setStyleSheet(main_window_style_sheet());

  build_menus();
  build_shell(initial_snapshot);
  restore_main_window_state();

  if (QApplication* app = qt_application()) {
    // The filter goes on the application, not on single widgets, so it also sees events of objects
    // outside this window; eventFilter sorts those out by walking the parents. It is installed
    // after build_shell, so events sent while the panels are built do not pass through it. The
    // flag tells the destructor to remove it.
    app->installEventFilter(this);
    event_filter_installed_ = true;
  }

  statusBar()->setObjectName("mainStatusBar");
  statusBar()->setSizeGripEnabled(false);
  statusBar()->showMessage(window_ui_text(id::StatusReady));

  if (has_snapshot_source() && auto_refresh_) {
    refresh_timer_ = new QTimer(this);
    refresh_timer_->setObjectName("refreshTimer");
    connect(refresh_timer_, &QTimer::timeout, this, [this] { on_refresh_timer(); });
    refresh_clock_ = new QElapsedTimer;
    refresh_clock_->start();
    refresh_timer_->start(30000);
  }
  // The timer exists whenever the callback does, but it starts here only if the first snapshot
  // already reports the interlock. It then polls once a second, independently of the refresh
  // timer's slower pace.
  if (has_snapshot_source() && callbacks_.direct_print_interlock_active) {
    interlock_poll_timer_ = new QTimer(this);
    interlock_poll_timer_->setObjectName("interlockPollTimer");
    interlock_poll_timer_->setInterval(1000);
    connect(interlock_poll_timer_, &QTimer::timeout, this, [this] { poll_direct_print_interlock(); });
    if (initial_snapshot.direct_print_process_interlock) interlock_poll_timer_->start();
  }
  if (has_snapshot_source()) {
    activity_timer_ = new QTimer(this);
    activity_timer_->setObjectName("activityTimer");
    connect(activity_timer_, &QTimer::timeout, this, [this] { on_activity_tick(); });
    activity_timer_->start(60000);
    update_check_timer_ = new QTimer(this);
    update_check_timer_->setObjectName("updateCheckTimer");
    connect(update_check_timer_, &QTimer::timeout, this, [this] { on_update_check_tick(); });
    update_check_timer_->start(3600000);
  }
  if (!callbacks_.startup_requests.empty()) {
    // The requests are copied into the closure and run from a zero-delay timer, so they start in
    // the event loop, after the constructor has returned, and not on a half-built window. With the
    // window as context object, the call is dropped if the window is destroyed first.
    const std::vector<MainWindowCommandRequest> requests = callbacks_.startup_requests;
    QTimer::singleShot(0, this, [this, requests] { run_startup_requests(requests); });
  }
  apply_dark_title_bar(this);
  stall_monitor_ = new WindowStallMonitor(this);
}

// A held motion is released first, while the callbacks still exist. The registration is withdrawn
// next, but only if it names this window or nothing, so destroying one window does not unregister
// another. The cursor and the event filter are application-wide and would outlast the window if
// they were left in place. The clock is no QObject and has no parent to delete it, hence the
// explicit delete.
QtMainWindowPreview::~QtMainWindowPreview() {
  release_direct_print_hold();
  if (main_window_instance().data() == this || main_window_instance().isNull()) {
    main_window_instance() = nullptr;
    main_window_reachable.store(false);
  }
  if (override_cursor_installed_ && QGuiApplication::overrideCursor() != nullptr) {
    QGuiApplication::restoreOverrideCursor();
  }
  override_cursor_installed_ = false;
  if (event_filter_installed_) {
    if (QApplication* app = qt_application()) app->removeEventFilter(this);
  }
  delete refresh_clock_;
}

bool QtMainWindowPreview::has_snapshot_source() const {
  return callbacks_.runtime_service != nullptr || static_cast<bool>(callbacks_.snapshot);
}

// Not const because winId() creates the native window when there is none yet.
NativeWindowId QtMainWindowPreview::native_window_id() { return static_cast<NativeWindowId>(winId()); }

void QtMainWindowPreview::build_shell(const MainWindowSnapshot& snapshot) {
  root_ = new QWidget;
  root_->setObjectName("qtMainRoot");
  auto* root_layout = new QVBoxLayout(root_);
  root_layout->setContentsMargins(0, 0, 0, 0);
  root_layout->setSpacing(0);

  top_strip_ = new QWidget;
  top_strip_->setObjectName("topToolStrip");
  top_strip_->setAttribute(Qt::WA_StyledBackground);
  top_strip_layout_ = new QGridLayout(top_strip_);
  top_strip_layout_->setContentsMargins(8, 3, 8, 3);
  top_strip_layout_->setHorizontalSpacing(8);
  // The outer columns share the spare width equally and the middle one takes none. Together with
  // the equal minimum widths set by fit_top_strip_columns, this keeps the Direct Print toolbar
  // centred however long the button texts are.
  top_strip_layout_->setColumnStretch(0, 1);
  top_strip_layout_->setColumnStretch(1, 0);
  top_strip_layout_->setColumnStretch(2, 1);

  update_button_ = new QPushButton;
  update_button_->setObjectName("updateStatusButton");
  update_button_->setMinimumWidth(160);
  connect(update_button_, &QPushButton::clicked, this, [this] {
    if (dispatch_window_command(MainWindowCommand::updates)) refresh_main_window_slot();
  });
  top_strip_layout_->addWidget(update_button_, 0, 0, Qt::AlignLeft);
  top_strip_layout_->addWidget(build_direct_print_toolbar(), 0, 1, Qt::AlignCenter);

  send_button_ = new QPushButton(window_ui_text(id::ToolbarSendToRip));
  send_button_->setObjectName("sendToRipButton");
  send_button_->setMinimumWidth(150);
  send_button_->setEnabled(false);
  connect(send_button_, &QPushButton::clicked, this, [this] { run_main_action(); });
  top_strip_layout_->addWidget(send_button_, 0, 2, Qt::AlignRight);
  top_strip_->setStyleSheet("QWidget#topToolStrip { background: #171b20; border-bottom: 1px solid #2b323a; }");

  update_update_button(snapshot);
  fit_top_strip_columns();
  root_layout->addWidget(top_strip_, 0);

  horizontal_splitter_ = new ResizeSplitter(Qt::Horizontal);
  horizontal_splitter_->setObjectName("mainHorizontalSplitter");
  horizontal_splitter_->setHandleWidth(1);
  horizontal_splitter_->setChildrenCollapsible(false);
  horizontal_splitter_->addWidget(build_preparation_panel(snapshot.preparation_rows));
  apply_preview_effect_state(snapshot);
  horizontal_splitter_->addWidget(build_preview_panel(snapshot.preview_title, snapshot.preview_sheets,
                                                      snapshot.display_units, snapshot.preview_background,
                                                      snapshot.preview_background_rgb));
  // An empty first window says on the canvas how artwork comes in.
  if (preview_.canvas != nullptr && snapshot.preview_sheets.empty()) {
    preview_.canvas->set_preview(preview_canvas_message(snapshot), {}, std::string());
  }
  // RIP jobs and finished outputs come as two vectors but share one list. They are joined in a
  // copy and sorted together, so a row's position does not depend on which vector it came from.
  std::vector<QueueRow> rip_rows = snapshot.queue_rows;
  rip_rows.insert(rip_rows.end(), snapshot.rip_output_rows.begin(), snapshot.rip_output_rows.end());
  sort_rip_output_rows(rip_rows);
  horizontal_splitter_->addWidget(build_queue_panel(rip_rows, snapshot));
  horizontal_splitter_->setStretchFactor(0, 0);
  horizontal_splitter_->setStretchFactor(1, 1);
  horizontal_splitter_->setStretchFactor(2, 0);
  // These are proportions more than pixels: they add up to 1480, more than the window's default
  // width of 1240, and QSplitter scales them to the space it has. On later resizes the stretch
  // factors give the extra width to the preview, the one column with factor 1.
  horizontal_splitter_->setSizes({310, 840, 330});
  style_splitter_handles(horizontal_splitter_);

  vertical_splitter_ = new ResizeSplitter(Qt::Vertical);
  vertical_splitter_->setObjectName("mainVerticalSplitter");
  vertical_splitter_->setHandleWidth(1);
  vertical_splitter_->setChildrenCollapsible(false);
  vertical_splitter_->addWidget(horizontal_splitter_);
  vertical_splitter_->addWidget(build_log_panel(QString::fromStdString(snapshot.log_text)));
  vertical_splitter_->setStretchFactor(0, 1);
  vertical_splitter_->setStretchFactor(1, 0);
  vertical_splitter_->setSizes({690, 155});
  style_splitter_handles(vertical_splitter_);
  root_layout->addWidget(vertical_splitter_, 1);
  setCentralWidget(root_);

  // Must follow the building of the panels, because the walk reaches only widgets that exist at
  // this moment.
  install_drop_filters(root_);

  // The lists are complete here, so the snapshot's selection finds its items. False means that an
  // empty selection stays empty and the first row is not chosen in its place.
  apply_preparation_selection(snapshot.selected_preparation_ids, false);
  update_ai_upscale_button(snapshot);
  apply_preview_effect_toggles(snapshot);
  update_preview_only_controls(snapshot);
  refresh_list_accessibility_texts();
  update_command_availability();
}

// Gives both outer columns the same minimum, the widest of 160 and the two size hints. With hints
// of 140 and 190 both get 190; if only the right column grew, the toolbar between them would move
// to the left. A button text that gets longer needs this call again.
void QtMainWindowPreview::fit_top_strip_columns() {
  if (top_strip_layout_ == nullptr) return;
  int width = 160;
  if (update_button_ != nullptr) width = std::max(width, update_button_->sizeHint().width());
  if (send_button_ != nullptr) width = std::max(width, send_button_->sizeHint().width());
  top_strip_layout_->setColumnMinimumWidth(0, width);
  top_strip_layout_->setColumnMinimumWidth(2, width);
}

void QtMainWindowPreview::install_drop_filters(QWidget* root) {
  if (root == nullptr) return;
  // With a QApplication the window filters the whole application (constructor), which already
  // shows it every event of this tree; a second, per-widget filter would handle each event twice.
  const bool application_filter = qt_application() != nullptr;
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* widget : widgets) {
    widget->setAcceptDrops(true);
    // Without tracking, Qt reports mouse moves only while a button is down, and eventFilter could
    // not see the pointer come near a splitter handle.
    widget->setMouseTracking(true);
    widget->setAttribute(Qt::WA_Hover);
    if (!application_filter) widget->installEventFilter(this);
  }
  drop_filters_installed_ = true;
}

// Qt keeps override cursors on a stack, so this pushes once and pops once. Going from the
// horizontal to the vertical shape changes the entry already pushed; a second push would leave one
// behind after the single restore. Asking for the arrow means removing the entry, not showing an
// arrow over everything.
void QtMainWindowPreview::set_splitter_cursor(Qt::CursorShape shape) {
  if (shape != Qt::ArrowCursor) {
    if (!override_cursor_installed_) {
      QGuiApplication::setOverrideCursor(QCursor(shape));
      override_cursor_installed_ = true;
    } else if (shape != override_cursor_shape_) {
      QGuiApplication::changeOverrideCursor(QCursor(shape));
    }
    override_cursor_shape_ = shape;
    return;
  }
  if (override_cursor_installed_) {
    QGuiApplication::restoreOverrideCursor();
    override_cursor_installed_ = false;
  }
  override_cursor_shape_ = Qt::ArrowCursor;
}

bool QtMainWindowPreview::splitter_handle_at(QSplitter* splitter, const QPoint& global_point,
                                             bool visible_only) const {
  if (splitter == nullptr || splitter->count() < 2) return false;
  if (visible_only && !splitter->isVisible()) return false;
  // With the log collapsed or hidden there is nothing to resize, so the vertical splitter's handle
  // does not count as hit and no resize cursor appears there.
  if (splitter == vertical_splitter_ && (!log_expanded_ || (log_panel_ != nullptr && log_panel_->isHidden()))) {
    return false;
  }
  const QPoint local = splitter->mapFromGlobal(global_point);
  if (!splitter->rect().contains(local)) return false;
  // A splitter with three widgets has two usable handles, 1 and 2. Their geometry is in the
  // splitter's coordinates, which is why the global point was mapped first.
  for (int i = 1; i < splitter->count(); ++i) {
    QSplitterHandle* handle = splitter->handle(i);
    if (handle == nullptr || !handle->isEnabled()) continue;
    if (visible_only && !handle->isVisible()) continue;
    if (handle->geometry().contains(local)) return true;
  }
  return false;
}

void QtMainWindowPreview::clear_all_selections() {
  if (preparation_list_ != nullptr) {
    // The old flag value is saved and put back, not simply set to false, so a caller that already
    // suppresses these events still does so afterwards. While it is set, clearing the list does
    // not count as an operator's selection change.
    const bool previous = suppress_preparation_selection_events_;
    suppress_preparation_selection_events_ = true;
    preparation_list_->clearSelection();
    preparation_list_->setCurrentRow(-1);
    preparation_list_->setCurrentItem(nullptr);
    suppress_preparation_selection_events_ = previous;
  }
  if (rip_output_list_ != nullptr) {
    const bool previous = suppress_rip_output_selection_events_;
    suppress_rip_output_selection_events_ = true;
    rip_output_list_->clearSelection();
    suppress_rip_output_selection_events_ = previous;
  }
  rip_output_selection_ids_.clear();
  rip_output_focus_id_.clear();
  const NativeWindowId id = native_window_id();
  // The runtime hears of the empty selections before the refresh below fetches a snapshot; in the
  // opposite order the snapshot could bring the old selection back into the lists.
  if (callbacks_.select_preparation_rows) callbacks_.select_preparation_rows({}, id);
  if (callbacks_.select_queue_rows) callbacks_.select_queue_rows({}, id);
  refresh_main_window_slot();
  update_command_availability();
}

void QtMainWindowPreview::end_as_exit(const std::string& line) {
  // Set before close(), because closeEvent runs inside that call and would otherwise refuse while
  // a printer operation is active and open a message box that nobody may be there to answer.
  ending_ = true;
  append_log_line(line);
  const bool busy = has_snapshot_source() ? fetch_main_window_snapshot().direct_print_task_active
                                          : direct_print_task_active_;
  if (busy && callbacks_.run_direct_print_queue_command) {
    append_log_line("[WARN] " + ryn::gui::runtime::printer_operation_stopped_at_exit_text());
    // The operator's Cancel of the running job; the service's end waits for the run to stop.
    callbacks_.run_direct_print_queue_command({}, "cancel", native_window_id());
  }
  close();
  // A dialog open in its own loop would keep the program up: every loop of the thread ends. Only
  // a loop that runs is told so (an exit without one would end every later loop at its start).
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

// Decides first whether the close is refused, and only then logs and saves, so a refused close
// leaves no words about cancelled RIPs in the log. The held motion is released in either case.
// With a snapshot source the state is fetched anew, since the copied flags may be as old as the
// last refresh; without one the copies are all there is.
void QtMainWindowPreview::closeEvent(QCloseEvent* event) {
  release_direct_print_hold();
  bool busy = direct_print_task_active_;
  QString status = direct_print_status_ != nullptr ? direct_print_status_->text() : QString();
  std::vector<std::string> rips;
  std::string sends;
  if (has_snapshot_source()) {
    const MainWindowSnapshot snapshot = fetch_main_window_snapshot();
    busy = snapshot.direct_print_task_active;
    status = QString::fromStdString(snapshot.direct_print_message);
    rips = ryn::gui::runtime::rip_rows_in_flight(snapshot.queue_rows);
    sends = ryn::gui::runtime::sends_stopped_at_exit_text(snapshot.rip_output_rows);
  }
  if (busy && !ending_) {
    event->ignore();
    QString text = window_ui_text(id::DirectPrintCloseBlockedMessage);
    if (!status.trimmed().isEmpty()) text += "\n\n" + status;
    show_message_box(this, window_ui_text(id::DirectPrintCloseBlockedTitle), text,
                     kMessageKindWarning);
    return;
  }
  // Closing cancels the RIPs that run or wait: the window says which before it closes (the next
  // start says them again). It closes at once, so that the exit stops them before they write a
  // printer file the words said would not be written; the words are painted first.
  if (!rips.empty()) {
    const std::string words = ryn::gui::runtime::rips_cancelled_at_exit_text(rips, false);
    append_log_line("[WARN] " + words);
    statusBar()->showMessage(QString::fromStdString(words));
    // repaint() draws at once, whereas update() would wait for the event loop, which may not paint
    // again before the window is gone. If sends are stopped as well, their words replace these in
    // the status bar, while the log keeps both.
    repaint();
  }
  // A TCP/IP send under way stops with the program's end; the queued ones wait for the next start.
  if (!sends.empty()) {
    append_log_line("[WARN] " + sends);
    statusBar()->showMessage(QString::fromStdString(sends));
    repaint();
  }
  // Quantities still waiting for the 1 ms timer are sent now, while the window and its callbacks
  // are still in place.
  flush_pending_quantity_commits();
  save_main_window_state();
  QMainWindow::closeEvent(event);
}

bool QtMainWindowPreview::eventFilter(QObject* watched, QEvent* event) {
  if (watched == nullptr || event == nullptr) return false;
  // Comes before the ownership test because the button may be released over another window of the
  // application, and that must end a held motion too.
  release_direct_print_hold_on(event);
  // Only objects inside this window take part.
  QObject* owner = watched;
  while (owner != nullptr && owner != this && owner != root_) owner = owner->parent();
  if (owner == nullptr) return QMainWindow::eventFilter(watched, event);
  // The effect row follows the preview's width (the buttons that do not fit go to its menu).
  if (event->type() == QEvent::Resize && watched == preview_.stack) fit_preview_toolbar();
  // The wheel over the line below the preview zooms the preview, as over the canvas itself.
  if (event->type() == QEvent::Wheel && watched == preview_details_ && preview_.canvas != nullptr) {
    const auto* wheel = static_cast<QWheelEvent*>(event);
    // The event is rebuilt with the canvas centre as its position, since the pointer itself lies
    // outside the canvas. The scroll deltas, buttons, modifiers and phase are passed on unchanged.
    PreviewCanvas* canvas = preview_.canvas;
    const QPointF centre = QRectF(canvas->rect()).center();
    QWheelEvent forwarded(centre, canvas->mapToGlobal(centre), wheel->pixelDelta(), wheel->angleDelta(),
                          wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source(),
                          wheel->pointingDevice());
    // A new event starts out as accepted, so this reset is what lets isAccepted() tell whether the
    // canvas used it. If it did not, the original event goes on along the normal path. Sending it
    // passes through this filter again, but with the canvas as the watched object, so it is not
    // forwarded a second time.
    forwarded.setAccepted(false);
    QCoreApplication::sendEvent(canvas, &forwarded);
    if (forwarded.isAccepted()) {
      event->accept();
      return true;
    }
  }

  switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::HoverMove: {
      QPoint global;
      if (event->type() == QEvent::MouseMove) {
        global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      } else {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr) break;
        // Hover positions are relative to the widget that got the event, so they are mapped to
        // global ones, which splitter_handle_at expects for both kinds of event.
        global = widget->mapToGlobal(static_cast<QHoverEvent*>(event)->position().toPoint());
      }
      if (splitter_handle_at(horizontal_splitter_, global, true)) {
        set_splitter_cursor(Qt::SizeHorCursor);
      } else if (splitter_handle_at(vertical_splitter_, global, true)) {
        set_splitter_cursor(Qt::SizeVerCursor);
      } else if (override_cursor_installed_) {
        set_splitter_cursor(Qt::ArrowCursor);
      }
      break;
    }
    case QEvent::Leave:
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
    case QEvent::DragLeave:
      // No move event may follow once the pointer or the focus has left, so the resize cursor is
      // taken off here; it would otherwise stay on for the whole application.
      if (override_cursor_installed_) set_splitter_cursor(Qt::ArrowCursor);
      break;
    default:
      break;
  }

  auto* widget = qobject_cast<QWidget*>(watched);
  // Item views receive mouse events on their viewport and key events usually on the list itself,
  // hence the separate pointer and the two comparisons in the key test further down.
  QWidget* viewport = preparation_list_ != nullptr ? preparation_list_->viewport() : nullptr;
  if (event->type() == QEvent::Resize && widget != nullptr) {
    // Cards and output rows have fixed widths: they follow their list when it is resized.
    const bool preparation = preparation_list_ != nullptr && (widget == preparation_list_ || widget == viewport);
    const bool rip_output =
        rip_output_list_ != nullptr && (widget == rip_output_list_ || widget == rip_output_list_->viewport());
    if (preparation || rip_output) schedule_list_width_fit();
  }
  if ((event->type() == QEvent::Resize || event->type() == QEvent::Show) && widget != nullptr) {
    // A queue list shown or grown has rows in view that may have no widget yet.
    for (QListWidget* list : {rip_output_list_.data(), direct_print_list_.data()}) {
      if (list != nullptr && (widget == list || widget == list->viewport())) schedule_waiting_queue_rows();
    }
  }
  if (widget != nullptr && viewport != nullptr && widget == viewport) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      QListWidgetItem* item = preparation_list_->itemAt(mouse->position().toPoint());
      if (mouse->button() == Qt::RightButton && is_preparation_item(item)) {
        // The press settles the selection and is swallowed, so the list does not apply its own
        // selection rule on top. The menu opens on the release, when the selection it acts on is
        // already settled.
        select_card_for_context(item->data(kPrepRoleId).toString(), mouse->modifiers());
        return true;
      }
      // A left press on empty space clears both lists' selections but is not swallowed here: it
      // goes on to the handlers below, so a rubber band can still start from that point.
      if (mouse->button() == Qt::LeftButton && item == nullptr) {
        preparation_list_->reset_view_state();
        preparation_list_->setSelectionRectVisible(true);
        clear_all_selections();
      }
    } else if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      QListWidgetItem* item = preparation_list_->itemAt(mouse->position().toPoint());
      if (mouse->button() == Qt::RightButton && is_preparation_item(item)) {
        show_preparation_context_menu(mouse->position().toPoint());
        return true;
      }
    }
  }
  if (event->type() == QEvent::KeyPress && preparation_list_ != nullptr &&
      (watched == preparation_list_ || watched == viewport)) {
    if (handle_preparation_list_key(static_cast<QKeyEvent*>(event))) return true;
  }
  // The first handler that returns true ends the event, so the order matters: queue lists, then
  // the preparation viewport, then its cards, and drops last. An event that none of them takes
  // reaches QMainWindow and afterwards its own target.
  if (handle_queue_list_event(watched, event)) return true;
  if (widget != nullptr && preparation_list_ != nullptr) {
    if (handle_preparation_viewport_mouse_event(widget, event)) return true;
    if (handle_preparation_card_mouse_event(widget, event)) return true;
  }
  if (handle_drop_event(event)) return true;
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace ryn::qtui
