/*
 * Keeps typed key-value preferences in a mutex-guarded map and mirrors them to one JSON file. The
 * static calls at the end forward to the store of the current runtime, so the values they see
 * depend on which runtime that is. Constructing a store loads the file. Setters and deletes change
 * the map and raise a dirty flag; Save writes the whole map and lowers the flag once the write has
 * succeeded.
 */
#include "engine/Prefs.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/Runtime.h"

namespace vexa::engine {

namespace {
Prefs::Store& Current() {
  return Runtime::Current().prefs();
}

// JSON has no number form for these (they would be written as null and break the next load).
std::string NonFiniteText(float f) {
  // NaN has to be tested first: it compares false with 0 and would otherwise come out as
  // "-Infinity".
  return std::isnan(f) ? "NaN" : f > 0 ? "Infinity" : "-Infinity";
}
float NonFiniteFromText(const std::string& text) {
  if (text == "Infinity") return std::numeric_limits<float>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<float>::infinity();
  if (text == "NaN") return std::numeric_limits<float>::quiet_NaN();
  // Load catches this, so one unknown text discards the whole file's values.
  throw std::invalid_argument("not a float: " + text);
}
}  // namespace

Prefs::Store::Store(std::string filePath) : path_(std::move(filePath)) {
  Load();
}

// File layout: {"key": {"i": 1}} / {"f": 1.5} / {"s": "text"}, so types survive a round trip.
void Prefs::Store::Load() {
  // No lock is taken because Load runs inside the constructor. A file that is missing, or whose
  // existence cannot be checked, leaves the store empty without a warning.
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return;
  try {
    std::ifstream in(path_, std::ios::binary);
    auto doc = nlohmann::json::parse(in);
    for (auto& [key, v] : doc.items()) {
      // An entry with none of the three tags is skipped, while a tag whose value cannot be
      // converted throws.
      if (v.contains("i"))
        values_[key] = v["i"].get<int32_t>();
      else if (v.contains("f"))
        values_[key] = v["f"].is_string() ? NonFiniteFromText(v["f"].get<std::string>()) : v["f"].get<float>();
      else if (v.contains("s"))
        values_[key] = v["s"].get<std::string>();
    }
  } catch (const std::exception& e) {
    // Entries read before the failure go too, so a load is all or nothing. dirty_ stays false,
    // which leaves the damaged file on disk until a Save that follows a change.
    values_.clear();
    Log::Warning("Preferences file " + path_ + " is damaged and was ignored: " + e.what());
  }
}

int32_t Prefs::Store::GetInt(const std::string& key, int32_t def) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  if (auto* v = std::get_if<int32_t>(&it->second)) return *v;
  return def;
}

float Prefs::Store::GetFloat(const std::string& key, float def) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  // The stored type must match, with no conversion: after SetInt("a", 1), GetFloat("a", 0.5f)
  // returns 0.5 although Has("a") is true.
  if (auto* v = std::get_if<float>(&it->second)) return *v;
  return def;
}

std::string Prefs::Store::GetString(const std::string& key, const std::string& def) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  if (auto* v = std::get_if<std::string>(&it->second)) return *v;
  return def;
}

void Prefs::Store::Set(const std::string& key, Value v) {
  std::lock_guard lock(mutex_);
  values_[key] = std::move(v);
  dirty_ = true;
}

bool Prefs::Store::Has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return values_.count(key) != 0;
}

void Prefs::Store::Delete(const std::string& key) {
  std::lock_guard lock(mutex_);
  // The |= keeps an earlier unsaved change flagged when this key was absent.
  dirty_ |= values_.erase(key) != 0;
}

void Prefs::Store::DeleteAll() {
  std::lock_guard lock(mutex_);
  values_.clear();
  dirty_ = true;
}

void Prefs::Store::Save() {
  // Held through the file write, so no change can slip in between building the document and
  // clearing dirty_; readers wait meanwhile.
  std::lock_guard lock(mutex_);
  if (!dirty_) return;
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [key, v] : values_) {
    if (auto* i = std::get_if<int32_t>(&v))
      doc[key] = {{"i", *i}};
    else if (auto* f = std::get_if<float>(&v))
      doc[key] = std::isfinite(*f) ? nlohmann::json{{"f", *f}} : nlohmann::json{{"f", NonFiniteText(*f)}};
    else
      doc[key] = {{"s", std::get<std::string>(v)}};
  }
  try {
    WriteFileAtomic(path_, doc.dump(1));
    // Skipped when the write throws, so the next Save tries again.
    dirty_ = false;
  } catch (const std::exception& e) {
    Log::Error("Saving preferences to " + path_ + " failed: " + e.what());
  }
}

int32_t Prefs::GetInt(const std::string& key, int32_t d) {
  return Current().GetInt(key, d);
}
float Prefs::GetFloat(const std::string& key, float d) {
  return Current().GetFloat(key, d);
}
std::string Prefs::GetString(const std::string& key, const std::string& d) {
  return Current().GetString(key, d);
}
void Prefs::SetInt(const std::string& key, int32_t v) {
  Current().Set(key, v);
}
void Prefs::SetFloat(const std::string& key, float v) {
  Current().Set(key, v);
}
void Prefs::SetString(const std::string& key, const std::string& v) {
  Current().Set(key, v);
}
bool Prefs::HasKey(const std::string& key) {
  return Current().Has(key);
}
void Prefs::DeleteKey(const std::string& key) {
  Current().Delete(key);
}
void Prefs::DeleteAll() {
  Current().DeleteAll();
}
void Prefs::Save() {
  Current().Save();
}

}  // namespace vexa::engine
