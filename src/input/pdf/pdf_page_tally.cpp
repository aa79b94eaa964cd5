#include "input/pdf/pdf_page_tally.h"

#include <Function.h>
#include <GfxState.h>
#include <Object.h>
#include <Page.h>
#include <Stream.h>
#include <XRef.h>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "input/pdf/pdf_object_reader.h"

namespace ryn::pdf_detail {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

class Tally {
 public:
  Tally(XRef* xref, const PageTallyLimits& limits) : xref_(xref), limits_(limits) {}

  PageTally count_page(Page& page) {
    const Object contents = page.getContents();
    if (contents.isArray()) {
      for (int i = 0; i < contents.arrayGetLength() && !over(); ++i) {
        add_stream(fetch_once(contents.arrayGetNF(i)));
      }
    } else {
      add_stream(contents.copy());
    }
    pending_.push_back(page.getResourceDictObject()->copy());
    const Object annots = page.getAnnotsObject();
    if (annots.isArray()) {
      for (int i = 0; i < annots.arrayGetLength() && !over(); ++i) {
        const Object annot = fetch_once(annots.arrayGetNF(i));
        if (!annot.isDict()) continue;
        const Object appearance = fetch_once(annot.dictLookupNF("AP"));
        if (!appearance.isDict()) continue;
        // The normal appearance, as a stream or as one stream per appearance state.
        Object normal = fetch_once(appearance.dictLookupNF("N"));
        if (normal.isDict()) {
          for_each_value(normal, [&](Object state) { add_stream(std::move(state)); });
        } else {
          add_stream(std::move(normal));
        }
      }
    }
    while (!pending_.empty() && !over()) {
      const Object resources = std::move(pending_.back());
      pending_.pop_back();
      walk_resources(resources);
    }
    PageTally tally;
    tally.content_bytes = std::min(content_, limits_.content_bytes + 1);
    tally.font_bytes = std::min(fonts_, saturating_add(limits_.font_bytes, 1));
    tally.largest_mesh_bytes = largest_mesh_;
    tally.largest_function_bytes = largest_function_;
    return tally;
  }

 private:
  // Objects looked at before the walk gives up counting (the render then goes on under its
  // other limits): far more forms, patterns and fonts than real artwork uses on one page.
  static constexpr std::size_t kMaxObjects = 100000;
  // Functions nested deeper than this are not followed: such a function counts as larger than
  // any limit (real artwork nests two or three; Poppler follows them by recursion).
  static constexpr int kMaxFunctionDepth = 64;

  bool over() const {
    return content_ > limits_.content_bytes ||
           (limits_.font_bytes != 0 && fonts_ > limits_.font_bytes) ||
           (limits_.held_bytes != 0 && largest_function_ > limits_.held_bytes) ||
           fetched_ >= kMaxObjects;
  }

  // The value itself, or the object a reference names the first time it is named (a null
  // object after that).
  Object fetch_once(const Object& value) {
    if (!value.isRef()) return value.copy();
    const Ref ref = value.getRef();
    if (!seen_.insert({ref.num, ref.gen}).second) return Object(objNull);
    ++fetched_;
    return value.fetch(xref_);
  }

  template <class Visit>
  void for_each_value(const Object& dict, Visit visit) {
    for (int i = 0; i < dict.dictGetLength() && !over(); ++i)
      visit(fetch_once(dict.dictGetValNF(i)));
  }

  template <class Visit>
  void for_each_entry(const Object& resources, const char* key, Visit visit) {
    const Object dict = fetch_once(resources.dictLookupNF(key));
    if (dict.isDict()) for_each_value(dict, visit);
  }

  void push_resources(Dict* dict) {
    Object resources = fetch_once(dict->lookupNF("Resources"));
    if (resources.isDict()) pending_.push_back(std::move(resources));
  }

