/*
 * Parses settings text into a JSON object and holds the parts of SettingsReader that need no
 * template. Lookups go through Find, and mismatches go to WrongType, which only logs and so leaves
 * the caller's field untouched.
 */
#include "core/JsonSettings.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/Log.h"

namespace vexa::core {

std::optional<nlohmann::json> ParseSettingsObject(std::string_view text, std::string* error) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  try {
    nlohmann::json doc = nlohmann::json::parse(text);
    if (doc.is_object()) return doc;
    // Valid JSON of another kind ends here: "[1]" reports "expected an object, found array".
    if (error) *error = fmt::format("expected an object, found {}", doc.type_name());
  } catch (const nlohmann::json::exception& e) {
    if (error) *error = e.what();
  }
  return std::nullopt;
}

void SettingsReader::Record(std::string_view key, const std::function<void(const SettingsReader&)>& read) const {
  const nlohmann::json* v = Find(key);
  if (!v) return;
  if (!v->is_object()) return WrongType(key, "an object", *v);
  // The nested reader is a temporary, so the callback must not keep a reference to it after
  // returning.
  read(SettingsReader(*v, file_));
}

const nlohmann::json* SettingsReader::Find(std::string_view key) const {
  auto it = record_.find(key);
  if (it == record_.end() || it->is_null()) return nullptr;
  // Points into the record itself, so it is valid only while that record lives unchanged.
  return &*it;
}

bool SettingsReader::IsStringList(const nlohmann::json& v) {
  // An empty array passes and sets an empty list, while one non-string element rejects the whole
  // list.
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const nlohmann::json& e) { return e.is_string(); });
}

void SettingsReader::WrongType(std::string_view key, const char* expected, const nlohmann::json& found) const {
  engine::Log::Warning(fmt::format("{}: the value of '{}' should be {} but is {}; the default is kept.", file_, key,
                                   expected, found.type_name()));
}

}  // namespace vexa::core
