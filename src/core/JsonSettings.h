// The one reader of JSON settings records. Every record follows the same rule: a UTF-8
// byte-order mark before the text is skipped, an absent (or null) key keeps the field's default,
// and a value of the wrong type is logged with its key and file and keeps the default too.
// Text that is not a JSON object at all is the caller's failure to report, as each record has
// its own message for it.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vexa::core {

// The parsed record, or nullopt when the text is malformed or not an object (`error`, when
// given, then says why).
std::optional<nlohmann::json> ParseSettingsObject(std::string_view text, std::string* error = nullptr);

class SettingsReader {
 public:
  // `file` names the record in log lines; the reader keeps a reference to `record`.
  SettingsReader(const nlohmann::json& record, std::string file) : record_(record), file_(std::move(file)) {}

  // Integers (and enumerations, read as their integer value), booleans, numbers, strings and
  // lists of strings; optional lists are set only when the key holds a list.
  template <class T>
  void Read(std::string_view key, T& field) const {
    const nlohmann::json* v = Find(key);
    if (!v) return;
    if constexpr (std::is_same_v<T, bool>) {
      if (v->is_boolean()) return void(field = v->get<bool>());
      WrongType(key, "a boolean", *v);
    } else if constexpr (std::is_integral_v<T>) {
      if (v->is_number_integer()) return void(field = static_cast<T>(v->get<int64_t>()));
      WrongType(key, "an integer", *v);
    } else if constexpr (std::is_enum_v<T>) {
      if (v->is_number_integer()) return void(field = static_cast<T>(v->get<int64_t>()));
      WrongType(key, "an integer", *v);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (v->is_number()) return void(field = v->get<T>());
      WrongType(key, "a number", *v);
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (v->is_string()) return void(field = v->get<std::string>());
      WrongType(key, "a string", *v);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      if (IsStringList(*v)) return void(field = v->get<std::vector<std::string>>());
      WrongType(key, "a list of strings", *v);
    } else if constexpr (std::is_same_v<T, std::optional<std::vector<std::string>>>) {
      if (IsStringList(*v)) return void(field = v->get<std::vector<std::string>>());
      WrongType(key, "a list of strings", *v);
    } else {
      static_assert(sizeof(T) == 0, "read nested records with Record()");
    }
  }

  // A nested record: `read` gets a reader over it when the key holds an object.
  void Record(std::string_view key, const std::function<void(const SettingsReader&)>& read) const;

  const std::string& File() const noexcept { return file_; }

 private:
  const nlohmann::json* Find(std::string_view key) const;
  static bool IsStringList(const nlohmann::json& v);
  void WrongType(std::string_view key, const char* expected, const nlohmann::json& found) const;

  const nlohmann::json& record_;
  std::string file_;
};

}  // namespace vexa::core
