#pragma once

// Test AI packs over the real ONNX Runtime: the runtime library that scripts/install-deps
// brought (QELVO_ONNXRUNTIME_LIBRARY) and stand-in models written at test time by
// tests/ai/stand_in_models.py (QELVO_STAND_IN_MODELS, python3-onnx). A pack folder holds
// background_removal_models/<model>.onnx and winml_runtime/libonnxruntime.so.1. Header only.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/run_quiet.h"

namespace qelvo_test {

// Writes the named stand-in models ("ben2_base_fp16", "stand_in_64", ...; all when none is
// named) as <name>.onnx into `folder`.
inline void write_stand_in_models(const std::filesystem::path& folder, const std::vector<std::string>& names = {}) {
  std::vector<std::string> args = {QELVO_STAND_IN_MODELS, folder.string()};
  args.insert(args.end(), names.begin(), names.end());
  if (run_quiet(args) != 0) throw std::runtime_error("stand_in_models.py failed for " + folder.string());
}

// Puts the runtime library into the pack at `root` (a symbolic link to the installed copy, or a
// copy when `copy` is set).
inline void install_test_runtime(const std::filesystem::path& root, bool copy = false) {
  const std::filesystem::path dir = root / "winml_runtime";
  std::filesystem::create_directories(dir);
  const std::filesystem::path target = dir / "libonnxruntime.so.1";
  std::error_code ec;
  std::filesystem::remove(target, ec);
  if (copy) {
    std::filesystem::copy_file(QELVO_ONNXRUNTIME_LIBRARY, target);
  } else {
    std::filesystem::create_symlink(std::filesystem::canonical(QELVO_ONNXRUNTIME_LIBRARY), target);
  }
}

// A whole test pack at `root`: every stand-in model (the BEN2-shaped one as
// ben2_base_fp16.onnx) and the runtime. With `name_it`, QELVO_BG_AI_PACK_DIR names the pack.
inline std::filesystem::path make_onnx_test_pack(const std::filesystem::path& root, bool name_it = true) {
  write_stand_in_models(root / "background_removal_models");
  install_test_runtime(root);
  if (name_it) ::setenv("QELVO_BG_AI_PACK_DIR", root.c_str(), 1);
  return root;
}

}  // namespace qelvo_test
