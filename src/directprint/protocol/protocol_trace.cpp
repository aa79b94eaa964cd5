#include "directprint/protocol/protocol_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <deque>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "core/platform_paths.h"

namespace ryn::direct_print {

using nlohmann::json;

struct CompactTraceRecord {
  json event;  // long strings already cut
  std::vector<std::uint8_t> bytes;
};

struct CompactTraceState {
  std::deque<CompactTraceRecord> window;  // oldest first
  std::uint64_t retained_bytes = 0;
  json raster_summary;
  bool has_raster_summary = false;
};

struct DirectPrintProtocolTrace::Line {
  json object;
};

namespace {

// Bounds of the compact window: what a failure report can carry without growing with the job.
constexpr std::size_t kWindowRecords = 96;
constexpr std::uint64_t kWindowBytes = 524288;
constexpr std::size_t kKeptChunkBytes = 65536;
constexpr std::size_t kPrefixBytes = 64;
constexpr std::size_t kStringBytes = 2048;
constexpr std::size_t kContextRecords = 24;
constexpr std::size_t kContextBytes = 32768;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Numbers the connection folders of every trace of the process.
std::atomic<std::uint64_t> g_connection_counter{0};

std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::string two(int v) {
  return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

std::string utc_text(std::int64_t wall_ms) {
  std::int64_t seconds = wall_ms / 1000;
  if (wall_ms % 1000 < 0) seconds -= 1;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return std::to_string(tm.tm_year + 1900) + "-" + two(tm.tm_mon + 1) + "-" + two(tm.tm_mday) +
         "T" + two(tm.tm_hour) + ":" + two(tm.tm_min) + ":" + two(tm.tm_sec) + "Z";
}

// Cuts on a UTF-8 character boundary so the value stays valid for the serialiser.
void cut_long_strings(json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (text.size() <= kStringBytes) return;
    std::size_t cut = kStringBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "...[truncated]";
  } else if (value.is_object() || value.is_array()) {
    for (auto& element : value) cut_long_strings(element);
  }
}

std::uint64_t u64_or(const json& object, const char* key, std::uint64_t fallback) {
  const auto it = object.find(key);
  return (it != object.end() && it->is_number_unsigned()) ? it->get<std::uint64_t>()
         : (it != object.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
             ? static_cast<std::uint64_t>(it->get<std::int64_t>())
             : fallback;
}

bool bool_or(const json& object, const char* key, bool fallback) {
  const auto it = object.find(key);
  return (it != object.end() && it->is_boolean()) ? it->get<bool>() : fallback;
}

bool is_wire_event(const json& object) {
  const auto it = object.find("event");
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == "wire";
}

// mkdir -p with the errno of the first step that failed (0 when all steps succeeded).
int make_directories(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (part.empty() || part == "/") continue;
    if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

bool create_empty_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

}  // namespace

DirectPrintTraceClocks system_trace_clocks() {
  return {[] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
          },
          [] {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
            return static_cast<std::uint64_t>(std::max<std::int64_t>(ns, 0));
          }};
}

DirectPrintProtocolTrace::DirectPrintProtocolTrace(DirectPrintProtocolTraceMode mode,
                                                   DirectPrintTraceClocks clocks)
    : mode_(mode), clocks_(std::move(clocks)) {
  if (mode_ == DirectPrintProtocolTraceMode::CompactFailureContext)
    compact_ = std::make_unique<CompactTraceState>();
}

DirectPrintProtocolTrace::~DirectPrintProtocolTrace() {
  if (!is_open()) return;
  try {
    (void)close("trace_owner_destroyed", "", nullptr);
  } catch (...) {
    // A destructor reports nothing; the outcome of this close is ignored by design.
  }
}

bool DirectPrintProtocolTrace::fail(std::string* error, const std::string& text) {
  if (last_error_.empty()) last_error_ = text;
  if (error != nullptr) *error = text;
  return false;
}

bool DirectPrintProtocolTrace::open(const std::string& profile_id, const std::string& remote_host,
                                    std::uint16_t remote_port,
                                    const std::string& local_bind_address,
                                    const std::filesystem::path& root_path, std::string* error) {
  if (is_open()) return fail(error, "Direct Print protocol trace is already open.");
  last_error_.clear();
  if (profile_id.empty() || remote_host.empty() || remote_port == 0) {
    return fail(error, "Direct Print protocol trace identity is incomplete.");
  }
  std::filesystem::path root = root_path;
  if (root.empty()) {
    const AppPathResult home = log_home("QELVO");
    if (!home.ok || home.path.empty()) {
      return fail(error, "Cannot resolve Direct Print protocol log directory: " + home.error);
    }
    root = std::filesystem::path(home.path) / "direct_print_protocol";
  }
  int code = make_directories(root);
  bool is_directory = false;
  if (code == 0) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
      code = errno;
    } else {
      is_directory = S_ISDIR(st.st_mode);  // an existing non-folder reports code 0
    }
  }
  if (!is_directory) {
    return fail(error, "Cannot create Direct Print protocol log root '" + root.string() +
                           "': " + system_error_text(code));
  }
  const std::uint64_t counter = g_connection_counter.fetch_add(1);
  directory_ =
      root / ("connection-" + std::to_string(clocks_.wall_ms()) + "-" + std::to_string(counter));
  if (::mkdir(directory_.c_str(), 0777) != 0) {
    return fail(error, "Cannot create Direct Print connection trace directory '" +
                           directory_.string() + "': " + system_error_text(errno));
  }
  if (mode_ == DirectPrintProtocolTraceMode::CompactFailureContext) {
    const bool events_made = create_empty_file(directory_ / "events.jsonl");
    const bool wire_made = create_empty_file(directory_ / "wire.bin");
    if (!events_made || !wire_made) {
      return fail(error, "Cannot create compact Direct Print protocol trace files in '" +
                             directory_.string() + "'.");
    }
    compact_ = std::make_unique<CompactTraceState>();
  } else {
    events_.open(directory_ / "events.jsonl", std::ios::binary | std::ios::trunc);
    wire_.open(directory_ / "wire.bin", std::ios::binary | std::ios::trunc);
    if (!events_.is_open() || !wire_.is_open()) {
      events_.close();
      wire_.close();
      return fail(error, "Cannot open lossless Direct Print protocol trace files in '" +
                             directory_.string() + "'.");
    }
  }
  profile_id_ = profile_id;
  remote_host_ = remote_host;
  remote_port_ = remote_port;
  local_bind_address_ = local_bind_address;
  next_ordinal_ = 0;
  wire_offset_ = 0;
  replay_index_.clear();
  open_ = true;
  closed_ = false;
  return record_event("connection_trace_opened", "", {}, {}, error);
}

