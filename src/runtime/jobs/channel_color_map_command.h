#pragma once

// The channel colour map test print after the printer settings were saved: one coloured square
// per physical channel slot, saved into a folder the operator picks or sent at once to the
// printer over plain TCP. The choice box, the folder dialog and the TCP send are the platform's
// and come in through ChannelColorMapServices. GUI thread; the chart and the send run
// synchronously.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "directprint/protocol/tcp_output_endpoint.h"
#include "input/import/import_session.h"
#include "runtime/core/runtime_desktop.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// One button of the choice box.
using ChannelColorMapChoice = DesktopChoice;

// The question box: question icon, the buttons in order and the key a closed box answers.
struct ChannelColorMapChoiceBox {
  std::uint64_t parent_window = 0;
  std::string title;
  std::string text;
  std::vector<ChannelColorMapChoice> choices;
  std::string default_key;
};

struct ChannelColorMapServices {
  // The key of the chosen button (the default key when the box was closed).
  std::function<std::string(const ChannelColorMapChoiceBox&)> choose_output;
  // True with the folder when one was chosen.
  std::function<bool(std::uint64_t parent, const std::string& title,
                     const std::string& start_folder, std::string& folder)>
      choose_folder;
  // Sends the whole file to the endpoint; throws std::exception on failure. Empty where this
  // build has no plain TCP/IP send: the command then refuses before writing anything.
  std::function<void(const std::string& path, const TcpOutputEndpoint& endpoint)> send_file;
};

// The choice box and the folder chooser of the desktop table (their empty answers where the
// table lacks them); no TCP/IP send.
ChannelColorMapServices channel_color_map_desktop_services(const ProductGuiRuntimeDesktop& desktop);

// The box in the settings' UI language: a language file's translation of the English text, else
// the built-in Russian text for Russian, else English.
ChannelColorMapChoiceBox channel_color_map_choice_box(const RipSettings& settings,
                                                      std::uint64_t parent_window);

qtui::CommandResult output_channel_color_map_with_result(ProductQtRuntimeService& service,
                                                         const qtui::UiWindowContext& window,
                                                         const RipSettings& settings,
                                                         const JobSettings& job_settings,
                                                         const ChannelColorMapServices& services);

}  // namespace ryn::gui::runtime
