#include "core/diagnostics_redaction.h"

#include <array>
#include <initializer_list>
#include <vector>

#include "core/ascii.h"

namespace ryn {
namespace {

// The five pattern passes are hand-written scanners rather than std::regex: libstdc++ matches
// recursively and overflows the stack on long input. Each scanner gives exactly the result of
// its ECMAScript pattern with icase (ASCII): leftmost match, alternatives in written order, greedy
// quantifiers with backtracking, non-overlapping matches from left to right.

using Size = std::size_t;
constexpr Size kNone = std::string_view::npos;

bool iequals_at(std::string_view text, Size at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (Size i = 0; i < word.size(); ++i) {
    if (ascii_lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

// [^\s,;"']
bool is_credential_char(char c) {
  return !is_ascii_space(c) && c != ',' && c != ';' && c != '"' && c != '\'';
}
// [^\r\n,;]
bool is_name_value_char(char c) { return c != '\r' && c != '\n' && c != ',' && c != ';'; }

Size skip_spaces(std::string_view text, Size at) {
  while (at < text.size() && is_ascii_space(text[at])) ++at;
  return at;
}

Size credential_run_end(std::string_view text, Size at) {
  while (at < text.size() && is_credential_char(text[at])) ++at;
  return at;
}

// One alternative of a name group such as "secret[_-]?access[_-]?key": literal words (lower
// case) joined by an optional separator byte from `separators`.
struct NameAlternative {
  std::vector<std::string_view> words;
};

// End positions of an alternative matched at `at`, in backtracking order (an optional byte is
// taken before it is skipped). At most 2^(words-1) ends; alternatives have at most three words.
struct NameEnds {
  std::array<Size, 4> at{};
  std::size_t count = 0;
};

void name_ends(std::string_view text, Size at, const NameAlternative& alt, Size index,
               std::string_view separators, NameEnds& ends) {
  if (!iequals_at(text, at, alt.words[index])) return;
  at += alt.words[index].size();
  if (index + 1 == alt.words.size()) {
    if (ends.count < ends.at.size()) ends.at[ends.count++] = at;
    return;
  }
  if (at < text.size() && separators.find(text[at]) != kNone)
    name_ends(text, at + 1, alt, index + 1, separators, ends);
  name_ends(text, at, alt, index + 1, separators, ends);
}

// Match of "(prefix)(value)" starting at a position: group 1 ends at value_begin.
struct KeyedMatch {
  Size value_begin = kNone;
  Size end = kNone;
};

// Runs `try_at` at every position from left to right and replaces each match's value (group 2)
// by `replacement`, keeping group 1.
template <class TryAt>
std::string replace_values(std::string_view text, std::string_view replacement, TryAt try_at) {
  std::string out;
  out.reserve(text.size());
  Size copied = 0;
  Size at = 0;
  while (at < text.size()) {
    const KeyedMatch m = try_at(text, at);
    if (m.end == kNone) {
      ++at;
      continue;
    }
    out.append(text.substr(copied, m.value_begin - copied));
    out.append(replacement);
    copied = m.end;
    at = m.end;
  }
  out.append(text.substr(copied));
  return out;
}

// Tries the alternatives in order; for each end position `rest` decides the remainder.
template <class Rest>
KeyedMatch match_names(std::string_view text, Size at, const std::vector<NameAlternative>& names,
                       std::string_view separators, Rest rest) {
  // Most positions start no name at all; the first byte decides that cheaply.
  const char first = ascii_lower(text[at]);
  bool possible = false;
  for (const NameAlternative& alt : names)
    possible = possible || alt.words.front().front() == first;
  if (!possible) return {};
  for (const NameAlternative& alt : names) {
    NameEnds ends;
    name_ends(text, at, alt, 0, separators, ends);
    for (std::size_t i = 0; i < ends.count; ++i) {
      const KeyedMatch m = rest(ends.at[i]);
      if (m.end != kNone) return m;
    }
  }
  return {};
}

// "\s*[:=]\s*([^\s,;"']+)" after a key name.
KeyedMatch separator_then_credential(std::string_view text, Size at) {
  at = skip_spaces(text, at);
  if (at >= text.size() || (text[at] != ':' && text[at] != '=')) return {};
  const Size value = skip_spaces(text, at + 1);
  const Size end = credential_run_end(text, value);
  if (end == value) return {};
  return {value, end};
}

const std::vector<NameAlternative>& option_names() {
  static const std::vector<NameAlternative> names = {
      {{"api", "token"}},     {{"token"}},           {{"secret"}},           {{"password"}},
      {{"client", "secret"}}, {{"access", "token"}}, {{"refresh", "token"}},
  };
  return names;
}

const std::vector<NameAlternative>& key_names() {
  static const std::vector<NameAlternative> names = {
      {{"session", "token"}},
      {{"api", "key"}},
      {{"secret", "access", "key"}},
      {{"access", "key"}},
      {{"access", "token"}},
      {{"refresh", "token"}},
      {{"token"}},
      {{"secret"}},
      {{"password"}},
  };
  return names;
}

const std::vector<NameAlternative>& person_names() {
  static const std::vector<NameAlternative> names = {
      {{"job", "name"}},      {{"source", "label"}}, {{"file", "name"}},     {{"shop", "name"}},
      {{"customer", "name"}}, {{"person", "name"}},  {{"operator", "name"}},
  };
  return names;
}

bool is_path_end(char c) {
  return is_ascii_space(c) || c == '\0' || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == '|';
}

bool has_unix_user_path_prefix(std::string_view text, Size at) {
  const std::string_view rest = text.substr(at);
  for (std::string_view prefix : {"/Users/", "/home/", "/tmp/", "/var/folders/"}) {
    if (rest.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

bool path_starts_at(std::string_view text, Size i) {
  const Size n = text.size();
  if (i + 2 < n && is_ascii_alpha(text[i]) && text[i + 1] == ':' &&
      (text[i + 2] == '\\' || text[i + 2] == '/')) {
    const bool boundary =
        i == 0 || !(is_ascii_alnum(text[i - 1]) || text[i - 1] == '_' || text[i - 1] == '-');
    if (boundary) return true;
  }
  if (i + 1 < n && text[i] == '\\' && text[i + 1] == '\\') return true;
  return has_unix_user_path_prefix(text, i);
}

bool ends_file_extension(char c) {
  return is_ascii_space(c) || c == '"' || c == '\'' || c == ')' || c == ',' || c == ';' ||
         c == ']' || c == '}';
}

bool ends_name_backwards(char c) {
  switch (c) {
    case '"':
    case '\'':
    case '(':
    case ',':
    case '/':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case '\\':
    case '{':
    case '|':
      return true;
    default:
      return is_ascii_space(c);
  }
}

// `is_inside_url` for name starts that only move forward: the stretch that begins after the last
// blank, quote or angle bracket before the start and ends at it contains "://". One walk in all.
class UrlStretch {
 public:
  explicit UrlStretch(std::string_view text) : text_(text) {}

  bool inside_url(Size name_start) {
    for (; scanned_ < name_start; ++scanned_) {
      const char c = text_[scanned_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' ||
          c == '>') {
        from_ = scanned_ + 1;
      }
      if (scanned_ >= 2 && text_.substr(scanned_ - 2, 3) == "://") scheme_at_ = scanned_ - 2;
    }
    return scheme_at_ != kNone && scheme_at_ >= from_;
  }

 private:
  std::string_view text_;
  Size scanned_ = 0;
  Size from_ = 0;
  Size scheme_at_ = kNone;
};

}  // namespace

std::string_view strip_url_query(std::string_view url) {
  const Size cut = url.find_first_of("?#");
  return cut == kNone ? url : url.substr(0, cut);
}

std::string strip_url_queries(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Size at = 0;
  while (at < text.size()) {
    // One search for the common prefix: two separate searches would each rescan the rest of the
    // text for every URL found.
    Size start = text.find("http", at);
    while (start != kNone && text.substr(start + 4, 3) != "://" &&
           text.substr(start + 4, 4) != "s://") {
      start = text.find("http", start + 1);
    }
    if (start == kNone) break;
    Size end = start;
    while (end < text.size()) {
      const char c = text[end];
      if (is_ascii_space(c) || c == '"' || c == '\'' || c == '<' || c == '>') break;
      ++end;
    }
    out.append(text.substr(at, start - at));
    out.append(strip_url_query(text.substr(start, end - start)));
    at = end;
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

// ([A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,})
std::string redact_email_addresses(std::string_view text) {
  const auto is_local = [](char c) {
    return is_ascii_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
  };
  const auto is_domain = [](char c) { return is_ascii_alnum(c) || c == '.' || c == '-'; };
  std::string out;
  out.reserve(text.size());
  const Size n = text.size();
  Size copied = 0;
  Size at = 0;
  while (at < n) {
    if (!is_local(text[at])) {
      ++at;
      continue;
    }
    // The greedy local part cannot give back an "@", so every start inside this run needs the
    // run to end at one, and all of them share the same domain.
    Size p = at;
    while (p < n && is_local(text[p])) ++p;
    if (p >= n || text[p] != '@') {
      at = p;
      continue;
    }
    Size e = p + 1;
    while (e < n && is_domain(text[e])) ++e;
    // Backtracking of the greedy domain finds the last "." (after at least one domain byte)
    // that is followed by two letters or more.
    Size end = kNone;
    for (Size k = e; k-- > p + 2;) {
      if (text[k] != '.') continue;
      Size letters = k + 1;
      while (letters < n && is_ascii_alpha(text[letters])) ++letters;
      if (letters - (k + 1) >= 2) {
        end = letters;
        break;
      }
    }
    if (end == kNone) {
      at = p + 1;
      continue;
    }
    out.append(text.substr(copied, at - copied));
    out.append("[redacted-email]");
    copied = end;
    at = end;
  }
  out.append(text.substr(copied));
  return out;
}

// ((?:authorization)\s*:\s*(?:bearer|basic)\s+)([^\s,;"']+)
std::string redact_authorization_headers(std::string_view text) {
  return replace_values(text, "[redacted-token]", [](std::string_view t, Size at) -> KeyedMatch {
    if (!iequals_at(t, at, "authorization")) return {};
    Size i = skip_spaces(t, at + 13);
    if (i >= t.size() || t[i] != ':') return {};
    i = skip_spaces(t, i + 1);
    if (iequals_at(t, i, "bearer")) {
      i += 6;
    } else if (iequals_at(t, i, "basic")) {
      i += 5;
    } else {
      return {};
    }
    if (i >= t.size() || !is_ascii_space(t[i])) return {};
    const Size value = skip_spaces(t, i);
    const Size end = credential_run_end(t, value);
    if (end == value) return {};
    return {value, end};
  });
}

// ((?:--|/)(?:api[-_]?token|token|...)(?:\s+|=))([^\s,;"']+)
std::string redact_credential_options(std::string_view text) {
  return replace_values(text, "[redacted-token]", [](std::string_view t, Size at) -> KeyedMatch {
    Size name = kNone;
    if (t.substr(at, 2) == "--") {
      name = at + 2;
    } else if (t[at] == '/') {
      name = at + 1;
    } else {
      return {};
    }
    return match_names(t, name, option_names(), "-_", [&](Size end) -> KeyedMatch {
      Size value = kNone;
      if (end < t.size() && is_ascii_space(t[end])) {
        value = skip_spaces(t, end);
      } else if (end < t.size() && t[end] == '=') {
        value = end + 1;
      } else {
        return {};
      }
      const Size stop = credential_run_end(t, value);
      if (stop == value) return {};
      return {value, stop};
    });
  });
}

// ((?:session[_-]?token|api[_-]?key|...|password)\s*[:=]\s*)([^\s,;"']+)
std::string redact_credential_values(std::string_view text) {
  return replace_values(text, "[redacted-token]", [](std::string_view t, Size at) -> KeyedMatch {
    return match_names(t, at, key_names(), "_-",
                       [&](Size end) { return separator_then_credential(t, end); });
  });
}

// ((?:job[_ -]?name|...|operator[_ -]?name)\s*[:=]\s*)([^\r\n,;]+)
std::string redact_name_values(std::string_view text) {
  return replace_values(text, "[redacted-name]", [](std::string_view t, Size at) -> KeyedMatch {
    return match_names(t, at, person_names(), "_ -", [&](Size end) -> KeyedMatch {
      Size i = skip_spaces(t, end);
      if (i >= t.size() || (t[i] != ':' && t[i] != '=')) return {};
      ++i;
      // The greedy blanks give back one at a time until the value can start: a blank other
      // than CR or LF is itself a value byte.
      const Size spaces_end = skip_spaces(t, i);
      for (Size value = spaces_end + 1; value-- > i;) {
        if (value < t.size() && is_name_value_char(t[value])) {
          Size stop = value;
          while (stop < t.size() && is_name_value_char(t[stop])) ++stop;
          return {value, stop};
        }
      }
      return {};
    });
  });
}

std::string redact_paths(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Size i = 0;
  while (i < text.size()) {
    if (!path_starts_at(text, i)) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    Size end = i;
    while (end < text.size() && !is_path_end(text[end])) ++end;
    out.append("[redacted-path]");
    i = end;
  }
  return out;
}

std::string redact_file_names(std::string_view text) {
  static constexpr std::array<std::string_view, 13> kExtensions = {
      ".png", ".jpg", ".jpeg", ".tif", ".tiff", ".pdf",     ".zip",
      ".prt", ".prn", ".txt",  ".log", ".dmp",  ".ryncolor"};
  std::string out;
  out.reserve(text.size());
  Size copied = 0;
  UrlStretch url(text);
  Size walked_dot = kNone;
  Size walked_start = 0;
  Size r = 0;
  while (r < text.size()) {
    if (text[r] != '.') {
      ++r;
      continue;
    }
    bool matched = false;
    for (std::string_view ext : kExtensions) {
      if (!iequals_at(text, r, ext)) continue;
      const Size after = r + ext.size();
      if (after == text.size() || ends_file_extension(text[after])) {
        matched = true;
        break;
      }
    }
    if (!matched) {
      ++r;
      continue;
    }
    // The walk back from an earlier match already crossed the bytes before its dot; reuse its
    // answer so that a long undelimited text is walked once.
    Size s = r;
    while (s > 0 && !ends_name_backwards(text[s - 1])) {
      --s;
      if (s == walked_dot) {
        s = walked_start;
        break;
      }
    }
    walked_dot = r;
    walked_start = s;
    if (s == r || url.inside_url(s)) {
      ++r;
      continue;
    }
    Size end = r + 1;
    while (end < text.size() && (is_ascii_alnum(text[end]) || text[end] == '.')) ++end;
    // A name can reach back over an earlier replaced name (after ")" for example); that part of
    // the text is already covered by the earlier marker.
    if (s > copied) out.append(text.substr(copied, s - copied));
    out.append("[redacted-filename]");
    copied = end;
    r = end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string redact_diagnostic_text(std::string_view text) {
  if (text.empty()) return {};
  std::string value = strip_url_queries(text);
  value = redact_email_addresses(value);
  value = redact_authorization_headers(value);
  value = redact_credential_options(value);
  value = redact_credential_values(value);
  value = redact_name_values(value);
  value = redact_paths(value);
  return redact_file_names(value);
}

}  // namespace ryn
