#include "runtime/jobs/rip_outputs_left.h"

#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utf8_path.h"
#include "rip/pipeline/print_file_temp_name.h"
#include "runtime/core/rip_job_note.h"
#include "runtime/core/rip_output_paths.h"

namespace fs = std::filesystem;

namespace ryn::gui::runtime {
namespace {

struct Entry {
  std::string id;
  std::string title;
  std::vector<std::string> paths;
};

// The "id", "title" and "output_paths" of each element of the root's "outputs", read as far as
// the text goes: a SAX parse delivers every value before the place it stops at.
class OutputEntries final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<Entry> entries;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool string(string_t& value) override {
    if (in_entry()) {
      if (stack_[2].key == "id") entries.back().id = value;
      if (stack_[2].key == "title") entries.back().title = value;
    } else if (stack_.size() == 4 && in_entry_below() && stack_[2].key == "output_paths" && !stack_[3].object) {
      entries.back().paths.push_back(value);
    }
    return true;
  }
  bool start_object(std::size_t) override {
    if (stack_.size() == 2 && in_outputs()) entries.emplace_back();
    stack_.push_back({true, {}});
    return true;
  }
  bool key(string_t& name) override {
    stack_.back().key = name;
    return true;
  }
  bool end_object() override { return pop(); }
  bool start_array(std::size_t) override {
    stack_.push_back({false, {}});
    return true;
  }
  bool end_array() override { return pop(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    bool object;
    std::string key;  // the member being read, in an object
  };
  std::vector<Frame> stack_;

  bool pop() {
    if (!stack_.empty()) stack_.pop_back();
    return true;
  }
  // Inside the root object's "outputs" array (at least).
  bool in_outputs() const {
    return stack_.size() >= 2 && stack_[0].object && stack_[0].key == "outputs" && !stack_[1].object;
  }
  bool in_entry_below() const { return in_outputs() && stack_.size() >= 3 && stack_[2].object; }
  bool in_entry() const { return stack_.size() == 3 && in_entry_below(); }
};

bool is_printer_file(const fs::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) return false;
  const std::string name = path_utf8(entry.path().filename());
  const std::string extension = path_utf8(entry.path().extension());
  // The preview store's index and pictures lie beside the printer files.
  return extension != ".json" && extension != ".png" && !is_print_file_temp_name(name);
}

// The printer files directly in `folder`, by name.
std::vector<fs::path> printer_files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (is_printer_file(*it)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// "ripout_3/shirts.prt and 2 other printer file(s)", relative to `ready`, or in full.
std::string where(const std::vector<fs::path>& files, const fs::path& ready, bool relative) {
  std::string text = path_utf8(relative ? files.front().lexically_relative(ready) : files.front());
  if (files.size() > 1) text += " and " + std::to_string(files.size() - 1) + " other printer file(s)";
  return text;
}

bool inside(const fs::path& file, const fs::path& ready) {
  const fs::path relative = file.lexically_relative(ready);
  return !relative.empty() && *relative.begin() != "..";
}

// Folders by their output number: ripout_9 before ripout_10.
bool folder_order(const fs::path& a, const fs::path& b) {
  const std::string x = path_utf8(a.filename());
  const std::string y = path_utf8(b.filename());
  return x.size() != y.size() ? x.size() < y.size() : x < y;
}

}  // namespace

RipOutputsLeft rip_outputs_left(std::string_view state_text, const fs::path& ready_folder) {
  const fs::path ready = ready_folder.lexically_normal();
  OutputEntries read;
  (void)nlohmann::json::sax_parse(state_text.begin(), state_text.end(), &read,
                                  nlohmann::json::input_format_t::json, false);
  // Each output's title ("" where the text gives none) and printer files.
  std::vector<std::pair<std::string, std::vector<fs::path>>> found;
  std::set<fs::path> named;  // the folders whose outputs are named
  for (const Entry& entry : read.entries) {
    if (entry.id.empty()) continue;
    std::vector<fs::path> files;
    for (const std::string& path : entry.paths) {
      std::error_code ec;
      const fs::path file = utf8_path(path);
      if (!path.empty() && fs::is_regular_file(file, ec)) files.push_back(file.lexically_normal());
    }
    const fs::path own = ready / utf8_path(sanitize_output_name_component(entry.id));
    if (files.empty()) files = printer_files_in(own);
    if (files.empty()) continue;  // gone with its files: the restore would not have listed it
    named.insert(own);
    for (const fs::path& file : files) named.insert(file.parent_path());
    found.emplace_back(entry.title.empty() ? std::string() : "\"" + entry.title + "\"", std::move(files));
  }
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(ready, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
    // A RIP that never ended left its pending-job folder: no output of the list.
    if (path_utf8(it->path().filename()).rfind("pending_job_", 0) == 0) continue;
    if (named.count(it->path().lexically_normal()) == 0) folders.push_back(it->path().lexically_normal());
  }
  std::sort(folders.begin(), folders.end(), folder_order);
  for (const fs::path& folder : folders) {
    std::vector<fs::path> files = printer_files_in(folder);
    if (files.empty()) continue;
    // The text does not name it: its note does, by the title the list showed it by.
    const std::string title = rip_job_note_title(read_rip_job_note(folder));
    found.emplace_back(title.empty() ? std::string() : "\"" + title + "\"", std::move(files));
  }
  RipOutputsLeft left;
  for (const auto& [name, files] : found) {
    for (const fs::path& file : files) left.outside_ready = left.outside_ready || !inside(file, ready);
  }
  for (const auto& [name, files] : found) {
    const std::string at = where(files, ready, !left.outside_ready);
    left.outputs.add(name.empty() ? at : name + " (" + at + ")");
  }
  return left;
}

}  // namespace ryn::gui::runtime