DirectPrintProtocolTrace::Line DirectPrintProtocolTrace::begin_line(const std::string& event) {
  Line line;
  json& o = line.object;
  o["schema_version"] = 1;
  if (mode_ == DirectPrintProtocolTraceMode::CompactFailureContext)
    o["trace_mode"] = "compact_failure_context";
  o["ordinal"] = next_ordinal_++;  // used up even when a later step fails
  const std::int64_t wall_ms = clocks_.wall_ms();
  o["utc"] = utc_text(wall_ms);
  o["monotonic_ns"] = clocks_.monotonic_ns();
  o["event"] = event;
  o["profile_id"] = profile_id_;
  o["remote_host"] = remote_host_;
  o["remote_port"] = remote_port_;
  o["local_bind_address"] = local_bind_address_;
  return line;
}

void DirectPrintProtocolTrace::add_fields(Line& line, const TraceStringFields& strings,
                                          const TraceIntegerFields& integers) const {
  for (const auto& [key, value] : strings) {
    if (!key.empty()) line.object[key] = value;
  }
  for (const auto& [key, value] : integers) {
    if (!key.empty()) line.object[key] = value;
  }
}

bool DirectPrintProtocolTrace::write_lossless_line(const Line& line, std::string* error) {
  if (!events_.is_open())
    return fail(error, "Lossless Direct Print protocol event stream is not open.");
  const std::string text = line.object.dump();  // throws on invalid UTF-8, to the caller
  events_ << text << '\n';
  events_.flush();
  if (!events_) return fail(error, "Cannot persist Direct Print protocol event metadata.");
  return true;
}

bool DirectPrintProtocolTrace::append_to_window(const Line& line, std::vector<std::uint8_t> bytes,
                                                std::string* error) {
  if (!compact_) return fail(error, "Compact Direct Print protocol trace state is unavailable.");
  const std::string text = line.object.dump();  // throws on invalid UTF-8, to the caller
  try {
    json object = json::parse(text);
    cut_long_strings(object);
    compact_->retained_bytes += bytes.size();
    compact_->window.push_back(CompactTraceRecord{std::move(object), std::move(bytes)});
    while (compact_->window.size() > kWindowRecords || compact_->retained_bytes > kWindowBytes) {
      compact_->retained_bytes -= compact_->window.front().bytes.size();
      compact_->window.pop_front();
    }
  } catch (const std::exception& e) {
    return fail(error,
                std::string("Cannot retain compact Direct Print protocol context: ") + e.what());
  }
  return true;
}