  // The decompressed size of a stream, counted while it is at most limit (past that, some
  // figure above limit).
  std::uint64_t decoded_size(Stream* str, std::uint64_t limit) {
    // Content is nearly always FlateDecode straight over the file's bytes; zlib counts that
    // many times faster than Poppler's own decoder. Anything else (other filters, several
    // filters, encryption) is counted through Poppler.
    Stream* raw = str->getNextStream();
    const bool plain_flate =
        str->getKind() == strFlate && raw != nullptr && raw == str->getUndecodedStream();
    Stream* source = plain_flate ? raw : str;
    source->reset();
    const auto read = [&] {
      const int got = source->doGetChars(static_cast<int>(buffer_.size()), buffer_.data());
      return std::string_view(reinterpret_cast<const char*>(buffer_.data()),
                              static_cast<std::size_t>(std::max(got, 0)));
    };
    std::uint64_t size = 0;
    if (plain_flate) {
      inflate_pieces(read, [&](std::string_view piece) {
        size += piece.size();
        return size <= limit;
      });
    } else {
      for (std::string_view piece = read(); !piece.empty() && size <= limit; piece = read()) {
        size += piece.size();
      }
    }
    source->close();
    return size;
  }

  // Adds the stream's decompressed size and queues its resources.
  void add_stream(Object stream) {
    if (!stream.isStream()) return;
    content_ += decoded_size(stream.getStream(),
                             limits_.content_bytes - std::min(content_, limits_.content_bytes));
    push_resources(stream.streamGetDict());
  }

  // Components of a colour value in the colour space named or given by value.
  int colour_components(const Object& value) {
    const Object space = value.isRef() ? value.fetch(xref_) : value.copy();
    const Object name =
        space.isArray() && space.arrayGetLength() > 0 ? space.arrayGet(0) : space.copy();
    if (name.isName("DeviceRGB") || name.isName("CalRGB") || name.isName("Lab")) return 3;
    if (name.isName("DeviceCMYK")) return 4;
    if (name.isName("ICCBased") && space.isArray() && space.arrayGetLength() > 1) {
      const Object profile = space.arrayGet(1);
      if (profile.isStream()) {
        const Object n = profile.streamGetDict()->lookup("N");
        if (n.isInt() && n.getInt() > 0 && n.getInt() <= 32) return n.getInt();
      }
    }
    if (name.isName("DeviceN") && space.isArray() && space.arrayGetLength() > 1) {
      const Object names = space.arrayGet(1);
      if (names.isArray() && names.arrayGetLength() > 0) {
        return std::min(names.arrayGetLength(), 32);
      }
    }
    return 1;  // gray, separation, indexed, or not known: the fewest bits, the most vertices
  }

  // The memory a mesh shading (types 4 to 7) takes once Poppler has read it: each vertex or
  // patch of the stream in a structure of its own, in arrays that double as they grow.
  void add_mesh(const Object& shading) {
    if (limits_.held_bytes == 0 || !shading.isStream()) return;
    Dict* dict = shading.streamGetDict();
    const Object type_object = dict->lookup("ShadingType");
    if (!type_object.isInt()) return;
    const int type = type_object.getInt();
    if (type < 4 || type > 7) return;
    const auto bits = [&](const char* key) {
      const Object value = dict->lookup(key);
      return value.isInt() && value.getInt() > 0 && value.getInt() <= 32 ? value.getInt() : 0;
    };
    const int coord = bits("BitsPerCoordinate");
    const int comp = bits("BitsPerComponent");
    const int flag = type == 5 ? 0 : bits("BitsPerFlag");
    if (coord == 0 || comp == 0 || (type != 5 && flag == 0)) return;  // Poppler refuses it
    const int comps = dict->lookup("Function").isNull()
                          ? colour_components(dict->lookupNF("ColorSpace").copy())
                          : 1;
    // The fewest bits one vertex or patch can take (a patch sharing an edge with the last one
    // brings 8 or 12 new points and two colours), each starting on a byte.
    std::uint64_t item_bits = 0;
    std::uint64_t item_memory = 0;
    if (type <= 5) {
      item_bits = static_cast<std::uint64_t>(flag + 2 * coord + comps * comp);
      item_memory = sizeof(GfxGouraudVertex) + 3 * sizeof(int);
    } else {
      const int points = type == 6 ? 8 : 12;
      item_bits = static_cast<std::uint64_t>(flag + 2 * points * coord + 2 * comps * comp);
      item_memory = sizeof(GfxPatch);
    }
    const std::uint64_t item_bytes = (item_bits + 7) / 8;
    const std::uint64_t byte_limit = limits_.held_bytes / item_memory * item_bytes + item_bytes;
    const std::uint64_t items = decoded_size(shading.getStream(), byte_limit) / item_bytes;
    std::uint64_t capacity = 16;
    while (capacity < items) capacity *= 2;
    const std::uint64_t memory = items == 0 ? 0 : capacity * item_memory;
    largest_mesh_ = std::max(largest_mesh_, std::min(memory, limits_.held_bytes + 1));
  }

