// Just enough JSON to read a release list: bracket matching, key lookup and the pick.
#include <cstring>
#include <string>

#include "ui/update.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns `end` when only blanks remain, so callers compare the result with `end` before reading.
size_t SkipBlanks(std::string_view text, size_t at, size_t end) {
  while (at < end && IsBlank(text[at])) ++at;
  return at;
}

// `at` is an opening quote: the position of its closing quote, or none.
size_t StringEnd(std::string_view text, size_t at, size_t end) {
  // A backslash skips the character after it, so an escaped quote does not end the string: in
  // "a\"b" the closing quote is at offset 5, not 3.
  for (size_t i = at + 1; i < end; ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return UPDATE_JSON_NONE;
}

// Position just after the value at `at`, or none.
size_t SkipValue(std::string_view text, size_t at, size_t end) {
  // Strings and brackets are skipped as a whole. Numbers, true, false and null run up to the next
  // comma or closing bracket, which is not consumed.
  if (at >= end) return UPDATE_JSON_NONE;
  if (text[at] == '"') {
    const size_t close = StringEnd(text, at, end);
    return close == UPDATE_JSON_NONE ? close : close + 1;
  }
  if (text[at] == '{' || text[at] == '[') {
    // Cutting the text at `end` bounds the search, and since the cut starts at 0, positions stay
    // valid in the full text.
    const size_t close = UpdateJsonFindEnd(text.substr(0, end), at);
    return close == UPDATE_JSON_NONE ? close : close + 1;
  }
  while (at < end && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
  return at;
}

// A string value without escapes of at most `limit` characters.
bool PlainString(std::string_view text, size_t at, size_t end, size_t limit, std::string_view* out) {
  // Accepts UPDATE_JSON_NONE, so the result of UpdateJsonFindKey can be passed in unchecked.
  if (at == UPDATE_JSON_NONE || at >= end || text[at] != '"') return false;
  const size_t close = StringEnd(text, at, end);
  if (close == UPDATE_JSON_NONE) return false;
  const std::string_view value = text.substr(at + 1, close - at - 1);
  // The result is a view of the raw text and nothing is unescaped, so a value with a backslash is
  // refused: "https:\/\/host" fails although it is valid JSON.
  if (value.size() > limit || value.find('\\') != std::string_view::npos) return false;
  *out = value;
  return true;
}

// Only `text` is lowered, so `tail` must already be lower case. The same holds for `head` in
// StartsWithIgnoringCase.
bool EndsWithIgnoringCase(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = text[text.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view head) {
  if (text.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != head[i]) return false;
  }
  return true;
}

constexpr size_t MIN_ARCHIVE_URL_LENGTH = 5;  // longer than ".zip" alone

// The first asset of the release whose download URL is a usable https ".zip".
bool FindArchiveUrl(std::string_view text, size_t assets, size_t url_limit, std::string_view* url) {
  if (assets == UPDATE_JSON_NONE || text[assets] != '[') return false;
  const size_t close = UpdateJsonFindEnd(text, assets);
  if (close == UPDATE_JSON_NONE) return false;
  size_t at = assets + 1;
  while (true) {
    at = SkipBlanks(text, at, close);
    if (at >= close) return false;
    if (text[at] == ',') {
      ++at;
      continue;
    }
    // `next` lies just past the asset, which makes `next - 1` its closing brace and the right end
    // for the key search.
    const size_t next = SkipValue(text, at, close);
    if (next == UPDATE_JSON_NONE) return false;
    if (text[at] == '{') {
      std::string_view candidate;
      const size_t value = UpdateJsonFindKey(text, at, next - 1, "browser_download_url");
      // Only https: the archive replaces the running program.
      if (PlainString(text, value, next - 1, url_limit, &candidate) && candidate.size() >= MIN_ARCHIVE_URL_LENGTH &&
          EndsWithIgnoringCase(candidate, ".zip") && StartsWithIgnoringCase(candidate, "https://")) {
        *url = candidate;
        return true;
      }
    }
    // Not a usable archive: go on after this asset, whatever kind of value it was.
    at = next;
  }
}

}  // namespace

// Both bracket kinds share one depth count, and the position where it returns to 0 is the answer.
// Strings are jumped over, so in {"a":"}"} the brace at offset 6 is ignored and 8 is returned.
size_t UpdateJsonFindEnd(std::string_view text, size_t open) {
  if (open >= text.size() || (text[open] != '{' && text[open] != '[')) return UPDATE_JSON_NONE;
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // `i` lands on the closing quote, and the loop's increment then steps past it.
      i = StringEnd(text, i, text.size());
      if (i == UPDATE_JSON_NONE) return UPDATE_JSON_NONE;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return i;
    }
  }
  return UPDATE_JSON_NONE;
}