bool DirectPrintProtocolTrace::update_raster_summary(const Line& line, std::string* error) {
  if (!compact_) return fail(error, "Compact Direct Print protocol trace state is unavailable.");
  const std::string text = line.object.dump();
  try {
    json e = json::parse(text);
    cut_long_strings(e);
    const std::uint64_t ordinal = u64_or(e, "ordinal", 0);
    const std::string utc =
        e.contains("utc") && e["utc"].is_string() ? e["utc"].get<std::string>() : std::string();
    std::uint64_t chunks = 0;
    std::uint64_t total = 0;
    std::uint64_t first_ordinal = ordinal;
    std::string first_utc = utc;
    if (compact_->has_raster_summary) {
      const json& old = compact_->raster_summary;
      chunks = u64_or(old, "wire_chunks", 0);
      total = u64_or(old, "wire_total_size", 0);
      first_ordinal = u64_or(old, "first_ordinal", ordinal);
      if (old.contains("first_utc") && old["first_utc"].is_string())
        first_utc = old["first_utc"].get<std::string>();
    }
    const std::uint64_t size = u64_or(e, "wire_size", 0);
    e["event"] = "wire_summary";
    e["wire_persisted"] = false;
    e["wire_omission"] = "public_raster_payload";
    e["wire_chunks"] = chunks == kU64Max ? kU64Max : chunks + 1;
    e["wire_total_size"] = total > kU64Max - size ? kU64Max : total + size;
    e["first_ordinal"] = first_ordinal;
    e["first_utc"] = first_utc;
    e["last_ordinal"] = ordinal;
    if (e.contains("outer_sequence")) e["last_outer_sequence"] = e["outer_sequence"];
    compact_->raster_summary = std::move(e);
    compact_->has_raster_summary = true;
  } catch (const std::exception& ex) {
    return fail(error,
                std::string("Cannot summarize compact Direct Print raster context: ") + ex.what());
  }
  return true;
}

bool DirectPrintProtocolTrace::record_event(const std::string& event, const std::string& detail,
                                            const TraceStringFields& strings,
                                            const TraceIntegerFields& integers,
                                            std::string* error) {
  if (!is_open()) return fail(error, "Direct Print protocol trace is not open.");
  if (event.empty()) return fail(error, "Direct Print protocol trace event is empty.");
  Line line = begin_line(event);
  if (!detail.empty()) line.object["detail"] = detail;
  add_fields(line, strings, integers);
  if (mode_ == DirectPrintProtocolTraceMode::CompactFailureContext)
    return append_to_window(line, {}, error);
  return write_lossless_line(line, error);
}

bool DirectPrintProtocolTrace::record_wire(bool direction_rx, std::span<const std::uint8_t> bytes,
                                           const std::string& action,
                                           std::optional<std::uint32_t> outer_sequence,
                                           std::optional<std::uint8_t> outer_type,
                                           std::optional<std::uint32_t> inner_id,
                                           const TraceStringFields& strings,
                                           const TraceIntegerFields& integers, std::string* error) {
  if (!is_open()) return fail(error, "Direct Print protocol trace is not open.");
  if (bytes.empty()) return fail(error, "Direct Print protocol wire event is empty.");
  if (bytes.size() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(error, "Direct Print protocol wire chunk exceeds the host stream domain.");
  }
  const std::uint64_t size = bytes.size();
  Line line = begin_line("wire");
  const std::uint64_t ordinal = line.object["ordinal"].get<std::uint64_t>();
  json& o = line.object;
  o["direction"] = direction_rx ? "rx" : "tx";
  o["action"] = action;
  o["wire_size"] = size;
  if (outer_sequence) o["outer_sequence"] = *outer_sequence;
  if (outer_type) o["outer_type"] = *outer_type;
  if (inner_id) o["inner_id"] = *inner_id;
  add_fields(line, strings, integers);
  const bool tx_frame = !direction_rx && outer_sequence.has_value();

  if (mode_ == DirectPrintProtocolTraceMode::CompactFailureContext) {
    if (!direction_rx && outer_type == 2) {
      o["wire_persisted"] = false;
      o["wire_omission"] = "public_raster_payload";
      if (!update_raster_summary(line, error)) return false;
      if (tx_frame) replay_index_[*outer_sequence] = TxFrameRecord{0, size, ordinal, false, {}};
      return true;
    }
    std::vector<std::uint8_t> prefix(bytes.begin(),
                                     bytes.begin() + std::min(bytes.size(), kPrefixBytes));
    o["wire_prefix_hex"] = hex_of(prefix);
    const bool keep = bytes.size() <= kKeptChunkBytes;
    o["wire_persisted"] = keep;
    if (!keep) o["wire_omission"] = "frame_exceeds_compact_limit";
    std::vector<std::uint8_t> kept;
    if (keep) kept.assign(bytes.begin(), bytes.end());
    if (!append_to_window(line, std::move(kept), error)) return false;
    if (tx_frame)
      replay_index_[*outer_sequence] = TxFrameRecord{0, size, ordinal, keep, std::move(prefix)};
    return true;
  }

  if (wire_offset_ > kU64Max - size)
    return fail(error, "Direct Print protocol wire trace offset overflowed.");
  wire_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
  wire_.flush();
  if (!wire_) return fail(error, "Cannot persist lossless Direct Print protocol wire bytes.");
  const std::uint64_t offset = wire_offset_;
  wire_offset_ += size;
  o["wire_offset"] = offset;
  if (!write_lossless_line(line, error)) return false;
  if (tx_frame) replay_index_[*outer_sequence] = TxFrameRecord{offset, size, ordinal, true, {}};
  return true;
}