  // A shading's function and the tint transform of its colour space.
  void add_shading(const Object& shading) {
    add_mesh(shading);
    Dict* dict = shading.isStream() ? shading.streamGetDict()
                 : shading.isDict() ? shading.getDict()
                                    : nullptr;
    if (dict == nullptr) return;
    add_function(dict->lookupNF("Function"));
    add_colour_space(dict->lookupNF("ColorSpace"));
  }

  // The tint transform of a Separation or DeviceN space, and of the base of an Indexed or
  // Pattern space.
  void add_colour_space(const Object& value, int depth = 0) {
    const Object space = value.isRef() ? value.fetch(xref_) : value.copy();
    if (!space.isArray() || space.arrayGetLength() < 2 || depth > 4) return;
    const Object family = space.arrayGet(0);
    if ((family.isName("Separation") || family.isName("DeviceN")) && space.arrayGetLength() >= 4) {
      add_colour_space(space.arrayGetNF(2), depth + 1);
      add_function(space.arrayGetNF(3));
    } else if (family.isName("Indexed") || family.isName("Pattern")) {
      add_colour_space(space.arrayGetNF(1), depth + 1);
    }
  }

  // A function (or an array of them, one per colour component) as the root of what Poppler
  // parses: the largest counts.
  void add_function(const Object& value) {
    if (limits_.held_bytes == 0 || value.isNull()) return;
    std::set<std::pair<int, int>> open;
    const std::uint64_t bytes = function_bytes(value, 0, open);
    largest_function_ = std::max(largest_function_, std::min(bytes, limits_.held_bytes + 1));
  }

  // The memory Poppler takes for the function once parsed, counted while it is at most the
  // limit. A piece named by several stitching functions (or twice by one) is parsed, and so
  // counted, every time; its own count is worked out once. A function that contains itself is
  // refused by Poppler and counts nothing.
  std::uint64_t function_bytes(const Object& value, int depth,
                               std::set<std::pair<int, int>>& open) {
    const std::uint64_t over_limit = limits_.held_bytes + 1;
    if (depth > kMaxFunctionDepth) return over_limit;
    std::pair<int, int> key{-1, -1};
    if (value.isRef()) {
      key = {value.getRef().num, value.getRef().gen};
      if (const auto known = functions_.find(key); known != functions_.end()) return known->second;
      if (!open.insert(key).second) return 0;
      if (++fetched_ >= kMaxObjects) return 0;
    }
    const Object function = value.isRef() ? value.fetch(xref_) : value.copy();
    std::uint64_t bytes = 0;
    if (function.isArray()) {
      for (int i = 0; i < function.arrayGetLength() && bytes <= over_limit; ++i) {
        bytes = saturating_add(bytes, function_bytes(function.arrayGetNF(i), depth + 1, open));
      }
    } else if (function.isDict() || function.isStream()) {
      bytes = one_function_bytes(function, depth, open);
    }
    if (key.first >= 0) {
      open.erase(key);
      functions_[key] = bytes;
    }
    return bytes;
  }

