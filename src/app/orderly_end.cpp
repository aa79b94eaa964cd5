#include "app/orderly_end.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cstdint>
#include <utility>

#include "core/diagnostics_session.h"
#include "core/logger.h"
#include "core/termination_cleanup.h"

namespace ryn::app {

namespace {

// How often a signal that came before the main window looks for it again.
constexpr int kWindowLookMs = 100;

}  // namespace

OrderlyEnd::OrderlyEnd(EndMainWindow end_window) : end_window_(std::move(end_window)) {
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
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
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
  const int signal = orderly_termination_signal();
  const std::string text = end_text(signal);
  Logger::warn(text);
  line_ = "[WARN] " + text;
  record_diagnostics_breadcrumb("orderly_end_requested", {{"signal", signal_name(signal)}});
  end_when_window_runs();
}

void OrderlyEnd::end_when_window_runs() {
  if (end_window_) {
    if (end_window_(line_)) return;
  } else if (QThread::currentThread()->loopLevel() > 0) {
    QCoreApplication::exit(0);
    return;
  }
  QTimer::singleShot(kWindowLookMs, this, [this] { end_when_window_runs(); });
}

}  // namespace ryn::app
