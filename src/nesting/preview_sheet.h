#pragma once

// Preview pictures and preview sheets: the records that carry a sheet preview from nesting and
// the runtime service to the main window and the preview-sheet store. They live here, the lowest
// library that builds them (nest layouts become preview sheets); the runtime and the UI use them
// from here. Plain values: a copy shares the pixel buffers held through shared pointers, and a
// sheet's copy shares its items until one of them is changed.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ryn::qtui {

// One picture: premultiplied ARGB words (bytes B, G, R, A in memory), rows packed top first.
struct PreviewImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;  // bytes per row; every image the system makes has width * 4
  // Two format values every picture the system makes carries as 2 and 0; they are copied with
  // the picture and enter the preview canvas's content signatures.
  std::int32_t format_code = 2;
  std::int32_t format_flags = 0;
  double dpi_x = 0.0;  // 0 when none is stated
  double dpi_y = 0.0;
  std::string pixel_format = "ui-preview-bgra";
  std::shared_ptr<const std::vector<std::uint32_t>> shared_pixels;  // wins when set
  std::vector<std::uint32_t> pixels;
  std::string source_path;  // the file the picture was read from
  std::uint32_t page_index = 0;
  std::int32_t page_count = 1;

  const std::vector<std::uint32_t>& pixel_words() const {
    return shared_pixels ? *shared_pixels : pixels;
  }
  // A usable picture: positive size, enough pixel words and at least width * 4 bytes per row.
  bool is_valid() const {
    return width > 0 && height > 0 &&
           pixel_words().size() >= static_cast<std::uint64_t>(width) * std::uint64_t(height) &&
           static_cast<std::int64_t>(stride) >= static_cast<std::int64_t>(width) * 4;
  }
};

// Straight (not premultiplied) red, green, blue and alpha bytes of one pixel.
struct StraightRgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  friend bool operator==(const StraightRgba&, const StraightRgba&) = default;
};

// A picture word from straight bytes: each colour becomes (c * a + 127) / 255.
constexpr std::uint32_t premultiplied_argb_word(StraightRgba pixel) {
  const auto scale = [a = std::uint32_t{pixel.a}](std::uint8_t c) {
    return (std::uint32_t{c} * a + 127u) / 255u;
  };
  return std::uint32_t{pixel.a} << 24 | scale(pixel.r) << 16 | scale(pixel.g) << 8 | scale(pixel.b);
}

// A picture word back to straight bytes (for PNG): alpha 0 gives (0, 0, 0, 0); otherwise each
// colour is min(255, (c * 255 + a / 2) / a) and alpha is kept.
constexpr StraightRgba straight_rgba_from_word(std::uint32_t word) {
  const std::uint32_t a = word >> 24;
  if (a == 0) return {};
  const auto unscale = [a](std::uint32_t c) {
    const std::uint32_t value = (c * 255u + a / 2u) / a;
    return static_cast<std::uint8_t>(value > 255u ? 255u : value);
  };
  return {unscale((word >> 16) & 0xFFu), unscale((word >> 8) & 0xFFu), unscale(word & 0xFFu),
          static_cast<std::uint8_t>(a)};
}

struct PreviewPoint {
  double x = 0.0;
  double y = 0.0;
};
using PreviewPolygon = std::vector<PreviewPoint>;

struct PreviewSheetItem {
  std::string id;
  std::string source_id;
  std::string title;
  std::string image_path;
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;
  double x_in = 0.0;
  double y_in = 0.0;
  double width_in = 0.0;
  double height_in = 0.0;
  bool rotated = false;
  double rotation_degrees = 0.0;
  double content_width_in = 0.0;
  double content_height_in = 0.0;
  std::int32_t thumbnail_width_px = 0;
  std::int32_t thumbnail_height_px = 0;
  // The part of the thumbnail that is the item's content; all 0 means the whole thumbnail.
  std::int32_t thumbnail_crop_x_px = 0;
  std::int32_t thumbnail_crop_y_px = 0;
  std::int32_t thumbnail_crop_w_px = 0;
  std::int32_t thumbnail_crop_h_px = 0;
  std::uint32_t hint_overlay_width_px = 0;
  std::uint32_t hint_overlay_height_px = 0;
  std::uint64_t background_hint_overlay_signature = 0;
  PreviewImage background_hint_overlay_image;
  std::shared_ptr<const std::vector<std::uint32_t>> hint_overlay_shared_pixels;
  PreviewImage hint_keep_image;
  PreviewImage hint_erase_image;
  bool does_not_fit_width = false;
  bool show_debug_contours = false;
  std::vector<PreviewPolygon> contour_polygons;        // clips the picture (inches in the box)
  std::vector<PreviewPolygon> debug_contour_polygons;  // drawn in debug mode
  PreviewImage thumbnail_image;
  std::shared_ptr<const std::vector<std::uint32_t>> thumbnail_shared_pixels;
  // No picture yet and the runtime is reading the source for it: the window waits for that read
  // instead of reading the same file itself. Not stored.
  bool picture_reading = false;
  // Sheet-inch outlines of a nested copy, filled only with debug contours; not stored.
  std::vector<PreviewPolygon> preview_rings;
  std::vector<PreviewPolygon> collision_rings;
};

