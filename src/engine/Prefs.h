// Persistent preferences: integers, floats and strings by key, kept as one JSON file in the
// persistent data folder. Changes are held in memory until Save() (also run at shutdown); the
// file is replaced atomically, so a kill never leaves a half-written store.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <variant>

namespace vexa::engine {

class Prefs {
 public:
  static constexpr const char* kFileName = ".vexa_prefs.json";

  static int32_t GetInt(const std::string& key, int32_t defaultValue = 0);
  static float GetFloat(const std::string& key, float defaultValue = 0.0f);
  static std::string GetString(const std::string& key, const std::string& defaultValue = "");
  static void SetInt(const std::string& key, int32_t value);
  static void SetFloat(const std::string& key, float value);
  static void SetString(const std::string& key, const std::string& value);
  static bool HasKey(const std::string& key);
  static void DeleteKey(const std::string& key);
  static void DeleteAll();
  static void Save();

  // The store of one runtime.
  class Store {
   public:
    explicit Store(std::string filePath);
    using Value = std::variant<int32_t, float, std::string>;
    int32_t GetInt(const std::string& key, int32_t def) const;
    float GetFloat(const std::string& key, float def) const;
    std::string GetString(const std::string& key, const std::string& def) const;
    void Set(const std::string& key, Value v);
    bool Has(const std::string& key) const;
    void Delete(const std::string& key);
    void DeleteAll();
    void Save();
    const std::string& path() const { return path_; }

   private:
    void Load();
    std::string path_;
    mutable std::mutex mutex_;
    std::map<std::string, Value> values_;
    bool dirty_ = false;
  };
};

}  // namespace vexa::engine
