/*
 * Looks up single attributes of a signed-in player and writes the player as one JSON line,
 * tolerating attributes that are not a JSON object.
 */
#include "sdk/platform/StoreSdk.h"

namespace vexa::sdk {

std::optional<std::string> StoreUser::StringAttribute(const std::string& key) const {
  if (!attributes.is_object()) return std::nullopt;
  const auto it = attributes.find(key);
  if (it == attributes.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string StoreUser::ToString() const {
  nlohmann::json j = nlohmann::json::object();
  j["objectId"] = objectId;
  // An attribute called "objectId" would overwrite the id.
  if (attributes.is_object())
    for (const auto& [k, v] : attributes.items()) j[k] = v;
  return j.dump();
}

}  // namespace vexa::sdk
