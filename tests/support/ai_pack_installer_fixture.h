#pragma once

// A test AI pack installer and its entry in the signed component list. The installer is a shell
// script (the downloaded ".exe" is run by path) that lays a test pack (a stand-in model and the
// runtime library file) into $XDG_DATA_HOME/QELVO/components/background-removal.ben2-winml, or
// misbehaves as asked. It writes its own file mode and process id beside itself, so tests can
// check both. Header only.

#include <cstdint>
#include <string>

#include "core/sha256.h"
#include "update/update_check.h"

namespace qelvo_test {

enum class TestInstallerKind {
  installs,       // lays the pack and exits 0
  installs_after_release,  // waits until the file "release" exists beside it, then installs
  leaves_no_model,  // exits 0 without laying anything
  hangs,          // waits until killed
};

inline constexpr const char* kTestPackModelBytes = "stand-in BEN2 model";

// The script, padded with a comment to at least `min_size` bytes. The pack's runtime library is a
// copy of `runtime_library` when one is named, else an empty file; its model a copy of
// `model_file` when one is named, else kTestPackModelBytes.
inline std::string test_ai_pack_installer(TestInstallerKind kind, std::size_t min_size = 0,
                                          const std::string& runtime_library = {},
                                          const std::string& model_file = {}) {
  std::string s =
      "#!/bin/sh\n"
      "here=$(dirname \"$0\")\n"
      "stat -c %a \"$0\" > \"$here/installer_mode.txt\"\n"
      "echo $$ > \"$here/installer_pid.txt\"\n";
  if (kind == TestInstallerKind::hangs) s += "exec sleep 600\n";
  if (kind == TestInstallerKind::leaves_no_model) s += "exit 0\n";
  if (kind == TestInstallerKind::installs_after_release) {
    s += "while [ ! -f \"$here/release\" ]; do sleep 0.02; done\n";
  }
  s +=
      "pack=\"$XDG_DATA_HOME/QELVO/components/background-removal.ben2-winml\"\n"
      "mkdir -p \"$pack/background_removal_models\" \"$pack/winml_runtime\"\n"
      // Each file is written under a temporary name and renamed into place, the runtime library
      // before the model: the program finds the pack by its model while this still runs and
      // loads the library at once, so it must never see a library that is half written.
      "lib=\"$pack/winml_runtime/libonnxruntime.so.1\"\n" +
      (runtime_library.empty() ? std::string(": > \"$lib.part\"\n") : "cp '" + runtime_library + "' \"$lib.part\"\n") +
      "mv -f \"$lib.part\" \"$lib\"\n"
      "model=\"$pack/background_removal_models/ben2_base_fp16.onnx\"\n" +
      (model_file.empty() ? "printf '%s' '" + std::string(kTestPackModelBytes) + "'"
                          : "cat '" + model_file + "'") +
      " > \"$model.part\"\n"
      "mv -f \"$model.part\" \"$model\"\n"
      "exit 0\n";
  if (s.size() < min_size) s += "#" + std::string(min_size - s.size() - 2, 'x') + "\n";
  return s;
}

// The pack's entry for an installer served at `url` (mirror `fallback`), with its real size and
// checksum unless the test changes them; `model_bytes` are the bytes of the model it lays.
inline ryn::UpdateComponent test_ai_pack_component(const std::string& installer, const std::string& url,
                                                   const std::string& fallback = {},
                                                   const std::string& model_bytes = kTestPackModelBytes) {
  ryn::UpdateComponent c;
  c.id = "background-removal.ben2-winml";
  c.version = "1.4.0";
  c.display_name = "AI background removal";
  c.download_url = url;
  c.fallback_download_url = fallback;
  c.sha256 = ryn::sha256_hex(installer);
  c.size_bytes = installer.size();
  c.files.push_back({"background_removal_models\\ben2_base_fp16.onnx", ryn::sha256_hex(model_bytes),
                     model_bytes.size()});
  return c;
}

// A verified update answer (no update offered) that lists `components`.
inline ryn::UpdateCheckResult test_component_list(std::vector<ryn::UpdateComponent> components) {
  ryn::UpdateCheckResult r;
  r.response_received = r.manifest_verified = r.ok = true;
  r.http_status = 200;
  r.latest_version = "0.1.8";
  r.latest_build_id = "1222";
  r.components = std::move(components);
  return r;
}

}  // namespace qelvo_test
