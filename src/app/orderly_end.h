#pragma once

// The desktop program's end on SIGTERM, SIGINT and SIGHUP: a desktop logout, a shutdown, `kill`
// and Ctrl+C in a terminal end it as File > Exit does (the workspace and queues saved, a running
// RIP cancelled with Exit's words, a Direct Print job stopped), with status 0 and its diagnostics
// session closed cleanly, so that the next start reports no unexpected exit. A second signal
// while it ends ends it at once (core/termination_cleanup.h), after the stop of a Direct Print
// job that prints (the job's SecondSignalHold, 3 s at most).
//
// The signal handler only notes the signal and wakes an eventfd; this object watches it on the
// window thread (a QSocketNotifier) and there hands the end to `end_window`. While no main window
// runs yet, a box or dialog the start shows is ended (the start then ends at its next check,
// signal_ended_the_start), else the end waits for the window (the start still restores its
// stores).

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace ryn::app {

// The main window's end as Exit (ui/mainwindow's end_main_window): false while none runs.
using EndMainWindow = std::function<bool(const std::string& line)>;

class OrderlyEnd : public QObject {
 public:
  // Needs the Qt application; without one the signals keep ending the process at once. Without
  // `end_window` the event loop ends instead, once one runs (the service's end still saves as
  // Exit does).
  explicit OrderlyEnd(EndMainWindow end_window);
  // The signals end the process at once again.
  ~OrderlyEnd() override;
  OrderlyEnd(const OrderlyEnd&) = delete;
  OrderlyEnd& operator=(const OrderlyEnd&) = delete;

  // "SIGTERM" for its number; "signal N" for one without a name here.
  static std::string signal_name(int signal);
  // What the log says of the end: "QELVO received SIGTERM (a logout, a shutdown or kill): it ends
  // as File > Exit does."
  static std::string end_text(int signal);
  // Logs end_text (and the diagnostics breadcrumb) the first time it is called in the process;
  // returns the text.
  static std::string say_end(int signal);

 private:
  void on_signal();
  void end_when_window_runs();

  EndMainWindow end_window_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::string line_;  // the log panel's line
};

// The start's check after a step that may have shown a box (the settings' notices and recovery
// choices): true once SIGTERM, SIGINT or SIGHUP came (said in the log once). The start then ends
// with status 0, as Exit would end the window: no work of the session exists yet.
bool signal_ended_the_start();

}  // namespace ryn::app
