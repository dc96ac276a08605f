/*
 * Ties asset reference counts to the lifetime of scene objects. AssetBehaviour holds many counts
 * and AloneAssetBehaviour one; both return them in OnDestroy, or in the destructor when OnDestroy
 * has not run, with finalised_ telling the two cases apart. SceneObjectHelper does this from
 * outside: a pool in the current runtime maps an object's instance id to its template reference,
 * and removing the entry releases that count.
 */
#include "asset/AssetComponents.h"

#include <algorithm>
#include <vector>

#include "asset/AssetManager.h"
#include "engine/Log.h"
#include "engine/Runtime.h"

namespace vexa::asset {

using engine::Log;

// ---- AssetBehaviour ----

AssetBehaviour::~AssetBehaviour() {
  if (!finalised_) Clear();
}

// Each call adds one list entry and one count, so a reference added twice needs two removals, or
// one Clear, to give both back.
void AssetBehaviour::AddRef(const AssetRefPtr& assetRef) {
  if (!assetRef) return;
  assetRef->Retain();
  _assetList.push_back(assetRef);
}

// The entry leaves the list before Release runs, so pass a copy, not a reference into _assetList,
// whose node is gone by then.
void AssetBehaviour::RemoveFirstRef(const AssetRefPtr& assetRef) {
  auto it = std::find(_assetList.begin(), _assetList.end(), assetRef);
  if (it == _assetList.end()) return;
  _assetList.erase(it);
  assetRef->Release();
}

// The list is swapped out first, so code run by Release sees an empty list and cannot release the
// same entry again.
void AssetBehaviour::Clear() {
  std::list<AssetRefPtr> held;
  held.swap(_assetList);
  for (const AssetRefPtr& ref : held) ref->Release();
}

void AssetBehaviour::OnDestroy() {
  Clear();
  _texture2AssetRef.reset();
  finalised_ = true;
}

void AssetBehaviour::SetRawImageTexture(engine::Object* image, const std::string& assetPath) {
  auto* raw = dynamic_cast<engine::IRawImage*>(image);
  if (!raw) return;
  if (!_texture2AssetRef) _texture2AssetRef.emplace();
  AssetRefPtr originRef;
  // The map is keyed by the texture, so one this component did not load gives no originRef and no
  // count is returned for it.
  if (auto shown = raw->RawTexture())
    if (auto it = _texture2AssetRef->find(shown.get()); it != _texture2AssetRef->end()) originRef = it->second;
  if (assetPath.empty()) {
    if (originRef) RemoveFirstRef(originRef);
    raw->SetRawTexture(nullptr);
    return;
  }
  // The component or the image may be gone when the load answers.
  engine::ObjPtr<AssetBehaviour> self(this);
  engine::ObjPtr<engine::Object> imageHandle(image);
  AssetManager::LoadAssetAsync(
      assetPath, engine::AssetType::Of<engine::Texture2D>(),
      [self, imageHandle, originRef, assetPath](const AssetRefPtr& ref, const std::any&) {
        AssetBehaviour* me = self.get();
        if (!me) return;
        if (originRef) me->RemoveFirstRef(originRef);
        auto object = ref ? ref->AssetObject() : nullptr;
        if (!object) {
          Log::Error("Load texture falied " + assetPath);
          return;
        }
        me->AddRef(ref);
        auto texture = std::dynamic_pointer_cast<engine::Texture2D>(object);
        if (auto* target = dynamic_cast<engine::IRawImage*>(imageHandle.get())) target->SetRawTexture(texture);
        if (texture) (*me->_texture2AssetRef)[texture.get()] = ref;
      },
      std::any());
}

// ---- AloneAssetBehaviour ----

AloneAssetBehaviour::~AloneAssetBehaviour() {
  if (!finalised_) SetAssetRef(nullptr);
}

// The new reference is retained before the old one is released, so setting a copy of the one
// already held goes from 1 to 2 and back to 1 without touching 0.
void AloneAssetBehaviour::SetAssetRef(const AssetRefPtr& assetRef) {
  AssetRefPtr previous = std::move(m_AssetRef);
  m_AssetRef = assetRef;
  if (m_AssetRef) m_AssetRef->Retain();
  if (previous) previous->Release();
}

void AloneAssetBehaviour::OnDestroy() {
  SetAssetRef(nullptr);
  finalised_ = true;
}

// ---- SceneObjectHelper ----

namespace {

struct PoolState : engine::RuntimeState {
  struct Entry {
    engine::ObjPtr<engine::GameObject> object;
    AssetRefPtr ref;
  };
  std::unordered_map<int32_t, Entry> _ObjectPool;  // by instance id
  std::vector<int32_t> _disposedObjectList;
};

PoolState& Pool() {
  return engine::Runtime::Current().State<PoolState>();
}

// The entry is moved out and erased before Destroy and Release run, so neither can reach it
// through the pool. When the object is already gone, only its count is released.
void DestroyEntry(PoolState& pool, int32_t id) {
  auto it = pool._ObjectPool.find(id);
  if (it == pool._ObjectPool.end()) return;
  PoolState::Entry entry = std::move(it->second);
  pool._ObjectPool.erase(it);
  if (auto* go = entry.object.get()) engine::Destroy(go);
  if (entry.ref) entry.ref->Release();
}

}  // namespace

std::shared_ptr<engine::GameObject> SceneObjectHelper::Instantiate(const AssetRefPtr& templateRef,
                                                                   engine::Transform* parent) {
  auto tmpl = templateRef ? std::dynamic_pointer_cast<engine::GameObjectTemplate>(templateRef->AssetObject()) : nullptr;
  if (!tmpl) return nullptr;
  std::shared_ptr<engine::GameObject> go = tmpl->Instantiate(parent);
  if (!go) return nullptr;
  // Retained only once the object exists, so a failed build leaves no count to undo.
  templateRef->Retain();
  Pool()._ObjectPool[go->GetInstanceID()] = {engine::ObjPtr<engine::GameObject>(go), templateRef};
  return go;
}

void SceneObjectHelper::m_Destroy(engine::GameObject* obj) {
  PoolState& pool = Pool();
  if (obj && pool._ObjectPool.count(obj->GetInstanceID())) {
    DestroyEntry(pool, obj->GetInstanceID());
    return;
  }
  Log::Error("[SceneObjectHelper.Destory] not found target obj : " +
             (engine::IsAlive(obj) ? obj->name() : std::string()));
}

void SceneObjectHelper::ClearAllInvalidCache() {
  PoolState& pool = Pool();
  pool._disposedObjectList.clear();
  // Ids are gathered first because DestroyEntry erases from the map, which would invalidate this
  // loop's iterator.
  for (const auto& [id, entry] : pool._ObjectPool)
    if (!entry.object) pool._disposedObjectList.push_back(id);
  for (int32_t id : pool._disposedObjectList) DestroyEntry(pool, id);
  pool._disposedObjectList.clear();
}

size_t SceneObjectHelper::PooledCount() {
  return Pool()._ObjectPool.size();
}

}  // namespace vexa::asset
