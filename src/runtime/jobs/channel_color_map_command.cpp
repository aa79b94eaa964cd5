#include "runtime/jobs/channel_color_map_command.h"

#include <exception>
#include <filesystem>
#include <utility>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "rip/pipeline/channel_color_map.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/core/runtime_results.h"
#include "settings/output_naming.h"

namespace ryn::gui::runtime {

namespace {

constexpr const char* kBaseName = "channel_color_map";

// The chart's geometry in centimetres, as the chart generator takes it.
ChartSizes chart_sizes() {
  ChartSizes sizes;
  sizes.square = 2.0;
  sizes.gap = 0.4;
  sizes.margin = 0.5;
  return sizes;
}

qtui::CommandResult cancelled(std::string code, std::string message) {
  return qtui::CommandResult{5, std::move(code), std::move(message)};
}

}  // namespace

ChannelColorMapServices channel_color_map_desktop_services(
    const ProductGuiRuntimeDesktop& desktop) {
  ChannelColorMapServices services;
  if (desktop.choose_option) {
    services.choose_output = [choose = desktop.choose_option](const ChannelColorMapChoiceBox& box) {
      return choose(box.parent_window, box.title, box.text, kDesktopMessageQuestion, box.choices,
                    box.default_key);
    };
  }
  services.choose_folder = desktop.choose_existing_directory;
  return services;
}

ChannelColorMapChoiceBox channel_color_map_choice_box(const RipSettings& settings,
                                                      std::uint64_t parent_window) {
  const UiLanguage language = parse_ui_language(settings.ui_language);
  const auto text = [language](UiTextId id) { return ui_text(id, language); };
  ChannelColorMapChoiceBox box;
  box.parent_window = parent_window;
  box.title = text(ui_text_id::ChannelColorMapTitle);
  box.text = text(ui_text_id::ChannelColorMapPrompt);
  box.choices = {{"save", text(ui_text_id::ChannelColorMapSaveToFolder), true},
                 {"send", text(ui_text_id::ChannelColorMapSendToPrinter), false},
                 {"cancel", text(ui_text_id::CommonCancel), false}};
  box.default_key = "cancel";
  return box;
}

qtui::CommandResult output_channel_color_map_with_result(ProductQtRuntimeService& service,
                                                         const qtui::UiWindowContext& window,
                                                         const RipSettings& settings,
                                                         const JobSettings& job_settings,
                                                         const ChannelColorMapServices& services) {
  const ChannelColorMapChoiceBox box =
      channel_color_map_choice_box(settings, window.native_window_id);
  const std::string choice = services.choose_output ? services.choose_output(box) : std::string();
  if (choice.empty() || choice == "cancel") {
    return cancelled("product_gui_runtime.channel_color_map_cancelled",
                     "Channel color map output cancelled.");
  }
  try {
    if (choice == "save") {
      std::string start =
          settings.custom_output_folder_enabled ? settings.custom_output_folder_path : "";
      if (start.empty()) {
        std::error_code ec;
        start = std::filesystem::current_path(ec).string();
      }
      std::string folder;
      if (!services.choose_folder ||
          !services.choose_folder(window.native_window_id, "Choose folder for channel color map",
                                  start, folder)) {
        return cancelled("product_gui_runtime.channel_color_map_folder_cancelled",
                         "Channel color map folder was not selected.");
      }
      std::string extension;
      std::string error;
      if (!settings.effective_output_extension(job_settings.device, extension, &error)) {
        return report_command_failure(
            service.runtime_state,
            error.empty() ? std::string("Cannot resolve the File Output extension.") : error,
            "product_gui_runtime.channel_color_map_extension_invalid");
      }
      std::vector<OutputPathPlan> plans(1);
      plans[0].single_file = true;
      plans[0].output_path = (std::filesystem::path(folder) / (kBaseName + extension)).string();
      const OutputNameHold names = make_output_paths_unique(plans);  // until the chart is written
      const std::string path = plans[0].output_path;
      write_channel_color_map_chart(job_settings, path, chart_sizes());
      return report_command_success(service.runtime_state,
                                    "Channel color map saved: " + absolute_normal_path_utf8(path),
                                    "product_gui_runtime.channel_color_map_saved");
    }
    if (choice == "send") {
      const TcpOutputEndpoint endpoint = tcp_output_endpoint_from_settings(settings);
      // The endpoint falls back to the loopback host for a blank setting; a blank host means
      // no printer was configured, so the setting itself is checked too.
      const bool blank_host =
          settings.output_tcp_host.find_first_not_of(" \t\r\n") == std::string::npos;
      if (endpoint.host.empty() || blank_host || endpoint.port == 0) {
        return report_command_failure(
            service.runtime_state,
            "TCP output host or port is empty. Open Settings > Output and configure the printer "
            "endpoint.",
            "product_gui_runtime.channel_color_map_tcp_missing");
      }
      if (!services.send_file) {
        // Said before anything is written: a chart nobody can send would only litter the
        // work folder.
        return report_command_failure(service.runtime_state,
                                      "Channel color map failed: Sending to the printer over "
                                      "TCP/IP is not available in this build.",
                                      "product_gui_runtime.channel_color_map_failed");
      }
      const std::uint64_t sequence = ++service.channel_color_map_sequence;
      const std::string path =
          make_color_map_rip_output_path(sequence, job_settings, "", kBaseName);
      write_channel_color_map_chart(job_settings, path, chart_sizes());
      services.send_file(path, endpoint);
      if (settings.output_tcp_delete_after_send) cleanup_pending_job_files({path});
      return report_command_success(service.runtime_state,
                                    "Channel color map sent to " + endpoint.host + ":" +
                                        std::to_string(endpoint.port) + ".",
                                    "product_gui_runtime.channel_color_map_sent");
    }
  } catch (const std::exception& error) {
    return report_command_failure(service.runtime_state,
                                  std::string("Channel color map failed: ") + error.what(),
                                  "product_gui_runtime.channel_color_map_failed");
  }
  return report_command_failure(service.runtime_state, "Unknown channel color map output choice.",
                                "product_gui_runtime.channel_color_map_unknown_choice");
}

}  // namespace ryn::gui::runtime
