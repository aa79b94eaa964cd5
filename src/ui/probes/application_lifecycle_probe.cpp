/*
 * Walks one QApplication through its whole life and returns the findings as JSON: created by a
 * first holder, refused to a second, used for a short-lived dialog, then destroyed with its owner.
 * The order of the steps is the test, and the result is ok only in a process that had no
 * application object at the start.
 */
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>

#include <memory>

#include "ui/probes/probe_report.h"
#include "ui/probes/shell_probes.h"
#include "ui/theme/qt_application.h"

namespace ryn::qtui {

std::string ProbeQtApplicationLifecycleJson() {
  nlohmann::json report;
  report["ok"] = false;
  report["probe"] = "qt_application_lifecycle";
  // Has to be read before the first creation call, which would make it true.
  const bool initial_present = QCoreApplication::instance() != nullptr;
  report["initial_qcore_application_present"] = initial_present;
  report["app_exec_called"] = false;

  auto first = std::make_unique<ProductQtApplicationHolder>();
  create_qt_application(*first);
  const bool owner_created = first->application != nullptr;
  const bool owner_owns = first->owned_application != nullptr && first->owned_application == first->application;
  report["owner_created"] = owner_created;
  report["owner_owns_application"] = owner_owns;
  const bool instance_present = qt_application() == first->application;
  const bool same_again = qt_application() == first->application;
  report["qapplication_instance_present"] = instance_present;
  report["ensure_or_context_returned_same_instance"] = same_again;
  report["application_name"] = owner_created ? QCoreApplication::applicationName().toStdString() : std::string();

  auto second = std::make_unique<ProductQtApplicationHolder>();
  bool second_rejected = false;
  // The second holder should see the same application but own nothing, or two holders would delete
  // one object.
  if (owner_created) {
    create_qt_application(*second);
    second_rejected = second->application == first->application && second->owned_application == nullptr;
  }
  report["second_owner_creation_rejected"] = second_rejected;

  bool dialog_created = false;
  bool dialog_closed = false;
  // The dialog lives in this block only, since a widget must be gone before its QApplication is
  // destroyed.
  if (qt_application() != nullptr) {
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle(QStringLiteral("Qt lifecycle probe"));
    dialog->setModal(false);
    dialog->show();
    dialog_created = dialog->isVisible();
    dialog->close();
    dialog_closed = !dialog->isVisible();
  }
  report["dialog_created"] = dialog_created;
  report["dialog_closed"] = dialog_closed;

  // The owner goes last; after it no application instance may remain.
  second.reset();
  first.reset();
  const bool instance_after = QCoreApplication::instance() != nullptr;
  report["instance_after_owner_destroyed"] = instance_after;
  report["details"] = "QApplication ownership is explicit and no second application is created.";
  report["ok"] = !initial_present && owner_created && owner_owns && instance_present && same_again &&
                 second_rejected && dialog_created && dialog_closed && !instance_after;
  return dump_probe_json(report);
}

}  // namespace ryn::qtui
