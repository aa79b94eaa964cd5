// Writes the colour configs that come with the program (the first-launch offer's presets) into
// the folder given as the only argument, with the program's own colour-config export.
//
// Both are for the i3200 head in its 720x1800 6-pass mode, without ICC profiles: "Standard"
// keeps the settings' default ink curves, "Vivid" lowers the gamma of C, M, Y and K by 0.1,
// which lifts their mid-tones a little.

#include <cstdio>
#include <filesystem>
#include <string>

#include "color/color_package.h"
#include "core/utf8_path.h"
#include "runtime/core/settings_commands.h"
#include "settings/device_catalog.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: color_config_presets <output folder>\n");
    return 2;
  }
  const std::filesystem::path folder = ryn::utf8_path(argv[1]);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto& presets = ryn::gui::runtime::bundled_color_config_presets();
  for (std::size_t i = 0; i < presets.size(); ++i) {
    ryn::JobSettings job;
    job.device.board = ryn::DeviceBoard::Hoson;
    job.device.head = ryn::PrintHead::i3200;
    job.print_mode = ryn::hoson_i3200_default_print_mode();
    ryn::RipSettings rip;
    if (i == 1) {
      for (std::size_t channel = 0; channel < 4; ++channel) rip.channels[channel].gamma -= 0.1f;
    }
    std::string error;
    const std::filesystem::path path = folder / ryn::utf8_path(presets[i].file_name);
    if (!ryn::write_color_config_package(ryn::path_utf8(path), rip, job, &error)) {
      std::fprintf(stderr, "color_config_presets: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
