/*
 * Stores the preview sheets of a RIP output as a folder of PNG pictures with one JSON index that
 * names them, and reads them back within byte budgets. Scheduling hands a copy of the sheets to a
 * background task, which writes the pictures and then the index. Reading loads the index text
 * under a cap, parses it, rebuilds sheets and items, and loads each picture against what is left
 * of the picture budget. One PreviewStoreReading passed through successive reads carries the
 * shared budgets and what was left out, which say_preview_store_reading turns into log lines.
 */
#include "runtime/jobs/rip_output_preview_store.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "core/json_file_io.h"
#include "core/json_text.h"
#include "core/store_faults.h"
#include "core/strict_json_fields.h"
#include "core/utf8_path.h"
#include "input/base/raster_image.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_output_preview_images.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace ryn::gui::runtime {
namespace {

// "64 MiB", or the bytes of an amount that is no whole number of MiB.
std::string byte_amount_text(std::uint64_t bytes) {
  // 67108864 bytes gives "64 MiB", while 1500000 leaves a remainder and gives "1500000 bytes". An
  // amount is therefore never rounded in a message that states a limit.
  constexpr std::uint64_t kMiB = 1024 * 1024;
  return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
}

// Guards caps_now, which is read and replaced as a whole. Readers get a copy, so a later change
// does not alter caps already handed out.
std::mutex caps_mutex;
PreviewStoreCaps caps_now;

// Store reads: a value of the wrong kind discards the whole store in the reader.
constexpr StrictJsonFields kFields{"preview store", "preview store value is not an object"};

// The "png" name of an image reference; empty when the reference or its name is missing.
std::string read_png_name(const json& object, const char* key) {
  const json* value = kFields.member(object, key);
  if (value == nullptr) return {};
  // A reference of another kind counts as damage to the store, not as a missing picture.
  if (!value->is_object()) kFields.wrong_type(key);
  return kFields.text(*value, "png");
}

// The picture, when its pixels fit in what is left of the start's budget (its size is read from
// its header first: a small file can hold a huge picture).
qtui::PreviewImage load_store_png(const fs::path& folder, const std::string& name, PreviewStoreReading& reading) {
  const fs::path path = folder / utf8_path(name);
  RasterProbeInfo probe;
  try {
    probe = probe_png_metadata(path_utf8(path));
  } catch (const std::exception&) {
    return {};  // missing or not a PNG: no picture, as the decode would give
  }
  // Four bytes for each pixel, so 1000 x 500 needs 2000000 bytes. The 4ull factor comes first to
  // make the whole product 64-bit. A picture that does not fit is counted and leaves the budget
  // untouched, so a smaller one after it can still load.
  const std::uint64_t bytes = 4ull * probe.width * probe.height;
  if (bytes > reading.picture_bytes_left) {
    ++reading.pictures_left_out;
    return {};
  }
  qtui::PreviewImage image = load_preview_image_png(path);
  if (preview_image_has_pixels(image)) {
    // The charge follows the decoded size, and a picture that failed to decode costs nothing. The
    // minimum keeps the unsigned budget from wrapping round below zero.
    reading.picture_bytes_left -=
        std::min<std::uint64_t>(reading.picture_bytes_left, 4ull * static_cast<std::uint64_t>(image.width) *
                                                                static_cast<std::uint64_t>(image.height));
  }
  return image;
}

// The keys are the ones read_store looks up, so a field added or renamed here must change there
// too. The raster picture and the items are left to write_preview_sheet_store, which knows whether
// each PNG was saved.
json sheet_json(const qtui::PreviewSheet& sheet) {
  json object = json::object();
  object["id"] = sheet.id;
  object["title"] = sheet.title;
  object["content_signature"] = sheet.content_signature;
  object["width_in"] = sheet.width_in;
  object["height_in"] = sheet.height_in;
  object["raster_authoritative"] = sheet.raster_authoritative;
  object["raster_width_px"] = sheet.raster_width_px;
  object["raster_height_px"] = sheet.raster_height_px;
  object["source_anchor_key"] = sheet.source_anchor_key;
  object["source_anchor_mapping"] = sheet.source_anchor_mapping;
  object["source_crop_x_norm"] = sheet.source_crop_x_norm;
  object["source_crop_y_norm"] = sheet.source_crop_y_norm;
  object["source_crop_w_norm"] = sheet.source_crop_w_norm;
  object["source_crop_h_norm"] = sheet.source_crop_h_norm;
  object["draw_item_frames"] = sheet.draw_item_frames;
  json labels = json::array();
  for (const qtui::PreviewSheetLabel& label : sheet.labels) {
    labels.push_back(write_preview_sheet_label(label));
  }
  object["labels"] = std::move(labels);
  return object;
}

// Pairs with read_item by key name. The thumbnail and overlay references are added by the caller
// after their files are written.
json item_json(const qtui::PreviewSheetItem& item) {
  json object = json::object();
  object["id"] = item.id;
  object["source_id"] = item.source_id;
  object["title"] = item.title;
  object["image_path"] = item.image_path;
  // Stored unsigned and read back unsigned before the cast to signed in read_item. An index of -1
  // is written as 4294967295 and comes back as -1.
  object["page_index"] = static_cast<std::uint32_t>(item.page_index);
  object["page_count"] = static_cast<std::uint32_t>(item.page_count);
  object["x_in"] = item.x_in;
  object["y_in"] = item.y_in;
  object["width_in"] = item.width_in;
  object["height_in"] = item.height_in;
  object["rotated"] = item.rotated;
  object["rotation_degrees"] = item.rotation_degrees;
  object["content_width_in"] = item.content_width_in;
  object["content_height_in"] = item.content_height_in;
  object["thumbnail_width_px"] = item.thumbnail_width_px;
  object["thumbnail_height_px"] = item.thumbnail_height_px;
  object["thumbnail_crop_x_px"] = item.thumbnail_crop_x_px;
  object["thumbnail_crop_y_px"] = item.thumbnail_crop_y_px;
  object["thumbnail_crop_w_px"] = item.thumbnail_crop_w_px;
  object["thumbnail_crop_h_px"] = item.thumbnail_crop_h_px;
  object["does_not_fit_width"] = item.does_not_fit_width;
  object["show_debug_contours"] = item.show_debug_contours;
  return object;
}

// Fields come first and pictures second, because a loaded picture overrides the thumbnail size
// read from the index.
qtui::PreviewSheetItem read_item(const json& object, const fs::path& folder, PreviewStoreReading& reading) {
  qtui::PreviewSheetItem item;
  item.id = kFields.text(object, "id");
  item.source_id = kFields.text(object, "source_id");
  item.title = kFields.text(object, "title");
  item.image_path = kFields.text(object, "image_path");
  item.page_index = static_cast<std::int32_t>(kFields.number<std::uint32_t>(object, "page_index", 0));
  item.page_count = static_cast<std::int32_t>(kFields.number<std::uint32_t>(object, "page_count", 1));
  item.x_in = kFields.number<double>(object, "x_in", 0.0);
  item.y_in = kFields.number<double>(object, "y_in", 0.0);
  item.width_in = kFields.number<double>(object, "width_in", 0.0);
  item.height_in = kFields.number<double>(object, "height_in", 0.0);
  item.rotated = kFields.boolean(object, "rotated", false);
  item.rotation_degrees = kFields.number<double>(object, "rotation_degrees", 0.0);
  item.content_width_in = kFields.number<double>(object, "content_width_in", 0.0);
  item.content_height_in = kFields.number<double>(object, "content_height_in", 0.0);
  item.thumbnail_width_px = kFields.number<std::int32_t>(object, "thumbnail_width_px", 0);
  item.thumbnail_height_px = kFields.number<std::int32_t>(object, "thumbnail_height_px", 0);
  item.thumbnail_crop_x_px = kFields.number<std::int32_t>(object, "thumbnail_crop_x_px", 0);
  item.thumbnail_crop_y_px = kFields.number<std::int32_t>(object, "thumbnail_crop_y_px", 0);
  item.thumbnail_crop_w_px = kFields.number<std::int32_t>(object, "thumbnail_crop_w_px", 0);
  item.thumbnail_crop_h_px = kFields.number<std::int32_t>(object, "thumbnail_crop_h_px", 0);
  item.does_not_fit_width = kFields.boolean(object, "does_not_fit_width", false);
  item.show_debug_contours = kFields.boolean(object, "show_debug_contours", false);

  const std::string thumb = read_png_name(object, "thumbnail_image");
  if (!thumb.empty()) {
    item.thumbnail_image = load_store_png(folder, thumb, reading);
    // The size of the decoded picture replaces the stored one, so width and height agree with the
    // pixel buffer the item now shares. Without a picture the stored size remains.
    if (preview_image_has_pixels(item.thumbnail_image)) {
      item.thumbnail_width_px = item.thumbnail_image.width;
      item.thumbnail_height_px = item.thumbnail_image.height;
      item.thumbnail_shared_pixels = item.thumbnail_image.shared_pixels;
    }
  }
  const std::string hint = read_png_name(object, "background_hint_overlay_image");
  if (!hint.empty()) {
    item.background_hint_overlay_image = load_store_png(folder, hint, reading);
    const qtui::PreviewImage& overlay = item.background_hint_overlay_image;
    // Filled in only when the overlay really has pixels; otherwise the item keeps its default
    // overlay size and signature. The size is taken from the picture, not from the width and
    // height the index also holds.
    if (preview_image_has_pixels(overlay)) {
      item.hint_overlay_shared_pixels = overlay.shared_pixels;
      item.hint_overlay_width_px = static_cast<std::uint32_t>(overlay.width);
      item.hint_overlay_height_px = static_cast<std::uint32_t>(overlay.height);
      // The signature in the index is preferred; one computed from the loaded pixels serves an
      // index that lacks it.
      item.background_hint_overlay_signature = kFields.number<std::uint64_t>(
          object, "background_hint_overlay_signature", preview_overlay_signature(overlay));
    }
  }
  return item;
}

// Sheets and items keep the order of the index. An exception from a field of the wrong kind passes
// through here to read_preview_sheet_store, which then returns no sheets at all instead of the
// part read so far.
std::vector<qtui::PreviewSheet> read_store(const json& root, const fs::path& folder, PreviewStoreReading& reading) {
  std::vector<qtui::PreviewSheet> sheets;
  for (const json& object : kFields.array(root, "sheets")) {
    qtui::PreviewSheet sheet;
    sheet.id = kFields.text(object, "id");
    sheet.title = kFields.text(object, "title");
    sheet.content_signature = kFields.number<std::uint64_t>(object, "content_signature", 0);
    sheet.width_in = kFields.number<double>(object, "width_in", 0.0);
    sheet.height_in = kFields.number<double>(object, "height_in", 0.0);
    sheet.raster_authoritative = kFields.boolean(object, "raster_authoritative", false);
    sheet.raster_width_px = kFields.number<std::int32_t>(object, "raster_width_px", 0);
    sheet.raster_height_px = kFields.number<std::int32_t>(object, "raster_height_px", 0);
    sheet.source_anchor_key = kFields.text(object, "source_anchor_key");
    sheet.source_anchor_mapping = kFields.boolean(object, "source_anchor_mapping", false);
    sheet.source_crop_x_norm = kFields.number<double>(object, "source_crop_x_norm", 0.0);
    sheet.source_crop_y_norm = kFields.number<double>(object, "source_crop_y_norm", 0.0);
    // Together with the zero offsets, these fallbacks describe a crop of the full width and
    // height, so an index without crop fields means an uncropped source.
    sheet.source_crop_w_norm = kFields.number<double>(object, "source_crop_w_norm", 1.0);
    sheet.source_crop_h_norm = kFields.number<double>(object, "source_crop_h_norm", 1.0);
    sheet.draw_item_frames = kFields.boolean(object, "draw_item_frames", true);
    for (const json& label : kFields.array(object, "labels")) {
      sheet.labels.push_back(read_preview_sheet_label(label));
    }
    // The sheet's own raster is loaded before its items, so it draws on the picture budget ahead
    // of their thumbnails and overlays.
    const std::string raster = read_png_name(object, "raster_image");
    if (!raster.empty()) {
      sheet.raster_image = load_store_png(folder, raster, reading);
      // As for thumbnails, the decoded size wins, so that the sheet's pixel dimensions match the
      // buffer it shares.
      if (preview_image_has_pixels(sheet.raster_image)) {
        sheet.raster_width_px = sheet.raster_image.width;
        sheet.raster_height_px = sheet.raster_image.height;
        sheet.raster_shared_pixels = sheet.raster_image.shared_pixels;
      }
    }
    for (const json& item : kFields.array(object, "items")) {
      sheet.items.push_back(read_item(item, folder, reading));
    }
    // A sheet without an id is left out of the result.
    if (!sheet.id.empty()) sheets.push_back(std::move(sheet));
  }
  return sheets;
}

}  // namespace

