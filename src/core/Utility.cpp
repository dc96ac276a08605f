/*
 * Collects independent helpers for engine objects, files in the persistent data folder, pattern
 * matching and colour texts. They keep no state of their own between calls. Both file helpers pass
 * their name through PersistentFile before touching the disk, and the colour parser reads its text
 * two digits at a time through HexByte.
 */
#include "core/Utility.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "base/Exceptions.h"
#include "core/FileUtil.h"
#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/Time.h"

namespace vexa::core {

namespace fs = std::filesystem;

namespace {

// Tests the node before its children, so the search can return its own starting node, and finishes
// one child's subtree before moving to the next sibling. The first match in that order wins.
engine::Transform* FindDepthFirst(engine::Transform* node, const std::string& name) {
  if (node->gameObject()->name() == name) return node;
  for (engine::Transform* child : node->children())
    if (engine::Transform* hit = FindDepthFirst(child, name)) return hit;
  return nullptr;
}

// A script-supplied name may not leave the persistent folder.
fs::path PersistentFile(const std::string& fileName) {
  // Normalising folds inner steps first: "a/../b" becomes "b" and is accepted, while "a/../../b"
  // becomes "../b" and is refused.
  const fs::path rel(fileName);
  if (fileName.empty() || rel.is_absolute())
    throw vexa::ArgumentException("The file name must be relative to the persistent data folder.", "fileName");
  for (const auto& part : rel.lexically_normal())
    if (part == "..")
      throw vexa::ArgumentException("The file name leads out of the persistent data folder.", "fileName");
  return fs::path(engine::Application::persistentDataPath()) / rel;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads two digits starting at pos: "7f" gives 7 * 16 + 15 = 127.
int32_t HexByte(const std::string& text, size_t pos) {
  if (pos + 2 > text.size())
    throw vexa::ArgumentOutOfRangeException("colorHx16toRGB", "The colour text needs 6 or 8 hexadecimal digits.");
  const int hi = HexDigit(text[pos]), lo = HexDigit(text[pos + 1]);
  if (hi < 0 || lo < 0) throw vexa::FormatException("'" + text + "' is not a hexadecimal colour.");
  return hi * 16 + lo;
}

}  // namespace

engine::Transform* Utility::GetTransformInChildren(engine::Transform* parent, const std::string& childName) {
  if (!engine::IsAlive(parent) || childName.empty()) return nullptr;
  return FindDepthFirst(parent, childName);
}

engine::SkinnedMeshRenderer* Utility::AddMaterialsToEnd(engine::SkinnedMeshRenderer* smr,
                                                        const std::vector<engine::MaterialPtr>& materials) {
  if (!smr) throw vexa::ArgumentNullException("smr");
  // The list is changed as a copy and handed back through set_materials. Appending keeps the
  // existing order, so RemoveMaterialsInEnd with the same count takes the added entries off again.
  std::vector<engine::MaterialPtr> list = smr->materials();
  list.insert(list.end(), materials.begin(), materials.end());
  smr->set_materials(std::move(list));
  return smr;
}

engine::SkinnedMeshRenderer* Utility::RemoveMaterialsInEnd(engine::SkinnedMeshRenderer* smr, int32_t removeLength) {
  if (!smr) throw vexa::ArgumentNullException("smr");
  if (removeLength < 0) throw vexa::ArgumentOutOfRangeException("removeLength");
  std::vector<engine::MaterialPtr> list = smr->materials();
  // Negative values were refused above, so the cast keeps the number. Asking for more than there
  // is logs an error and leaves the renderer unchanged; asking for exactly the size empties the
  // list.
  if (static_cast<size_t>(removeLength) > list.size()) {
    engine::Log::Error(fmt::format("removeLength:{} out of the number of smr materials:{}", removeLength, list.size()));
    return smr;
  }
  list.resize(list.size() - static_cast<size_t>(removeLength));
  smr->set_materials(std::move(list));
  return smr;
}

std::optional<std::array<glm::vec3, 4>> Utility::GetWorldCorners(const engine::RectTransform* rectTransform) {
  if (!engine::IsAlive(rectTransform)) return std::nullopt;
  return rectTransform->GetWorldCorners();
}

void Utility::RemoveMaterial(engine::Renderer* renderer, const engine::MaterialPtr& material) {
  if (!renderer) throw vexa::ArgumentNullException("renderer");
  auto& list = renderer->sharedMaterials;
  // The search runs from the back and one entry at most is removed: taking A from A, B, A leaves
  // A, B. A material that is not in the list changes nothing.
  auto it = std::find(list.rbegin(), list.rend(), material);
  // A reverse iterator's base() points one element past the one it refers to, so it is advanced
  // once before the conversion.
  if (it != list.rend()) list.erase(std::next(it).base());
}

void Utility::RemoveMaterials(engine::Renderer* renderer, const std::vector<engine::MaterialPtr>& materials) {
  // Each entry removes one occurrence, so a material listed twice here is taken out twice if
  // present. With an empty list the renderer is not checked for null.
  for (const auto& m : materials) RemoveMaterial(renderer, m);
}

// Matches any part of the name, case-sensitively, and returns the first hit in list order; empty
// slots are passed over. An empty name matches the first material present.
engine::MaterialPtr Utility::GetMaterialByName(const engine::Renderer* renderer, const std::string& name) {
  if (!renderer) throw vexa::ArgumentNullException("renderer");
  for (const auto& m : renderer->sharedMaterials)
    if (m && m->name().find(name) != std::string::npos) return m;
  return nullptr;
}

// Appends the running time to the name and returns only that suffix, so the caller can find the
// original name again: "Rock" at 12.5 becomes "Rock12.5" and "12.5" is returned.
std::string Utility::SetMaterialUniqueName(engine::Material* material) {
  if (!material) throw vexa::ArgumentNullException("material");
  std::string suffix = fmt::format("{}", engine::Time::realtimeSinceStartup());
  material->set_name(material->name() + suffix);
  return suffix;
}

bool Utility::Regex_IsMatch(const std::string& input, const std::string& pattern) {
  try {
    // regex_search accepts a match anywhere in the input; a pattern needs ^ and $ to cover all of
    // it. The pattern is compiled anew on each call.
    return std::regex_search(input, std::regex(pattern, std::regex::ECMAScript));
  } catch (const std::regex_error& e) {
    throw vexa::ArgumentException("Invalid pattern '" + pattern + "': " + e.what(), "pattern");
  }
}

std::string Utility::FileReadAllText(const std::string& fileName) {
  const fs::path path = PersistentFile(fileName);
  std::error_code ec;
  // A missing file or a directory reads as empty text, the same as an empty file. With the error
  // code overload a failed status query ends up here too instead of throwing.
  if (!fs::is_regular_file(path, ec)) return {};
  return FileUtil::LoadFileText(path.string());
}

void Utility::FileWriteAllText(const std::string& fileName, const std::string& content) {
  engine::WriteFileAtomic(PersistentFile(fileName).string(), content);
}

// "ff8000" gives 255, 128, 0 and alpha 255. A leading "#" is a FormatException, seven digits fail
// on the alpha pair, and characters after the eighth are ignored. The outputs are set one by one,
// so a throw can leave the earlier ones changed.
void Utility::ColorHx16ToRGBA(const std::string& colorHx16toRGB, int32_t& r, int32_t& g, int32_t& b, int32_t& a) {
  r = HexByte(colorHx16toRGB, 0);
  g = HexByte(colorHx16toRGB, 2);
  b = HexByte(colorHx16toRGB, 4);
  a = colorHx16toRGB.size() > 6 ? HexByte(colorHx16toRGB, 6) : 255;
}

// Writes eight lower-case digits, alpha included: 255, 128, 0, 255 becomes "ff8000ff". A value out
// of range is logged and gives an empty string instead of an exception.
std::string Utility::RGBAToColorHx16(int32_t r, int32_t g, int32_t b, int32_t a) {
  auto bad = [](int32_t v) { return v < 0 || v > 255; };
  if (bad(r) || bad(g) || bad(b) || bad(a)) {
    engine::Log::Error(fmt::format("Only accept numbers between 0 - 255, r:{},g:{},b:{},{}", r, g, b, a));
    return {};
  }
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", r, g, b, a);
}

}  // namespace vexa::core
