#include "runtime/core/source_description.h"

#include "input/import/import_cache.h"

namespace ryn::gui::runtime {

void write_source_description(std::ostream& out, const std::string& source_path,
                              const RuntimeFilePreviewMeta& meta) {
  // Written as texts: the stream's locale and number format must not change the key.
  out << "original\n"
      << source_path << '\n'
      << std::to_string(meta.page_index) << '\n'
      << file_identity_signature(source_path) << '\n'
      << std::to_string(meta.pixel_width) << 'x' << std::to_string(meta.pixel_height) << '\n';
}

}  // namespace ryn::gui::runtime