// The items of one sheet, each shared by the copies of the sheet until one of them changes it: a
// copy of a sheet costs a pointer an item, and a change copies only the items it touches. An item
// reached for reading never changes under its other holders; one reached for writing (a mutable
// operator[], at, front, back or a for_change() loop) is made the holder's own first. Reads look
// like those of a vector.
class PreviewSheetItems {
  using Slot = std::shared_ptr<PreviewSheetItem>;
  using Slots = std::vector<Slot>;

 public:
  using value_type = PreviewSheetItem;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = PreviewSheetItem&;
  using const_reference = const PreviewSheetItem&;

  template <bool Const>
  class Iterator {
    using Base = std::conditional_t<Const, Slots::const_iterator, Slots::iterator>;

   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = PreviewSheetItem;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const PreviewSheetItem&, PreviewSheetItem&>;
    using pointer = std::conditional_t<Const, const PreviewSheetItem*, PreviewSheetItem*>;

    Iterator() = default;
    explicit Iterator(Base at) : at_(at) {}
    // NOLINTNEXTLINE(google-explicit-constructor): a mutable iterator reads as a const one
    operator Iterator<true>() const requires(!Const) {
      return Iterator<true>(typename Iterator<true>::Base(at_));
    }

    reference operator*() const {
      if constexpr (Const) {
        return **at_;
      } else {
        return own(*at_);
      }
    }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++at_;
      return was;
    }
    Iterator& operator--() {
      --at_;
      return *this;
    }
    Iterator operator--(int) {
      Iterator was = *this;
      --at_;
      return was;
    }
    Iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    Iterator& operator-=(difference_type n) {
      at_ -= n;
      return *this;
    }
    friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
    friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.at_ <=> b.at_; }
    Base base() const { return at_; }

   private:
    friend class PreviewSheetItems;
    friend class Iterator<!Const>;
    Base at_{};
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  PreviewSheetItems() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a vector of items is assigned as before
  PreviewSheetItems(std::vector<PreviewSheetItem> items) {
    slots_.reserve(items.size());
    for (PreviewSheetItem& item : items)
      slots_.push_back(std::make_shared<PreviewSheetItem>(std::move(item)));
  }
  PreviewSheetItems(std::initializer_list<PreviewSheetItem> items)
      : PreviewSheetItems(std::vector<PreviewSheetItem>(items)) {}

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  void reserve(std::size_t n) { slots_.reserve(n); }
  void clear() { slots_.clear(); }
  void pop_back() { slots_.pop_back(); }
  void resize(std::size_t n) {
    if (n < slots_.size()) {
      slots_.resize(n);
      return;
    }
    slots_.reserve(n);
    while (slots_.size() < n) slots_.push_back(std::make_shared<PreviewSheetItem>());
  }

  const PreviewSheetItem& operator[](std::size_t i) const { return *slots_[i]; }
  PreviewSheetItem& operator[](std::size_t i) { return own(slots_[i]); }
  const PreviewSheetItem& at(std::size_t i) const { return *slots_.at(i); }
  PreviewSheetItem& at(std::size_t i) { return own(slots_.at(i)); }
  const PreviewSheetItem& front() const { return *slots_.front(); }
  PreviewSheetItem& front() { return own(slots_.front()); }
  const PreviewSheetItem& back() const { return *slots_.back(); }
  PreviewSheetItem& back() { return own(slots_.back()); }

  // A loop reads: a loop over the items of a sheet of one's own still shares them.
  const_iterator begin() const { return const_iterator(slots_.begin()); }
  const_iterator end() const { return const_iterator(slots_.end()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  // Every item for a change, each made the holder's own as the loop reaches it.
  struct ChangeRange {
    iterator first;
    iterator last;
    iterator begin() const { return first; }
    iterator end() const { return last; }
  };
  ChangeRange for_change() { return {iterator(slots_.begin()), iterator(slots_.end())}; }

  void push_back(const PreviewSheetItem& item) {
    slots_.push_back(std::make_shared<PreviewSheetItem>(item));
  }
  void push_back(PreviewSheetItem&& item) {
    slots_.push_back(std::make_shared<PreviewSheetItem>(std::move(item)));
  }
  template <typename... Args>
  PreviewSheetItem& emplace_back(Args&&... args) {
    slots_.push_back(std::make_shared<PreviewSheetItem>(std::forward<Args>(args)...));
    return *slots_.back();
  }
  iterator insert(const_iterator at, PreviewSheetItem item) {
    return iterator(slots_.insert(at.at_, std::make_shared<PreviewSheetItem>(std::move(item))));
  }
  iterator erase(const_iterator at) { return iterator(slots_.erase(at.at_)); }
  iterator erase(const_iterator first, const_iterator last) {
    return iterator(slots_.erase(first.at_, last.at_));
  }

  // Whether item `i` here is the very item (the same shared storage) that `other` holds at `j`:
  // then the two are equal in every field, without comparing them.
  bool shares_item(std::size_t i, const PreviewSheetItems& other, std::size_t j) const {
    return slots_[i] == other.slots_[j];
  }

 private:
  static PreviewSheetItem& own(Slot& slot) {
    if (slot.use_count() != 1) slot = std::make_shared<PreviewSheetItem>(std::as_const(*slot));
    return *slot;
  }

  Slots slots_;
};

struct PreviewSheetLabel {
  std::string text;
  std::string logo_path;
  double x_in = 0.0;
  double y_in = 0.0;
  double width_in = 0.0;
  double height_in = 0.0;
  double font_height_in = 0.0;
  double logo_height_in = 0.0;
  std::uint32_t color_rgb = 0x0E1218;
  std::string font_family;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool has_logo = false;
};

struct PreviewSheet {
  std::string id;  // unique within one list of sheets
  std::string title;
  std::uint64_t content_signature = 0;
  double width_in = 0.0;
  double height_in = 0.0;
  bool raster_authoritative = false;
  std::int32_t raster_width_px = 0;
  std::int32_t raster_height_px = 0;
  PreviewImage raster_image;
  std::vector<std::uint32_t> raster_pixels;
  std::shared_ptr<const std::vector<std::uint32_t>> raster_shared_pixels;
  std::string source_anchor_key;
  bool source_anchor_mapping = false;
  double source_crop_x_norm = 0.0;
  double source_crop_y_norm = 0.0;
  double source_crop_w_norm = 1.0;
  double source_crop_h_norm = 1.0;
  bool draw_item_frames = true;
  PreviewSheetItems items;
  std::vector<PreviewSheetLabel> labels;
};

// The sheets a preview shows, shared rather than copied: the runtime's snapshot and the window's
// canvas hold the same list, and a list that did not change is recognised by its generation
// without walking its items. The content never changes under a holder: edit() gives a list of
// its own (a copy when another holds this one, its sheets sharing their items with the other's
// until an item is changed) and a new generation, so whoever compares generations sees every
// change. Reads look like those of a vector.
class PreviewSheetList {
 public:
  using value_type = PreviewSheet;
  using const_iterator = std::vector<PreviewSheet>::const_iterator;
  using iterator = const_iterator;
  using size_type = std::size_t;

  PreviewSheetList() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a vector of sheets is assigned as before
  PreviewSheetList(std::vector<PreviewSheet> sheets) { assign(std::move(sheets)); }
  PreviewSheetList(std::initializer_list<PreviewSheet> sheets)
      : PreviewSheetList(std::vector<PreviewSheet>(sheets)) {}

  const std::vector<PreviewSheet>& sheets() const { return sheets_ ? *sheets_ : empty_list(); }
  // NOLINTNEXTLINE(google-explicit-constructor): read wherever a vector of sheets is read
  operator const std::vector<PreviewSheet>&() const { return sheets(); }
  // The same content (and storage) for any two copies of one list; 0 for an empty list.
  std::uint64_t generation() const { return generation_; }
  // The storage, for a holder that keeps it beyond this list (the canvas's renderer).
  std::shared_ptr<const std::vector<PreviewSheet>> shared() const { return sheets_; }

  const_iterator begin() const { return sheets().begin(); }
  const_iterator end() const { return sheets().end(); }
  std::size_t size() const { return sheets().size(); }
  bool empty() const { return sheets().empty(); }
  const PreviewSheet& front() const { return sheets().front(); }
  const PreviewSheet& back() const { return sheets().back(); }
  const PreviewSheet& operator[](std::size_t i) const { return sheets()[i]; }

  void clear() { assign({}); }
  // The sheets to change in place, under a new generation; copied first when another holder
  // shares them (a pointer an item: an item is copied when it is reached for a change). Call it
  // only for a change: an unchanged list keeps its generation.
  std::vector<PreviewSheet>& edit() {
    if (!sheets_) {
      sheets_ = std::make_shared<std::vector<PreviewSheet>>();
    } else if (sheets_.use_count() > 1) {
      sheets_ = std::make_shared<std::vector<PreviewSheet>>(*sheets_);
    }
    generation_ = next_generation();
    return *sheets_;
  }

 private:
  void assign(std::vector<PreviewSheet> sheets) {
    if (sheets.empty()) {
      sheets_.reset();
      generation_ = 0;
      return;
    }
    sheets_ = std::make_shared<std::vector<PreviewSheet>>(std::move(sheets));
    generation_ = next_generation();
  }
  static std::uint64_t next_generation() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
  }
  static const std::vector<PreviewSheet>& empty_list() {
    static const std::vector<PreviewSheet> none;
    return none;
  }

  std::shared_ptr<std::vector<PreviewSheet>> sheets_;
  std::uint64_t generation_ = 0;
};

}  // namespace ryn::qtui