bool DirectPrintProtocolTrace::record_replay(std::uint32_t outer_sequence,
                                             const TraceStringFields& strings,
                                             const TraceIntegerFields& integers,
                                             std::string* error) {
  if (!is_open()) return fail(error, "Direct Print protocol trace is not open.");
  const auto it = replay_index_.find(outer_sequence);
  if (it == replay_index_.end())
    return fail(error, "Direct Print exact replay has no original TX frame.");
  const TxFrameRecord original = it->second;
  Line line = begin_line("wire");
  json& o = line.object;
  o["direction"] = "tx";
  o["action"] = "outer_replay";
  o["wire_size"] = original.wire_size;
  o["wire_reused"] = true;
  o["wire_reference_ordinal"] = original.ordinal;
  o["outer_sequence"] = outer_sequence;
  add_fields(line, strings, integers);
  if (mode_ == DirectPrintProtocolTraceMode::CompactFailureContext) {
    o["wire_persisted"] = original.persisted;
    if (!original.prefix.empty()) o["wire_prefix_hex"] = hex_of(original.prefix);
    if (!original.persisted) o["wire_omission"] = "original_not_retained";
    return append_to_window(line, {}, error);
  }
  o["wire_offset"] = original.wire_offset;
  return write_lossless_line(line, error);
}

bool DirectPrintProtocolTrace::compact_snapshot(std::string* error) {
  if (!compact_) return fail(error, "Compact Direct Print protocol trace state is unavailable.");
  std::vector<const CompactTraceRecord*> records;
  for (const CompactTraceRecord& record : compact_->window) records.push_back(&record);
  const CompactTraceRecord summary{compact_->raster_summary, {}};
  if (compact_->has_raster_summary) records.push_back(&summary);
  std::stable_sort(records.begin(), records.end(),
                   [](const CompactTraceRecord* a, const CompactTraceRecord* b) {
                     return u64_or(a->event, "ordinal", 0) < u64_or(b->event, "ordinal", 0);
                   });
  std::map<std::uint64_t, std::uint64_t> offsets;
  std::uint64_t total = 0;
  for (const CompactTraceRecord* record : records) {
    if (record->bytes.empty()) continue;
    if (total > kU64Max - record->bytes.size())
      return fail(error, "Compact Direct Print protocol wire offset overflowed.");
    offsets[u64_or(record->event, "ordinal", 0)] = total;
    total += record->bytes.size();
  }
  std::ofstream wire(directory_ / "wire.bin", std::ios::binary | std::ios::trunc);
  std::ofstream events(directory_ / "events.jsonl", std::ios::binary | std::ios::trunc);
  if (!wire.is_open() || !events.is_open())
    return fail(error, "Cannot open compact Direct Print protocol snapshot files.");
  for (const CompactTraceRecord* record : records) {
    wire.write(reinterpret_cast<const char*>(record->bytes.data()),
               static_cast<std::streamsize>(record->bytes.size()));
  }
  wire.flush();
  if (!wire) return fail(error, "Cannot persist compact Direct Print command/reply bytes.");
  for (const CompactTraceRecord* record : records) {
    json object = record->event;
    if (is_wire_event(object)) {
      const bool reused = bool_or(object, "wire_reused", false);
      const std::uint64_t key =
          reused ? u64_or(object, "wire_reference_ordinal", kU64Max) : u64_or(object, "ordinal", 0);
      const auto found = offsets.find(key);
      if (found != offsets.end()) {
        object["wire_persisted"] = true;
        object["wire_offset"] = found->second;
        if (reused) object.erase("wire_omission");
      } else {
        object["wire_persisted"] = false;
        object.erase("wire_offset");
        if (reused) object["wire_omission"] = "original_not_in_rolling_window";
      }
    }
    events << object.dump() << '\n';
  }
  events.flush();
  if (!events) return fail(error, "Cannot persist compact Direct Print protocol metadata.");
  wire_offset_ = total;
  return true;
}