// Writes the keys that read_preview_sheet_label expects; the two must change together, or a stored
// label comes back with fallback values.
json write_preview_sheet_label(const qtui::PreviewSheetLabel& label) {
  json object = json::object();
  object["text"] = label.text;
  object["logo_path"] = label.logo_path;
  object["x_in"] = label.x_in;
  object["y_in"] = label.y_in;
  object["width_in"] = label.width_in;
  object["height_in"] = label.height_in;
  object["font_height_in"] = label.font_height_in;
  object["logo_height_in"] = label.logo_height_in;
  object["color_rgb"] = label.color_rgb;
  object["font_family"] = label.font_family;
  object["bold"] = label.bold;
  object["italic"] = label.italic;
  object["underline"] = label.underline;
  object["has_logo"] = label.has_logo;
  return object;
}

// Uses the same strict field reader as the rest of the store, so a label value of the wrong kind
// throws and the whole store is given up.
qtui::PreviewSheetLabel read_preview_sheet_label(const json& value) {
  qtui::PreviewSheetLabel label;
  label.text = kFields.text(value, "text");
  label.logo_path = kFields.text(value, "logo_path");
  label.x_in = kFields.number<double>(value, "x_in", 0.0);
  label.y_in = kFields.number<double>(value, "y_in", 0.0);
  label.width_in = kFields.number<double>(value, "width_in", 0.0);
  label.height_in = kFields.number<double>(value, "height_in", 0.0);
  label.font_height_in = kFields.number<double>(value, "font_height_in", 0.0);
  label.logo_height_in = kFields.number<double>(value, "logo_height_in", 0.0);
  label.color_rgb = kFields.number<std::uint32_t>(value, "color_rgb", 0x0E1218u);
  label.font_family = kFields.text(value, "font_family");
  label.bold = kFields.boolean(value, "bold", false);
  label.italic = kFields.boolean(value, "italic", false);
  label.underline = kFields.boolean(value, "underline", false);
  label.has_logo = kFields.boolean(value, "has_logo", false);
  return label;
}

