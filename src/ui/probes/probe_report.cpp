/*
 * Small helpers that the probes share to serialise a report, stamp it and pump Qt events.
 */
#include "ui/probes/probe_report.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>

#include "core/platform_paths.h"

namespace ryn::qtui {

std::string dump_probe_json(const nlohmann::json& report) {
  return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

std::string probe_generated_at_utc() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

std::string probe_qpa_platform_name() {
  // The cast of a null instance is null too, so this covers both no application and one without a
  // GUI.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return {};
  return QGuiApplication::platformName().toStdString();
}

std::string probe_qpa_platform_environment() {
  return get_environment_variable_utf8("QT_QPA_PLATFORM");
}

void process_probe_events(int times) {
  for (int i = 0; i < times; ++i) QCoreApplication::processEvents();
}

}  // namespace ryn::qtui