bool DirectPrintProtocolTrace::flush(std::string* error) {
  if (!is_open()) return fail(error, "Direct Print protocol trace is not open.");
  if (mode_ == DirectPrintProtocolTraceMode::CompactFailureContext) return compact_snapshot(error);
  events_.flush();
  wire_.flush();
  if (!events_ || !wire_)
    return fail(error, "Cannot flush the lossless Direct Print protocol trace.");
  return true;
}

bool DirectPrintProtocolTrace::close(const std::string& result, const std::string& detail,
                                     std::string* error) {
  if (!open_) {
    if (closed_) {
      if (!last_error_.empty() && error != nullptr) *error = last_error_;
      return last_error_.empty();
    }
    return fail(error, "Direct Print protocol trace is not open.");
  }
  std::string first_error;
  const bool recorded =
      record_event("connection_trace_closed", detail, {{"result", result}}, {}, &first_error);
  std::string flush_error;
  const bool flushed = flush(&flush_error);
  if (mode_ == DirectPrintProtocolTraceMode::Lossless) {
    events_.close();
    wire_.close();
  }
  open_ = false;
  closed_ = true;
  if (recorded && flushed && last_error_.empty()) return true;
  if (error != nullptr) *error = last_error_;
  return false;
}

std::string DirectPrintProtocolTrace::build_compact_failure_context() const {
  if (mode_ != DirectPrintProtocolTraceMode::CompactFailureContext || !compact_) return "";
  std::set<std::uint64_t> persisted;
  for (const CompactTraceRecord& record : compact_->window) {
    if (!record.bytes.empty()) persisted.insert(u64_or(record.event, "ordinal", 0));
  }
  std::vector<json> list;
  for (const CompactTraceRecord& record : compact_->window) {
    json object = record.event;
    if (is_wire_event(object)) {
      const bool reused = bool_or(object, "wire_reused", false);
      const std::uint64_t key =
          reused ? u64_or(object, "wire_reference_ordinal", kU64Max) : u64_or(object, "ordinal", 0);
      const bool kept = persisted.count(key) != 0;
      object["wire_persisted"] = kept;
      object.erase("wire_offset");
      if (!kept && reused) object["wire_omission"] = "original_not_in_rolling_window";
    }
    list.push_back(std::move(object));
  }
  std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) {
    return u64_or(a, "ordinal", 0) < u64_or(b, "ordinal", 0);
  });
  if (list.size() > kContextRecords) list.erase(list.begin(), list.end() - kContextRecords);

  json document = {{"schema_name", "qelvo.direct_print.protocol_context"},
                   {"schema_version", 1},
                   {"trace_mode", "compact_failure_context"},
                   {"full_wire_frames_uploaded", false},
                   {"wire_prefixes_uploaded", true},
                   {"wire_prefix_bytes", kPrefixBytes},
                   {"raster_payload_uploaded", false},
                   {"artwork_uploaded", false},
                   {"retained_record_count", compact_->window.size()},
                   {"records", json::array()}};
  for (json& record : list) document["records"].push_back(std::move(record));
  if (compact_->has_raster_summary) document["raster_summary"] = compact_->raster_summary;
  std::string text = document.dump();
  auto& records = document["records"];
  while (text.size() > kContextBytes && !records.empty()) {
    records.erase(records.begin());
    text = document.dump();
  }
  if (text.size() > kContextBytes) {
    document.erase("raster_summary");
    text = document.dump();
    if (text.size() > kContextBytes) return "";
  }
  return text;
}

}  // namespace ryn::direct_print
