#include "input/zip/zip_reader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/base/byte_source.h"
#include "input/zip/zip_entry_names.h"
#include "settings/settings_tokens.h"

namespace ryn {
namespace {

using SourceFactory = std::function<std::unique_ptr<ByteSource>()>;
using EndRecordCheck = std::function<bool()>;

constexpr std::uint16_t kFlagEncrypted = 1u << 0;
constexpr std::uint64_t kZipCentralRecordMinSize = 46;
constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
// 22 bytes of end record plus the longest comment.
constexpr std::size_t kEndRecordTail = 65557;

bool fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// open_reason is read after make_source ran: the system's reason when the source could not be
// opened.
bool open_reader(const SourceFactory& make_source, const EndRecordCheck& has_end_record,
                 const std::string& open_reason, ZipReader& reader, std::string& error) {
  reader.archive.reset(new (std::nothrow) ZipArchive());
  if (!reader.archive) return fail(error, "cannot allocate ZIP reader");
  const std::int32_t result = reader.archive->open(make_source());
  if (result == kZipOk) return true;
  reader.archive.reset();
  if (result == kZipOpenError) {
    return fail(error, open_reason.empty() ? "cannot open ZIP" : "cannot open ZIP: " + open_reason);
  }
  if (!has_end_record()) return fail(error, "ZIP end record not found");
  return fail(error, "invalid ZIP central directory: " + zip_error_text(result));
}

bool end_record_in_tail(const std::uint8_t* tail, std::size_t t) {
  if (t < 22) return false;
  for (std::size_t o = t - 22 + 1; o-- > 0;) {
    if (tail[o] == 0x50 && tail[o + 1] == 0x4B && tail[o + 2] == 0x05 && tail[o + 3] == 0x06) {
      const std::size_t comment = tail[o + 20] | (tail[o + 21] << 8);
      if (comment + o + 22 == t) return true;
    }
  }
  return false;
}

bool read_catalog(ZipReader& reader, ZipCatalog& catalog, std::string& error) {
  ZipArchive* zip = reader.archive.get();
  if (zip == nullptr || !zip->is_open()) return fail(error, "ZIP reader has no active archive");
  if (zip->central_directory_stored_as_entry()) {
    return fail(error, "encrypted ZIP central directory is not supported");
  }
  if (zip->disk_number_with_cd() != 0) return fail(error, "multi-disk ZIP is not supported");
  const std::uint64_t count = zip->number_entry();
  catalog.entry_count = count;
  // Past the entry cap an archive is refused before its entries are walked: each costs a
  // local-header read (and, when imported, a file), and no artwork archive comes near it.
  if (count > kZipMaxEntryCount) {
    return fail(error, "ZIP archive lists " + std::to_string(count) + " entries, more than the " +
                           std::to_string(kZipMaxEntryCount) + " an archive may hold");
  }
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(ZipEntryRecord)) {
    return fail(error, "ZIP central directory has too many entries for this system");
  }
  // A central record takes at least 46 bytes: a directory too small for the count it declares
  // is refused before the list of entries is built.
  if (count > zip->central_directory_size() / kZipCentralRecordMinSize) {
    return fail(error,
                "ZIP central directory is too small for its " + std::to_string(count) + " entries");
  }
  std::vector<ZipEntryRecord> records;
  try {
    records.reserve(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return fail(error, "ZIP central directory requires too much memory");
  } catch (const std::length_error&) {
    return fail(error, "ZIP central directory requires too much memory");
  }

  std::int32_t r = zip->goto_first_entry();
  for (std::uint64_t i = 0; i < count; ++i) {
    if (r != kZipOk) return fail(error, "ZIP central directory is incomplete");
    ZipEntryRecord record;
    if (!read_zip_entry_record(reader, i, record, error)) return false;
    const std::int32_t e = zip->entry_open();
    if (e != kZipOk) return fail(error, "cannot open ZIP local entry: " + zip_error_text(e));
    std::string check_error;
    const bool checked = check_local_header(reader, record, check_error);
    const std::int32_t c = zip->entry_close();
    if (!checked) return fail(error, check_error);
    if (c != kZipOk) return fail(error, "cannot close ZIP local entry: " + zip_error_text(c));
    records.push_back(std::move(record));
    r = zip->goto_next_entry();
  }
  if (r == kZipOk) return fail(error, "ZIP entry count does not match central directory");
  if (r != kZipEndOfList) return fail(error, "ZIP central directory is incomplete");

  std::vector<ZipEntryRecord> kept;
  kept.reserve(records.size());
  for (ZipEntryRecord& record : records) {
    if (!is_archive_metadata_path(record.name)) kept.push_back(std::move(record));
  }
  if (!check_zip_path_collisions(kept, error)) return false;
  for (ZipEntryRecord& record : kept) {
    if (record.is_directory) continue;
    const auto size = static_cast<std::uint64_t>(record.uncompressed_size);
    if (catalog.total_uncompressed > std::numeric_limits<std::uint64_t>::max() - size) {
      return fail(error, "ZIP total uncompressed size overflows");
    }
    catalog.total_uncompressed += size;
    catalog.entries.push_back(std::move(record));
  }
  return true;
}

bool read_catalog_from(const SourceFactory& make_source, const EndRecordCheck& has_end_record,
                       const std::string& open_reason, ZipCatalog& catalog, std::string& error) {
  catalog = ZipCatalog{};
  ZipReader reader;
  if (!open_reader(make_source, has_end_record, open_reason, reader, error)) return false;
  ZipCatalog result;
  if (!read_catalog(reader, result, error)) return false;
  catalog = std::move(result);
  return true;
}

bool name_ends_with_separator(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// The entries' names as a tree of folders and files, ASCII case folded (A-Z only): the names
// share their folders, so the collision checks read each name once, whatever its depth. The
// tree refers to the folded names, which must outlive it.
class PathTree {
 public:
  static constexpr std::uint8_t kNoEntry = 0;
  static constexpr std::uint8_t kFileEntry = 1;
  static constexpr std::uint8_t kDirectoryEntry = 2;
  struct Node {
    std::uint8_t entry = kNoEntry;  // the entry that names exactly this path
    bool has_children = false;
    bool spelled = false;
    std::string_view spelling;  // the name's first spelling, for a folder
  };

  // `components`: how many the names have in all; the tree holds no more than the folders and
  // the entries an archive may have, and one folder over.
  explicit PathTree(std::size_t components) : nodes_(1) {
    const std::size_t most = std::min(components, 2 * kZipMaxFolderCount + 2);
    nodes_.reserve(most + 1);
    children_.reserve(most);
  }

  // The nodes of the components of a folded '/'-separated name, made where missing.
  void walk(std::string_view lower, std::vector<std::uint32_t>& out) {
    out.clear();
    std::uint32_t parent = 0;
    while (true) {
      const std::size_t slash = lower.find('/');
      const Key key{parent, lower.substr(0, slash)};
      const auto [it, added] = children_.emplace(key, static_cast<std::uint32_t>(nodes_.size()));
      if (added) {
        if (!nodes_[parent].has_children && parent != 0) ++folders_;
        nodes_[parent].has_children = true;
        nodes_.emplace_back();
      }
      parent = it->second;
      out.push_back(parent);
      if (slash == std::string_view::npos) return;
      lower.remove_prefix(slash + 1);
    }
  }

  Node& node(std::uint32_t id) { return nodes_[id]; }
  // The nodes that have children: the folders an extraction makes.
  std::size_t folders() const { return folders_; }

  bool has_file_with_children() const {
    return std::any_of(nodes_.begin(), nodes_.end(),
                       [](const Node& n) { return n.entry == kFileEntry && n.has_children; });
  }

 private:
  // A child: its parent node and its folded name.
  struct Key {
    std::uint32_t parent;
    std::string_view name;
    bool operator==(const Key& other) const { return parent == other.parent && name == other.name; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return std::hash<std::string_view>()(key.name) ^
             (static_cast<std::size_t>(key.parent) * 0x9E3779B97F4A7C15ull);
    }
  };

  std::vector<Node> nodes_;  // [0] is the top
  std::unordered_map<Key, std::uint32_t, KeyHash> children_;
  std::size_t folders_ = 0;
};

// Why an entry lies too deep in folders or has too long a name to be extracted ("" when it
// does not), said before its name is taken apart.
std::string entry_name_size_refusal(const std::string& name) {
  // The folders the entry lies in, or is: one per separator (a directory's name ends in one).
  std::size_t folders = 0;
  for (const char c : name) folders += c == '/' || c == '\\' ? 1 : 0;
  if (folders > kZipMaxEntryDepth) {
    return "ZIP entry is nested " + std::to_string(folders) + " folders deep; at most " +
           std::to_string(kZipMaxEntryDepth) +
           " folders are extracted: " + zip_entry_display_name(name);
  }
  if (name.size() > kZipMaxEntryNameBytes) {
    return "ZIP entry name is " + std::to_string(name.size()) +
           " bytes long; a name may have at most " + std::to_string(kZipMaxEntryNameBytes) +
           " bytes: " + zip_entry_display_name(name);
  }
  return {};
}

}  // namespace

bool open_zip_reader(const std::string& path, ZipReader& reader, std::string& error) {
  std::string reason;
  return open_reader(
      [&] { return std::unique_ptr<ByteSource>(FileByteSource::open(path, &reason)); },
      [&] { return has_zip_end_record(path); }, reason, reader, error);
}

bool open_zip_reader_memory(const std::uint8_t* data, std::size_t size, ZipReader& reader,
                            std::string& error) {
  return open_reader(
      [&] { return std::unique_ptr<ByteSource>(std::make_unique<MemoryByteSource>(data, size)); },
      [&] { return has_zip_end_record_memory(data, size); }, std::string(), reader, error);
}

bool read_central_directory(const std::string& path, ZipCatalog& catalog, std::string& error) {
  std::string reason;
  return read_catalog_from(
      [&] { return std::unique_ptr<ByteSource>(FileByteSource::open(path, &reason)); },
      [&] { return has_zip_end_record(path); }, reason, catalog, error);
}

bool read_central_directory_memory(const std::uint8_t* data, std::size_t size, ZipCatalog& catalog,
                                   std::string& error) {
  return read_catalog_from(
      [&] { return std::unique_ptr<ByteSource>(std::make_unique<MemoryByteSource>(data, size)); },
      [&] { return has_zip_end_record_memory(data, size); }, std::string(), catalog, error);
}

bool read_zip_entry_record(ZipReader& reader, std::uint64_t index, ZipEntryRecord& record,
                           std::string& error) {
  const ZipFileInfo* info = reader.archive ? reader.archive->entry_info() : nullptr;
  if (info == nullptr || info->filename.empty()) {
    return fail(error, "cannot read ZIP central directory entry");
  }
  if (info->compressed_size < 0 || info->uncompressed_size < 0 || info->disk_offset < 0) {
    return fail(error, "ZIP entry contains a negative size or offset");
  }
  if (info->disk_number != 0) return fail(error, "multi-disk ZIP is not supported");
  if ((info->flag & kFlagEncrypted) != 0 || info->aes_version != 0) {
    return fail(error, "encrypted ZIP entries are not supported");
  }
  if (info->compression_method != 0 && info->compression_method != 8) {
    return fail(error, "unsupported ZIP compression method");
  }
  const ZipDecodedName decoded = decode_zip_entry_name(
      info->filename.data(), info->filename.size(), (info->flag & kFlagUtf8) != 0,
      info->extrafield.data(), info->extrafield.size());
  const bool is_directory = name_ends_with_separator(decoded.name);
  if (std::string refusal = entry_name_size_refusal(decoded.name); !refusal.empty()) {
    return fail(error, std::move(refusal));
  }
  std::string name;
  if (!normalize_zip_entry_name(decoded.name, is_directory, name)) {
    return fail(error, "unsafe ZIP entry path: " + zip_entry_display_name(decoded.name));
  }
  record = ZipEntryRecord{};
  record.name = std::move(name);
  record.raw_name = info->filename;
  record.unicode_path_used = decoded.unicode_path_used;
  record.index = index;
  record.flags = info->flag;
  record.method = info->compression_method;
  record.crc32 = info->crc;
  record.disk_number = info->disk_number;
  record.compressed_size = info->compressed_size;
  record.uncompressed_size = info->uncompressed_size;
  record.local_header_offset = info->disk_offset;
  record.is_directory = is_directory;
  record.version_made_by = info->version_madeby;
  record.external_attributes = info->external_fa;
  return true;
}

bool check_local_header(ZipReader& reader, ZipEntryRecord& record, std::string& error) {
  if (!reader.archive || !reader.archive->is_open()) {
    return fail(error, "ZIP reader has no active archive");
  }
  const ZipFileInfo* local = reader.archive->local_info();
  if (local == nullptr || local->filename.empty()) {
    return fail(error, "cannot read ZIP local header");
  }
  if (local->compression_method != record.method) {
    return fail(error, "local header compression method does not match central directory");
  }
  if (local->flag != record.flags) {
    return fail(error, "local header flags do not match central directory");
  }
  static const char kNameMismatch[] = "local header filename does not match central directory";
  if (local->filename != record.raw_name) return fail(error, kNameMismatch);
  const ZipDecodedName decoded = decode_zip_entry_name(
      local->filename.data(), local->filename.size(), (local->flag & kFlagUtf8) != 0,
      local->extrafield.data(), local->extrafield.size());
  if (std::string refusal = entry_name_size_refusal(decoded.name); !refusal.empty()) {
    return fail(error, std::move(refusal));
  }
  std::string local_name;
  if (name_ends_with_separator(decoded.name) != record.is_directory ||
      !normalize_zip_entry_name(decoded.name, record.is_directory, local_name)) {
    return fail(error, kNameMismatch);
  }
  if (record.unicode_path_used && !decoded.unicode_path_used) {
    // The central directory's Unicode name stands; the local header has only the raw bytes.
  } else if (decoded.unicode_path_used && !record.unicode_path_used) {
    record.name = std::move(local_name);
    record.unicode_path_used = true;
  } else if (local_name != record.name) {
    return fail(error, kNameMismatch);
  }
  const bool deferred = (record.flags & kFlagDataDescriptor) != 0 && local->crc == 0 &&
                        local->compressed_size == 0 && local->uncompressed_size == 0;
  if (!deferred &&
      (local->crc != record.crc32 || local->compressed_size != record.compressed_size ||
       local->uncompressed_size != record.uncompressed_size)) {
    return fail(error, "local header sizes or CRC do not match central directory");
  }
  return true;
}

bool check_zip_path_collisions(const std::vector<ZipEntryRecord>& records, std::string& error) {
  std::vector<std::string> lower;  // the tree refers to these
  lower.reserve(records.size());
  std::size_t components = 0;
  for (const ZipEntryRecord& record : records) {
    lower.push_back(to_ascii_lower(record.name));
    components +=
        1 + static_cast<std::size_t>(std::count(record.name.begin(), record.name.end(), '/'));
  }
  PathTree tree(components);
  std::vector<std::uint32_t> nodes;  // the nodes of one name's components, from the top
  for (std::size_t r = 0; r < records.size(); ++r) {
    const ZipEntryRecord& record = records[r];
    tree.walk(lower[r], nodes);
    if (tree.folders() > kZipMaxFolderCount) {
      return fail(error, "ZIP entries lie in more than " + std::to_string(kZipMaxFolderCount) +
                             " folders; an archive may hold at most " +
                             std::to_string(kZipMaxFolderCount));
    }
    PathTree::Node& own = tree.node(nodes.back());
    if (own.entry != PathTree::kNoEntry) return fail(error, "ZIP entry path collision");
    own.entry = record.is_directory ? PathTree::kDirectoryEntry : PathTree::kFileEntry;
    // Each folder above the entry, and a directory entry itself, keeps the spelling it was first
    // seen with. A folder's spelling is its parent's and its own name's, and a walk stops at the
    // first that differs, so comparing the names one by one compares the whole spellings.
    const std::size_t spelled = record.is_directory ? nodes.size() : nodes.size() - 1;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < spelled; ++i) {
      const std::size_t end = std::min(record.name.find('/', begin), record.name.size());
      const std::string_view name(record.name.data() + begin, end - begin);
      PathTree::Node& folder = tree.node(nodes[i]);
      if (!folder.spelled) {
        folder.spelled = true;
        folder.spelling = name;
      } else if (folder.spelling != name) {
        return fail(error, "ZIP directory path collision");
      }
      begin = end + 1;
    }
  }
  if (tree.has_file_with_children()) {
    return fail(error, "ZIP file path conflicts with a child entry");
  }
  return true;
}

bool has_zip_end_record(const std::string& path) {
  // Opened without waiting: a named pipe is not read.
  const std::unique_ptr<FileByteSource> in = FileByteSource::open(path);
  if (!in) return false;
  const std::uint64_t length = in->size();
  if (length < 22) return false;
  const auto t = static_cast<std::size_t>(std::min<std::uint64_t>(length, kEndRecordTail));
  std::vector<std::uint8_t> tail(t);
  if (!in->seek(length - t) || in->read(tail.data(), t) != t) return false;
  return end_record_in_tail(tail.data(), t);
}

bool has_zip_end_record_memory(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 22) return false;
  const std::size_t t = std::min(size, kEndRecordTail);
  return end_record_in_tail(data + (size - t), t);
}

std::string zip_error_text(std::int32_t code) {
  switch (code) {
    case 0:
      return "ok";
    case -100:
      return "end of list";
    case -101:
      return "end of stream";
    case -102:
      return "invalid parameter";
    case -103:
      return "invalid format";
    case -104:
      return "internal error";
    case -105:
      return "CRC mismatch";
    case -106:
      return "encryption error";
    case -108:
      return "password required";
    case -109:
      return "unsupported feature";
    case -111:
      return "open error";
    case -112:
      return "close error";
    case -113:
      return "seek error";
    case -114:
      return "tell error";
    case -115:
      return "read error";
    case -116:
      return "write error";
    case -3:
      return "compressed data error";
    case -4:
      return "memory error";
    case -5:
      return "buffer error";
    default:
      return "unknown error";
  }
}

int classify_zip_failure(const std::string& message) {
  if (message == "cannot open ZIP" || message.rfind("cannot open ZIP: ", 0) == 0 ||
      message == "ZIP end record not found" ||
      message == "ZIP central directory is incomplete" ||
      message == "ZIP source changed during extraction") {
    return 1;
  }
  return 2;
}

}  // namespace ryn
