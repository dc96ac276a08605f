// Content files as authors write them, turned into engine objects. The pack tool reads them to
// build bundles; the engine reads the same files when they ship as built-in resources.
//
//   .txt .bytes .json .lua .xml .csv .yaml .yml .html .htm .fnt .fb   text asset
//   .png .jpg .jpeg .tga .bmp          texture (and a sprite over the whole image)
//   .mat          material:   {"shader": "...", "properties": {"_Color": [r,g,b,a],
//                              "_Gloss": 0.5, "_Mode": 3, "_MainTex": "texture name"}}
//   .prefab       template:   {"name", "tag", "layer", "active", "position": [x,y,z],
//                              "rotation": [x,y,z,w], "scale": [x,y,z], "rect": {"anchorMin",
//                              "anchorMax", "pivot", "anchoredPosition", "sizeDelta"},
//                              "components": [{"type": "MeshRenderer", ...fields}],
//                              "children": [...]}
//   .spriteatlas  atlas:      {"texture": "<asset path of an image>", "pixelsPerUnit": 100,
//                              "sprites": [{"name", "rect": [x,y,w,h], "pivot": [x,y]}]}
//   .scene        scene:      {"roots": [template node, ...]}  (files named "<name>.scene.json")
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Assets.h"

namespace vexa::engine {

class SceneAsset;

enum class ContentKind { Text, Image, Material, Template, Atlas, Scene };

// The kind of a content file by its extension (".scene.json" counts as a scene, ".screen.json" as
// a template); none for files that hold no asset.
std::optional<ContentKind> ContentKindOf(std::string_view fileName);

// Each reader throws FormatException naming what is wrong.
nlohmann::json ParseContentJson(const std::vector<uint8_t>& bytes, std::string_view where);
// The nodes of one template, parents first.
std::vector<GameObjectTemplate::Node> ReadTemplateNodes(const nlohmann::json& root);
std::shared_ptr<Material> ReadMaterial(const std::string& name, const nlohmann::json& j);
// The sprites of an atlas description; its "texture" names the image.
std::vector<SpriteAtlas::Entry> ReadAtlasSprites(const nlohmann::json& j, std::string_view where);
std::string ReadAtlasTexturePath(const nlohmann::json& j, std::string_view where);
// One template per root, each named after its root node.
std::vector<std::shared_ptr<GameObjectTemplate>> ReadSceneRoots(const nlohmann::json& j);

// Reads `bytes` of a content file as an object of `type`, or nullptr when the file's kind does
// not fit. `imageBytes` fetches the image an atlas names (an asset path). Throws
// FormatException for a malformed file.
std::shared_ptr<Object> ReadContentObject(
    const std::string& name, std::string_view fileName, const std::vector<uint8_t>& bytes, const AssetType& type,
    const std::function<std::optional<std::vector<uint8_t>>(const std::string&)>& imageBytes);

}  // namespace vexa::engine
