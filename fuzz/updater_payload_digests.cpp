// The updater's signed payload digest list ("qelvo_payload_digests.json" at the payload's root):
// a list that is refused names its reason, one that is taken lists only safe relative paths, once
// each; the verifier built over the folder never calls an unlisted program file valid.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/logger.h"
#include "stored_file_fuzz.h"
#include "updater/payload_signatures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace up = ryn::updater;
  static const std::filesystem::path folder = [] {
    ryn::Logger::instance().min_level = ryn::LogLevel::ERROR;
    return qelvo_fuzz::scratch_folder("digests");
  }();
  const std::filesystem::path list = folder / up::kPayloadDigestListName;
  if (!qelvo_fuzz::write_input(list, data, size)) return 0;
  std::vector<up::PayloadDigestEntry> entries;
  std::string signer;
  std::string error;
  if (up::read_payload_digest_list(list.string(), entries, signer, error)) {
    std::set<std::string> seen;
    if (entries.empty() || entries.size() > up::kPayloadDigestListMaxFiles) __builtin_trap();
    for (const up::PayloadDigestEntry& entry : entries) {
      if (!up::is_safe_payload_relative_path(entry.path) || !seen.insert(entry.path).second) __builtin_trap();
    }
  } else if (error.empty()) {
    __builtin_trap();
  }
  const std::filesystem::path program = folder / "unlisted_program";
  static const std::uint8_t kElf[] = {0x7F, 'E', 'L', 'F', 0};
  if (qelvo_fuzz::write_input(program, kElf, sizeof kElf)) {
    const up::PayloadSignatureResult result = up::make_payload_digest_verifier(folder.string())(program.string());
    if (result.verdict == up::PayloadSignatureVerdict::valid) __builtin_trap();
  }
  qelvo_fuzz::empty_folder(folder);
  return 0;
}