// Finds a key at the object's own level and returns where its value starts. Values of other keys
// are skipped whole, so a "tag_name" inside a nested object is not matched. With duplicate keys
// the first wins.
size_t UpdateJsonFindKey(std::string_view text, size_t object_start, size_t object_end, const char* key) {
  if (!key || object_start >= text.size() || object_end > text.size()) return UPDATE_JSON_NONE;
  const std::string_view wanted(key);
  size_t at = object_start + 1;
  while (at < object_end) {
    if (text[at] != '"') {
      ++at;
      continue;
    }
    const size_t close = StringEnd(text, at, object_end);
    if (close == UPDATE_JSON_NONE) return UPDATE_JSON_NONE;
    const std::string_view name = text.substr(at + 1, close - at - 1);
    size_t value = SkipBlanks(text, close + 1, object_end);
    // Only a string followed by a colon is a key.
    if (value >= object_end || text[value] != ':') {
      at = close + 1;  // a string value, not a key
      continue;
    }
    value = SkipBlanks(text, value + 1, object_end);
    if (value >= object_end) return UPDATE_JSON_NONE;
    if (name == wanted) return value;
    at = SkipValue(text, value, object_end);
    if (at == UPDATE_JSON_NONE) return UPDATE_JSON_NONE;
  }
  return UPDATE_JSON_NONE;
}

// Picks the highest version of the given line, wherever it stands in the list. A release needs a
// tag that parses, an archive URL and no draft mark. `tag` and `url` are written only on success.
bool UpdatePickNewestRelease(const char* json, const char* line, char* tag, size_t tag_capacity, char* url,
                             size_t url_capacity) {
  if (!json || !line || !*line || !tag || !url) return false;
  // For the line "netplay" the prefix is "netplay-v", so tags of other lines drop out before their
  // version is parsed.
  const std::string prefix = std::string(line) + "-v";
  const std::string_view text(json);
  size_t at = SkipBlanks(text, 0, text.size());
  if (at >= text.size() || text[at] != '[') return false;
  // A list cut off before its closing bracket is rejected whole, not read as far as it goes.
  const size_t list_end = UpdateJsonFindEnd(text, at);
  if (list_end == UPDATE_JSON_NONE) return false;

  bool found = false;
  std::string_view best_tag, best_url;
  ++at;
  while (true) {
    at = SkipBlanks(text, at, list_end);
    if (at >= list_end) break;
    if (text[at] == ',') {
      ++at;
      continue;
    }
    if (text[at] != '{') {
      at = SkipValue(text, at, list_end);
      if (at == UPDATE_JSON_NONE) return false;
      continue;
    }
    const size_t end = UpdateJsonFindEnd(text, at);
    if (end == UPDATE_JSON_NONE) return false;
    std::string_view release_tag, release_url;
    const size_t draft = UpdateJsonFindKey(text, at, end, "draft");
    // A missing "draft" key counts as published; only a value beginning with true excludes the
    // release.
    const bool is_draft = draft != UPDATE_JSON_NONE && text.substr(draft, 4) == "true";
    // The limits here leave room for a terminator: a tag may have 31 characters, a URL 1023.
    if (PlainString(text, UpdateJsonFindKey(text, at, end, "tag_name"), end, UPDATE_TAG_CAPACITY - 1,
                    &release_tag) &&
        release_tag.substr(0, prefix.size()) == prefix && !is_draft &&
        FindArchiveUrl(text, UpdateJsonFindKey(text, at, end, "assets"), UPDATE_URL_CAPACITY - 1, &release_url)) {
      // The view points into the JSON and has no terminator, which the version functions need, so
      // it is copied first.
      const std::string candidate(release_tag);
      if (UpdateParseVersionTag(candidate.c_str(), nullptr) &&
          (!found || UpdateCompareVersions(candidate.c_str(), std::string(best_tag).c_str()) > 0)) {
        // The comparison is strict, so of two releases that compare equal the one listed first is
        // kept. Tag and URL change together and always come from the same release.
        found = true;
        best_tag = release_tag;
        best_url = release_url;
      }
    }
    at = end + 1;
  }
  // `>=` leaves space for the terminator: 31 characters fit a capacity of 32, 32 do not.
  if (!found || best_tag.size() >= tag_capacity || best_url.size() >= url_capacity) return false;
  std::memcpy(tag, best_tag.data(), best_tag.size());
  tag[best_tag.size()] = 0;
  std::memcpy(url, best_url.data(), best_url.size());
  url[best_url.size()] = 0;
  return true;
}