  std::uint64_t one_function_bytes(const Object& function, int depth,
                                   std::set<std::pair<int, int>>& open) {
    Dict* dict = function.isStream() ? function.streamGetDict() : function.getDict();
    const Object type = dict->lookup("FunctionType");
    if (!type.isInt()) return 0;
    const std::uint64_t over_limit = limits_.held_bytes + 1;
    switch (type.getInt()) {
      case 0: {
        // Every sample as a double: the outputs (half the Range) times the samples of each
        // input.
        const Object range = dict->lookup("Range");
        const Object size = dict->lookup("Size");
        if (!range.isArray() || !size.isArray()) return 0;
        std::uint64_t samples = static_cast<std::uint64_t>(range.arrayGetLength() / 2);
        for (int i = 0; i < size.arrayGetLength(); ++i) {
          const Object count = size.arrayGet(i);
          if (!count.isInt() || count.getInt() <= 0) return 0;  // Poppler refuses it
          samples = saturating_multiply(samples, static_cast<std::uint64_t>(count.getInt()));
        }
        return saturating_add(sizeof(SampledFunction), saturating_multiply(samples, 8));
      }
      case 2:
        return sizeof(ExponentialFunction);
      case 3: {
        const Object pieces = dict->lookup("Functions");
        if (!pieces.isArray()) return 0;
        const auto count = static_cast<std::uint64_t>(pieces.arrayGetLength());
        // Per piece: its pointer, bound, scale and two encode values.
        std::uint64_t bytes = sizeof(StitchingFunction) + count * (sizeof(void*) + 32);
        for (int i = 0; i < pieces.arrayGetLength() && bytes <= over_limit; ++i) {
          bytes = saturating_add(bytes, function_bytes(pieces.arrayGetNF(i), depth + 1, open));
        }
        return bytes;
      }
      case 4: {
        // The code, one 16-byte operation for every byte of it at most (a brace alone is one).
        if (!function.isStream()) return 0;
        const std::uint64_t code = decoded_size(function.getStream(), limits_.held_bytes / 16 + 1);
        return saturating_add(sizeof(PostScriptFunction), saturating_multiply(code, 16));
      }
      default:
        return 0;
    }
  }

  // The font programs of a font: of its descriptor, or of its descendant's for a composite
  // font.
  void add_font(const Object& font) {
    if (!font.isDict()) return;
    Object descriptor = font.dictLookup("FontDescriptor");
    if (!descriptor.isDict()) {
      const Object descendants = font.dictLookup("DescendantFonts");
      if (descendants.isArray() && descendants.arrayGetLength() > 0) {
        const Object descendant = descendants.arrayGet(0);
        if (descendant.isDict()) descriptor = descendant.dictLookup("FontDescriptor");
      }
    }
    if (!descriptor.isDict()) return;
    for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
      const Object program = fetch_once(descriptor.dictLookupNF(key));
      if (!program.isStream() || over()) continue;
      fonts_ += decoded_size(program.getStream(),
                             limits_.font_bytes - std::min(fonts_, limits_.font_bytes));
    }
  }

  void walk_resources(const Object& resources) {
    if (!resources.isDict()) return;
    for_each_entry(resources, "XObject", [&](Object xobject) {
      if (xobject.isStream() && xobject.streamGetDict()->lookup("Subtype").isName("Form")) {
        add_stream(std::move(xobject));
      }
    });
    for_each_entry(resources, "Pattern", [&](Object pattern) {
      // A shading pattern is a dictionary, a tiling pattern a content stream.
      if (pattern.isDict()) add_shading(fetch_once(pattern.dictLookupNF("Shading")));
      add_stream(std::move(pattern));
    });
    for_each_entry(resources, "Shading", [&](Object shading) { add_shading(shading); });
    for_each_entry(resources, "ColorSpace", [&](Object space) { add_colour_space(space); });
    for_each_entry(resources, "Font", [&](Object font) {
      if (!font.isDict()) return;
      if (!font.dictLookup("Subtype").isName("Type3")) {
        if (limits_.font_bytes != 0) add_font(font);
        return;
      }
      for_each_entry(font, "CharProcs", [&](Object glyph) { add_stream(std::move(glyph)); });
      push_resources(font.getDict());
    });
    for_each_entry(resources, "ExtGState", [&](Object state) {
      if (!state.isDict()) return;
      add_function(state.dictLookupNF("TR"));
      add_function(state.dictLookupNF("TR2"));
      const Object mask = fetch_once(state.dictLookupNF("SMask"));
      if (!mask.isDict()) return;
      add_function(mask.dictLookupNF("TR"));
      add_stream(fetch_once(mask.dictLookupNF("G")));
    });
  }

  XRef* xref_;
  PageTallyLimits limits_;
  std::uint64_t content_ = 0;
  std::uint64_t fonts_ = 0;
  std::uint64_t largest_mesh_ = 0;
  std::uint64_t largest_function_ = 0;
  std::size_t fetched_ = 0;
  std::set<std::pair<int, int>> seen_;
  std::map<std::pair<int, int>, std::uint64_t> functions_;  // counted functions by reference
  std::vector<Object> pending_;
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(65536);  // one read of a stream
};

}  // namespace

PageTally tally_page(XRef* xref, Page& page, const PageTallyLimits& limits) {
  return Tally(xref, limits).count_page(page);
}

}  // namespace ryn::pdf_detail
