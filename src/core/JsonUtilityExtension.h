// Reads a top-level JSON array into a list of T (any type nlohmann-json can convert).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exceptions.h"

namespace vexa::core {

class JsonUtilityExtension {
 public:
  // The text is wrapped as the value of a "data" key and read as that record's list. A null
  // array gives an empty list; malformed text or elements of the wrong type throw
  // ArgumentException "JSON parse error: ...".
  template <class T>
  static std::vector<T> FromJsonArray(std::string_view json) {
    std::string text = "{\"data\":{data}}";
    text.replace(text.find("{data}"), 6, json);
    try {
      const nlohmann::json record = nlohmann::json::parse(text);
      const nlohmann::json& data = record.at("data");
      if (data.is_null()) return {};
      return data.get<std::vector<T>>();
    } catch (const nlohmann::json::exception& e) {
      throw vexa::ArgumentException(std::string("JSON parse error: ") + e.what());
    }
  }
};

}  // namespace vexa::core