// The sheets are taken by value, so the background task can move its own copy in and work without
// touching the service.
void write_preview_sheet_store(const std::string& output_id,
                               std::vector<qtui::PreviewSheet> sheets) {
  // With nothing to write, a store already on disk for this id is left as it is.
  if (output_id.empty() || sheets.empty()) return;
  const fs::path folder = rip_output_preview_store_path(output_id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Writing is best effort: a folder that cannot be created ends it without a message, and the
  // output simply gets no stored preview.
  if (ec) return;

  json root = {{"version", 1}, {"sheets", json::array()}};
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const qtui::PreviewSheet& sheet = sheets[i];
    json object = sheet_json(sheet);
    // File names count from 1, so the first sheet's raster is sheet_1_raster.png.
    const std::string raster = "sheet_" + std::to_string(i + 1) + "_raster.png";
    // The reference goes into the index only when the save reports success. Otherwise the key is
    // absent, and read_png_name returns an empty name that skips the load.
    if (save_preview_image_png_in_folder(sheet.raster_image, folder, raster)) {
      object["raster_image"] = make_preview_png_json(raster);
    }
    json items = json::array();
    for (std::size_t j = 0; j < sheet.items.size(); ++j) {
      const qtui::PreviewSheetItem& item = sheet.items[j];
      json entry = item_json(item);
      // The sheet and item positions both go into the name, so items of different sheets do not
      // overwrite each other's pictures. The last part keeps an item's thumbnail apart from its
      // overlay.
      const std::string thumb = preview_item_png_name(i, j, "thumb");
      if (save_preview_image_png_in_folder(item.thumbnail_image, folder, thumb)) {
        entry["thumbnail_image"] = make_preview_png_json(thumb);
      }
      const qtui::PreviewImage& overlay = item.background_hint_overlay_image;
      const std::string hint = preview_item_png_name(i, j, "hint");
      if (save_preview_image_png_in_folder(overlay, folder, hint)) {
        entry["background_hint_overlay_image"] = make_preview_png_json(hint);
        entry["background_hint_overlay_width_px"] = overlay.width;
        entry["background_hint_overlay_height_px"] = overlay.height;
        // Kept with the picture so that a later read gets back the item's own signature instead of
        // computing a new one.
        entry["background_hint_overlay_signature"] = item.background_hint_overlay_signature;
      }
      items.push_back(std::move(entry));
    }
    object["items"] = std::move(items);
    root["sheets"].push_back(std::move(object));
  }
  // The pictures are written first, so the index never names a file this run did not write.
  // The index is replaced atomically: a write cut short leaves the previous index whole.
  try {
    write_json_file_atomically(path_utf8(folder / kPreviewSheetStoreFileName), root, 2);
  } catch (const std::exception&) {
    // A title that is not UTF-8: no index, as for any other write failure.
  }
}

