#pragma once

// What the four hot-folder stores share: the capped read with its failure texts, the atomic
// write with its ERROR line, and the tolerant number reads. Internal to the hot-folder library.
//
// A file that a read cannot take is kept before the store's defaults are saved over it
// (keep_stored_file_whole, core/json_file_io.h): one that can be read is copied beside itself;
// one that is there but cannot be read at all is never written over while the process runs:
// `write` saves beside it, and `read` reads what was saved there.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "hotfolder/hot_folder_store_report.h"

namespace ryn::hotfolder_store {

enum class ReadOutcome { ok, missing, failed };

// Reads `path` as JSON of at most `cap` bytes. On failure `error` holds the reader's text, and a
// file that exists is kept as above, with a WARN line naming it. `report` (when given) gets why
// in words, with the place of a syntax error, what became of the file, and a save an earlier
// process made beside it.
ReadOutcome read(const std::string& path, std::uint64_t cap, nlohmann::json& value,
                 std::string& error, HotFolderStoreReport* report = nullptr);

// The values of one object of a file, taken tolerantly: a value of another type than the
// format's is not taken (its default stays) and, when a report is kept, is named there with the
// object's place. Absent keys are not named.
class Values {
 public:
  // `where` names the object in the report ("", "diagnostics: ", "event 3: "); null `object`
  // or one that is not an object has no values.
  Values(const nlohmann::json* object, HotFolderStoreReport* report, std::string where = {});

  const nlohmann::json* get(const char* key) const;
  // The named value is not taken: `expected` says what it should have been.
  void wrong(const char* key, const nlohmann::json& value, const char* expected) const;
  // Notes a value the format has no use for ("is an unknown token") with its own words.
  void note(const std::string& text) const;

  // Each sets `out` and returns true only for a value of its kind.
  bool take_bool(const char* key, bool& out) const;
  bool take_string(const char* key, std::string& out) const;
  bool take_integer(const char* key, std::int64_t& out) const;  // signed or unsigned JSON integer
  bool take_count(const char* key, std::uint64_t& out) const;   // an integer of 0 or more
  bool take_number(const char* key, double& out) const;         // any JSON number
  // The member `key` when it is an array (else named, and null).
  const nlohmann::json* array(const char* key) const;
  // The member `key` when it is an object (else named, and null).
  const nlohmann::json* object(const char* key) const;

  HotFolderStoreReport* report() const { return report_; }
  const std::string& where() const { return where_; }

 private:
  const nlohmann::json* object_;
  HotFolderStoreReport* report_;
  std::string where_;
};

// How a value of a file is named in a report: "a string", "an array", "true", "the number 2.5".
std::string describe_value(const nlohmann::json& value);

// Calls `read` with the values of each object of the list `key` of `root`, each named
// "<noun> <position>: " (from 1; the noun is the key when none is given); an element that is not
// an object is left out (and named).
template <class Read>
void read_list(const Values& root, const char* key, Read read, const char* noun = nullptr) {
  const nlohmann::json* list = root.array(key);
  if (list == nullptr) return;
  std::size_t position = 0;
  for (const nlohmann::json& element : *list) {
    const std::string where =
        std::string(noun != nullptr ? noun : key) + " " + std::to_string(++position) + ": ";
    if (element.is_object()) {
      read(Values(&element, root.report(), where));
    } else {
      root.note(where + "it is " + describe_value(element) + ", not an object; it is left out");
    }
  }
}

// Creates the parent folder, then writes atomically with an indent of 2, to `path` or, for a file
// left as it is, beside it. On failure (also a serialisation error) logs ERROR `record` + ": save
// failed for '" + the file + "': " + the text, once while the same failure repeats (a save tried
// again, core/json_file_io.h).
bool write(const char* record, const std::string& path, const nlohmann::json& value);

// A JSON integer (signed or unsigned) as signed 64-bit, unsigned values wrapping like a cast;
// none for every other type.
std::optional<std::int64_t> integer(const nlohmann::json& value);
// A non-negative JSON integer; none for negative values and every other type.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value);

// The member `key` of an object, or null when absent.
const nlohmann::json* member(const nlohmann::json& object, const char* key);

}  // namespace ryn::hotfolder_store
