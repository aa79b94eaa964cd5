#pragma once

// Element look-ups of the X-Rite reader. Internal to the colour library (and its tests): it
// exposes tinyxml2 types. Element names compare by their local part (after the last ':').

#include <tinyxml2.h>

#include <string>
#include <string_view>

namespace ryn::xrite {

// The text after the last ':' of an element name.
std::string_view local_name(const tinyxml2::XMLElement& element);

// Depth-first, document order, over the descendants; the first whose local name is `name`.
const tinyxml2::XMLElement* find_descendant_element(const tinyxml2::XMLElement& element,
                                                    std::string_view name);

// stof of the descendant's text; 0 when missing, empty, unconvertible or out of range.
float read_descendant_float(const tinyxml2::XMLElement& element, std::string_view name);

// Attribute "Value" of the first "Tag" child (depth-first) whose attribute "Name" is `name`.
std::string find_tag_value(const tinyxml2::XMLElement& element, std::string_view name);

// Page_Row_Column when all three tags are present, else Id|Name when either is present, else a
// key unique to this element within its document, which pairs with nothing.
std::string object_match_key(const tinyxml2::XMLElement& object_element);

}  // namespace ryn::xrite