PreviewStoreCaps preview_store_caps() {
  std::lock_guard<std::mutex> lock(caps_mutex);
  return caps_now;
}

void set_preview_store_caps_for_testing(const PreviewStoreCaps& caps) {
  std::lock_guard<std::mutex> lock(caps_mutex);
  caps_now = caps;
}

// An empty result stands for an empty id, a missing index, a damaged one or one over a cap. Only
// the cap cases are noted in `reading`, as they are the ones reported later.
std::vector<qtui::PreviewSheet> read_preview_sheet_store(const std::string& output_id, PreviewStoreReading& reading) {
  if (output_id.empty()) return {};
  const fs::path folder = rip_output_preview_store_path(output_id);
  const std::string index = path_utf8(folder / kPreviewSheetStoreFileName);
  // The tighter of two limits applies: what one store may hold, and what is left for all indexes
  // together.
  const std::uint64_t cap = std::min(reading.caps.store, reading.index_bytes_left);
  std::string text;
  const JsonReadResult read = read_text_file_capped(index, cap, text);
  if (read.status == JsonReadStatus::too_large) {
    std::error_code ec;
    const std::uintmax_t found = fs::file_size(utf8_path(index), ec);
    const std::uint64_t size = ec ? 0 : static_cast<std::uint64_t>(found);
    // Tells a store that is too large by itself from one that only came too late. With a store cap
    // of 64 MiB and 10 MiB left in total, a 70 MiB index is over_cap and a 20 MiB one is unread.
    // If the size cannot be found it counts as 0, and the cap that applied decides.
    if (cap == reading.caps.store || size > reading.caps.store) {
      reading.over_cap.emplace_back(index, size);
    } else {
      reading.unread.emplace_back(index, size);
    }
    return {};
  }
  if (read.status != JsonReadStatus::ok) return {};
  // The index is charged as soon as it is read, whether or not it then parses. The minimum keeps
  // the unsigned remainder from wrapping.
  reading.index_bytes_left -= std::min<std::uint64_t>(reading.index_bytes_left, text.size());
  try {
    // One value; trailing text after it is ignored.
    const json root = parse_json_file_text(text, true);
    // Swapping with a temporary releases the buffer, which clear() need not do. A large text would
    // otherwise stay in memory beside the parsed tree while the pictures load.
    std::string().swap(text);  // the parsed tree alone from here on
    if (root.is_discarded()) return {};
    return read_store(root, folder, reading);
  } catch (const std::exception&) {
    // Covers a parse that throws and a wrong value found deep inside a sheet, so a store yields
    // its sheets or nothing and the caller never sees the exception.
    return {};
  }
}

