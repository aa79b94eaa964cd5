#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"

#include <nlohmann/json_fwd.hpp>

namespace ryn {

enum class JsonReadStatus : std::int32_t {
  ok = 0,
  not_found = 1,    // the file does not exist and the folder that should hold it can be reached
  too_large = 2,    // size cap exceeded
  parse_error = 3,  // the text is not valid JSON
  failed = 4,       // every other failure: path faults, not a regular file, I/O errors
};

struct JsonReadResult {
  JsonReadStatus status = JsonReadStatus::failed;
  std::string message;  // empty on ok and not_found
  JsonTextPlace error_place;  // where the text stops being JSON, on parse_error
};

// Whose file a read opens. The program's own stored files are used where the name is the file's
// one name or a second name the file's owner made (a backup of hard links, `cp -al`, gives every
// file another name; reading one is reading the user's own file), never a file of another user
// with more names (which the program would then read as its own). Writes never reach another
// name: stores are replaced whole, and a file written in place is first made a file of its own
// (open_stored_file). The operator's settings files and the files the operator chose may be any
// file that opens. A file only the program writes (a journal) is read `at_its_name`: as
// only_this_one, and never through a symbolic link at its name, which a store's restore follows.
enum class FileNames { only_this_one, any, at_its_name };

// Reads a regular file of at most size_cap bytes (0 = no cap). Never blocks on FIFOs or
// devices: anything but a regular file is refused, and so is a stored file with another name
// (FileNames). Paths are UTF-8.
JsonReadResult read_text_file_capped(const std::string& path, std::uint64_t size_cap, std::string& text,
                                     FileNames names = FileNames::only_this_one);
bool try_read_text_file(const std::string& path, std::uint64_t size_cap, std::string& text,
                        std::string* error = nullptr, bool* not_found = nullptr,
                        FileNames names = FileNames::only_this_one);

// Why the open file at `path` (its fstat) may not be used as a stored file of the program's own:
// not a regular file, or a file of another user with more names than this one
// (FileNames::only_this_one); empty when it may.
std::string stored_file_refusal(const std::string& path, const struct stat& opened);

// How open_stored_file opens a file: to read it; to write it in place (pwrite at fixed places);
// to append to it (a log, a journal: O_APPEND, and its bytes may be read).
enum class StoredFileAccess { read, write, append };

// The one open of a file the program keeps and reads or writes in place (not replaced whole):
// notes at fixed places, journals, logs, traces, telemetry. Never through a symbolic link at its
// name, never waiting (a FIFO), and only a regular file (stored_file_refusal). Reading, a missing
// file gives -1 with `refused` empty; another -1 says why in `refused`. Writing or appending, the
// file is created (`mode`) where there is none; a file with other names (hard links) is first
// replaced at this name by a copy of its own (replace_with_copy, core/file_ops.h), so that no
// byte reaches the other names, up to kStoredFileCopyCap bytes; anything else at the name (a
// FIFO, a socket, a device, a symbolic link, a file of other names past that size) is set aside
// first (set_aside_stored_file: the name moved, whatever it was, nothing it leads to touched),
// which `refused` then says; -1 only when no file could be opened there (a folder at the name is
// left as it is). The descriptor is the caller's to close. Logs nothing (the log file opens so).
int open_stored_file(const std::string& path, StoredFileAccess access, std::string& refused, mode_t mode = 0600);
inline constexpr std::uint64_t kStoredFileCopyCap = 64ull << 20;

// read_text_file_capped, then a strict parse (no comments) that reads the escapes of
// json_file_text back into bytes (core/json_text.h). value is null unless ok. Text that does not
// parse gives parse_error, "Cannot parse JSON: <path> at line L, column C, byte offset O".
JsonReadResult read_json_file(const std::string& path, std::uint64_t size_cap, nlohmann::json& value,
                              FileNames names = FileNames::only_this_one);
// read_json_file for the program's own stores, which repairs the two damages of a stored file
// (a byte that is not UTF-8 in a string, a number too large for a double) and lists each one in
// `repairs` for the store to name its item (core/json_text.h).
JsonReadResult read_json_file_repairing(const std::string& path, std::uint64_t size_cap, nlohmann::json& value,
                                        std::vector<JsonTextRepair>& repairs);
bool try_read_json_file(const std::string& path, std::uint64_t size_cap, nlohmann::json& value,
                        std::string* error = nullptr, bool* not_found = nullptr,
                        FileNames names = FileNames::only_this_one);

// What a write does with a symbolic link at the file's name (FileWriteOptions::follow_symbolic_link,
// core/file_ops.h). The program's stores never write through one: the new file takes the link's
// place, and whatever the link points to (outside the configuration folder, any file of the
// user's) stays as it was. The operator's settings files and the files the operator chose to
// write are written through: the file the link points to is replaced, and the link stays.
enum class LinkAtName { replaced, written_through };

// Serialises with `indent` spaces (UTF-8 unescaped; bytes that are not UTF-8 escaped by
// json_file_text, so no string stops the save) and writes atomically, creating parent folders and
// syncing the folder.
bool write_json_file_atomically(const std::string& path, const nlohmann::json& value, int indent = 2,
                                std::string* error = nullptr, LinkAtName link = LinkAtName::replaced);
bool write_file_atomically(const std::string& path, std::string_view text, std::string* error = nullptr,
                           LinkAtName link = LinkAtName::replaced);

// A stored file that a restore could not take whole is never overwritten by the next save: this
// keeps it beside itself as "<name>.unreadable-<UTC yyyymmdd-hhmmss>" (then "-2", "-3", ... when
// that name is taken; an existing file is never replaced). No byte is copied: the kept name is a
// second link to the file, and the store's next save (a new file renamed over the store's name)
// leaves it holding what was there; only a file system without links gets a copy. A symbolic
// link at `path` is followed, as the saves of the settings files it serves follow it. Returns the
// kept path, empty when there was nothing to keep or keeping it failed (a partial copy is
// removed).
std::string keep_unreadable_file(const std::string& path);
// A name beside `path` that nothing holds: "<path>.<tag>-<UTC yyyymmdd-hhmmss>" (then "-2", "-3",
// ...); empty when none is free.
std::string free_name_beside(const std::string& path, std::string_view tag);

// What a store does with its file when a read could not take it whole, before its next save,
// which writes only what was read and would destroy the rest:
// - a file that can be read is copied by keep_unreadable_file, and saves then replace it;
// - a file that is there but cannot be read at all (no permission, an I/O error, a folder in its
//   place) cannot be copied either: it is left as it is and never written over, and the store's
//   saves go to a free name beside it, "<name>.saved-<UTC yyyymmdd-hhmmss>", chosen here and
//   created by the first save.
// A store that is a symbolic link is kept as a link: the kept name is a new link to what it points
// to, and the store's saves put a file of their own in its place (LinkAtName::replaced), so the
// file the link leads to is never written.
// Nothing is done where nothing is at `path`.
struct StoredFileKeeping {
  std::string copy;            // where the file is kept now; empty when it was not
  bool moved = false;          // set aside: `copy` is the file itself, moved there
  bool left_as_it_is = false;  // there, but it could not be kept
  std::string saves_to;        // then where saves go; empty when no name beside it is free
  // Left as it is by set_aside_stored_file: what failed, the file having been read ("renaming it
  // to '<name>' failed: Permission denied", "no name beside it was free"). Empty otherwise: a
  // file left as it is by keep_stored_file_whole could not be read nor copied.
  std::string not_moved;
};
StoredFileKeeping keep_stored_file_whole(const std::string& path);
// A stored file of which a restore could take nothing (over its size cap, not JSON, not the
// store's format) is set aside once: moved (renamed, never copied) to the name keep_unreadable_file
// would keep it under, so that it costs the disk nothing more, whatever its size, and no later
// start reads it again; the store starts empty under its own name. A symbolic link is moved as
// the link. A file that cannot be moved
// (its folder refuses) is left as it is and the store saves beside it, as keep_stored_file_whole
// says. Nothing is done where nothing is at `path`.
StoredFileKeeping set_aside_stored_file(const std::string& path);
// The newest file a store saved beside `path` ("<name>.saved-...") while it could not read it,
// when it is newer than `path` (or `path` has no time to compare): a start reads `path` only,
// so the operator must hear of it. Empty when there is none.
std::string newer_save_beside(const std::string& path);

// One WARN line in the diagnostics category: "JsonFileIo <operation> failed: <detail>".
void log_json_file_io_failure(std::string_view operation, std::string_view detail);

// A store whose write failed tries it again by itself (a full disk, a read-only folder), every few
// seconds until the write succeeds: each failing write of one file is said once, not at every try.
// True when the failure of `path` with `cause` is to be said: the first failure of the file in
// `scope` (the line's writer: "JsonFileIo", a store's name), or one with another cause than the
// last; false while the same failure repeats. write_file_atomically ends the file's streak, in
// every scope, when a write of it succeeds. Thread-safe; the log is the process's, so is this.
bool write_failure_is_new(std::string_view scope, const std::string& path, const std::string& cause);
void write_failure_ended(const std::string& path);

}  // namespace ryn
