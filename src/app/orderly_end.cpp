#include "app/orderly_end.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <utility>

#include "core/diagnostics_session.h"
#include "core/logger.h"
#include "core/termination_cleanup.h"

namespace ryn::app {

namespace {

// How often a signal that came before the main window looks for it again.
constexpr int kWindowLookMs = 100;

// The end was said in the log (once for each orderly end made).
std::atomic<bool> g_end_said{false};

}  // namespace

OrderlyEnd::OrderlyEnd(EndMainWindow end_window) : end_window_(std::move(end_window)) {
  g_end_said = false;
  if (QCoreApplication::instance() == nullptr) return;
  const int fd = enable_orderly_termination();
  if (fd < 0) {
    Logger::warn("The program could not watch for SIGTERM, SIGINT and SIGHUP; they end it at once.");
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { on_signal(); });
}

OrderlyEnd::~OrderlyEnd() {
  if (notifier_) disable_orderly_termination();
}

std::string OrderlyEnd::signal_name(int signal) {
  const char* name = termination_signal_name(signal);
  return name != nullptr ? std::string(name) : "signal " + std::to_string(signal);
}

std::string OrderlyEnd::end_text(int signal) {
  const char* why = signal == SIGINT   ? " (Ctrl+C)"
                    : signal == SIGHUP ? " (its terminal closed)"
                                       : " (a logout, a shutdown or kill)";
  return "QELVO received " + signal_name(signal) + why + ": it ends as File > Exit does.";
}

void OrderlyEnd::on_signal() {
  std::uint64_t count = 0;
  while (::read(static_cast<int>(notifier_->socket()), &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
  }
  // Only the first signal gets here: a later one ends the process in its handler.
  notifier_->setEnabled(false);
  line_ = "[WARN] " + say_end(orderly_termination_signal());
  end_when_window_runs();
}

void OrderlyEnd::end_when_window_runs() {
  if (end_window_ && end_window_(line_)) return;
  // No main window runs: a loop that runs is that of a box or dialog of the start (a notice, the
  // settings' recovery choices). Every loop of the thread ends, and so do the boxes the start
  // would open after it (Qt ends a loop at its start then); the start itself ends at its next step
  // (signal_ended_the_start), or its window, once it runs, ends as Exit.
  if (QThread::currentThread()->loopLevel() > 0) {
    QCoreApplication::exit(0);
    if (!end_window_) return;
  }
  QTimer::singleShot(kWindowLookMs, this, [this] { end_when_window_runs(); });
}

std::string OrderlyEnd::say_end(int signal) {
  const std::string text = end_text(signal);
  if (!g_end_said.exchange(true)) {
    Logger::warn(text);
    record_diagnostics_breadcrumb("orderly_end_requested", {{"signal", signal_name(signal)}});
  }
  return text;
}

bool signal_ended_the_start() {
  const int signal = orderly_termination_signal();
  if (signal == 0) return false;
  (void)OrderlyEnd::say_end(signal);
  return true;
}

}  // namespace ryn::app