// For one store read by itself: it starts from a new reading's own budgets, and the notes on what
// was left out are discarded with it.
std::vector<qtui::PreviewSheet> read_preview_sheet_store(const std::string& output_id) {
  PreviewStoreReading reading;
  return read_preview_sheet_store(output_id, reading);
}

// Does more than log: each store over its own cap is passed to set_aside_stored_file. Call it once
// the reads that filled `reading` are done, as it reports their totals.
void say_preview_store_reading(ProductQtRuntimeService& service, const PreviewStoreReading& reading) {
  ProductGuiRuntimeState& state = service.runtime_state;
  const auto sized = [](const std::pair<std::string, std::uint64_t>& store) {
    return store.first + " (" + std::to_string(store.second) + " bytes)";
  };
  StoreFaults over;
  for (const auto& store : reading.over_cap) {
    const StoredFileKeeping kept = set_aside_stored_file(store.first);
    // The text follows what really happened: the name of the copy when the index was moved,
    // otherwise the reason it was not, with a general one when none was given.
    over.add(sized(store) + (kept.moved ? ": set aside as " + kept.copy
                                        : ": left as it is (" +
                                              (kept.not_moved.empty() ? std::string("it could not be read")
                                                                      : kept.not_moved) +
                                              ")"));
  }
  // The faults are collected first so that one warning can carry their number, instead of a
  // separate warning for each store.
  if (!over.empty()) {
    state.append_log_line(over.line("[WARN] " + std::to_string(over.count()) +
                                    " RIP output preview store(s) hold more than the " +
                                    byte_amount_text(reading.caps.store) +
                                    " a start reads of one, so their outputs are listed without preview sheets"));
    over.log_the_rest("RIP output preview store ");
  }
  StoreFaults unread;
  // These stores are only reported and stay where they are, because each is within the cap for a
  // single store and just the shared total ran out.
  for (const auto& store : reading.unread) unread.add(sized(store));
  if (!unread.empty()) {
    state.append_log_line(unread.line(
        "[WARN] " + std::to_string(unread.count()) +
        " RIP output preview store(s) were not read: with the stores read before them they would take more than "
        "the " + byte_amount_text(reading.caps.indexes) +
        " a start reads of all of them, so their outputs are listed without preview sheets (the next start reads "
        "them once RIP outputs no longer needed are deleted)"));
    unread.log_the_rest("RIP output preview store not read: ");
  }
  // Skipped pictures are kept as a count without names, so a single line covers them.
  if (reading.pictures_left_out != 0) {
    state.append_log_line("[WARN] " + std::to_string(reading.pictures_left_out) +
                          " picture(s) of RIP output preview sheets were not loaded: with the pictures loaded before "
                          "them they would take more than the " +
                          byte_amount_text(reading.caps.pictures) +
                          " a start loads of them, so their items are drawn without them.");
  }
}

// The destructor of a future from std::async waits for its task, so erasing a running one would
// block the caller until its files are written. The wait of zero seconds only asks whether the
// task is done; futures without a state are dropped as well.
void prune_rip_output_preview_store_tasks(ProductQtRuntimeService& service) {
  auto& tasks = service.rip_output_preview_store_tasks;
  std::erase_if(tasks, [](std::future<void>& task) {
    return !task.valid() || task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
}

void schedule_runtime_rip_output_preview_store_materialize(
    ProductQtRuntimeService& service, const std::string& output_id,
    const std::vector<qtui::PreviewSheet>& sheets) {
  // Clearing finished tasks at each new one keeps the list from growing for as long as the program
  // runs.
  prune_rip_output_preview_store_tasks(service);
  // The id and sheets are captured by value because the task can outlive the caller's references,
  // and `mutable` lets it move its copy on. The future must be kept, since dropping it here would
  // make this call wait for the write. The async policy also matters to the pruning: a deferred
  // task would never report ready.
  service.rip_output_preview_store_tasks.push_back(
      std::async(std::launch::async, [id = output_id, copies = sheets]() mutable {
        write_preview_sheet_store(id, std::move(copies));
      }));
}

}  // namespace ryn::gui::runtime
