// Contents
//   BundleContent, BundleSystem   an open bundle's bytes and objects; the per-runtime registry
//                                 and the bundle worker with its priority queue
//   objects                       exemplars per stored kind, Materialise (stored kind -> object)
//   ---- operations ----          AsyncOperation, the open and load requests
//   ---- bundles ----             opening (file, offset, memory), registry, LoadAsset, Unload
#include "engine/AssetBundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>

#include "base/Exceptions.h"
#include "bundle_generated.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/Scene.h"

namespace vexa::engine {

namespace detail {

// The opened bytes of one bundle and the objects loaded from it so far.
struct BundleContent {
  std::string name;
  std::string source;
  std::vector<uint8_t> bytes;
  // Points into bytes, so that buffer must not be resized or freed while root is in use; Unload
  // drops both together under the mutex.
  const fb::Bundle* root = nullptr;
  // One name may stand for several objects of different kinds, so each name keeps a list, in
  // stored order.
  std::unordered_map<std::string, std::vector<uint32_t>> index;  // name -> object indices
  // Guards what changes after registration: loaded, closed and pending, and the clearing of index,
  // root and bytes.
  std::mutex mutex;
  // Slot i caches object i and is null until it is built, so repeated loads, and sprites sharing a
  // texture, get the same instance.
  std::vector<std::shared_ptr<Object>> loaded;
  bool closed = false;
  // Not owned. Unload uses it only after checking that the current runtime still holds this very
  // system.
  BundleSystem* system = nullptr;
  std::vector<std::weak_ptr<AssetBundleRequest>> pending;  // asynchronous loads not yet finished

  std::shared_ptr<Object> Load(const std::string& objectName, const AssetType& type);
  std::shared_ptr<Object> Materialise(uint32_t index);  // mutex held
};

// Per-runtime bundle state: the open bundles and the worker that runs asynchronous opens and
// loads. The worker starts with the first asynchronous request and is joined on destruction.
class BundleSystem : public RuntimeState {
 public:
  // Stops the worker before emptying the registry, since an open in progress may still add a
  // bundle to it. The join waits for the operation that is running; entries still queued are not
  // started.
  ~BundleSystem() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(registryMutex);
    open.clear();
  }

  // Sets system_ first, so that Complete and set_priority on the operation find their way back
  // here. A newly started worker blocks on mutex_ until the push is finished.
  void Enqueue(const std::shared_ptr<AsyncOperation>& op) {
    op->system_ = this;
    bool wake;
    {
      std::lock_guard lock(mutex_);
      heap_.push({op->priority(), seq_++, op});
      if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
      // A busy worker finds the request itself; waking costs a system call per request.
      wake = waiting_;
    }
    // waiting_ was read under the mutex the worker sets it under, so false means the worker will
    // test the heap again before it sleeps.
    if (wake) wake_.notify_one();
  }

  // std::priority_queue cannot move an element, so a second entry is pushed under the new
  // priority. After a change from 0 to 5 the heap holds both; Loop takes the 5 first and later
  // skips the 0, which no longer matches the operation's priority.
  void Reprioritise(AsyncOperation& op) {
    {
      std::lock_guard lock(mutex_);
      if (op.state_.load() != AsyncOperation::kQueued) return;
      heap_.push({op.priority(), seq_++, op.shared_from_this()});
      if (!waiting_) return;
    }
    wake_.notify_one();
  }

  // Makes sure an operation is done before returning. Whoever switches the state from queued to
  // running owns the work, so a queued operation runs right here, ahead of the queue, and the
  // worker later skips its heap entry. Otherwise another thread has claimed it, and the caller
  // waits.
  void Complete(AsyncOperation& op) {
    std::unique_lock lock(mutex_);
    int expected = AsyncOperation::kQueued;
    if (op.state_.compare_exchange_strong(expected, AsyncOperation::kRunning)) {
      // Run locks mutex_ itself, so it must be free before the call.
      lock.unlock();
      Run(op);
      return;
    }
    done_.wait(lock, [&] { return op.state_.load() == AsyncOperation::kDone; });
  }

  std::mutex registryMutex;
  std::unordered_map<std::string, std::shared_ptr<AssetBundle>> open;  // by bundle name
  BundleLocationResolver resolver;

 private:
  struct Entry {
    int32_t priority;
    uint64_t seq;
    std::shared_ptr<AsyncOperation> op;
    bool operator<(const Entry& o) const {  // max-heap: higher priority, then earlier request
      // An entry (priority 5, seq 9) is served before (0, 1), and (0, 1) before (0, 2).
      return priority != o.priority ? priority < o.priority : seq > o.seq;
    }
  };

  // Execute and the completion hook both run without mutex_, so either may enqueue further
  // operations without a deadlock.
  void Run(AsyncOperation& op) {
    op.Execute();
    {
      std::lock_guard lock(mutex_);
      // Stored under the mutex, so a waiter in Complete cannot test the state just before the
      // change and then sleep through the notification. The release order publishes the result to
      // a thread that reads the state with acquire and no lock.
      op.state_.store(AsyncOperation::kDone, std::memory_order_release);
    }
    op.Finish();
    done_.notify_all();
  }

  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      waiting_ = true;
      wake_.wait(lock, [&] { return stop_ || !heap_.empty(); });
      waiting_ = false;
      // Tested before the heap is touched, so a shutdown does not wait for the rest of the queue.
      if (stop_) return;
      Entry e = heap_.top();
      heap_.pop();
      // Stale entries (re-queued at another priority, or forced on the main thread) are skipped.
      if (e.priority != e.op->priority()) continue;
      // The exchange fails when Complete has claimed the operation, or when a duplicate entry with
      // the same priority has already run it. The latter happens when a priority is changed and
      // then changed back.
      int expected = AsyncOperation::kQueued;
      if (!e.op->state_.compare_exchange_strong(expected, AsyncOperation::kRunning)) continue;
      lock.unlock();
      Run(*e.op);
      // Gives up the worker's reference while unlocked, as it may be the last one and destroy the
      // request along with its result.
      e.op.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::priority_queue<Entry> heap_;
  uint64_t seq_ = 0;
  bool stop_ = false;
  bool waiting_ = false;
  std::thread thread_;
};

// ---- objects ----

namespace {

BundleSystem& System() {
  return Runtime::Current().State<BundleSystem>();
}

// One exemplar object per stored kind, so type tests work on kinds before anything is built.
const Object* Exemplar(fb::ObjectData kind) {
  // Function-local statics are initialised once even when the worker and another thread arrive
  // together. These objects serve type tests and are not handed out as load results.
  static const auto text = std::make_shared<TextAsset>();
  static const auto texture = std::make_shared<Texture2D>();
  static const auto sprite = std::make_shared<Sprite>("", nullptr, Rect{});
  static const auto atlas = std::make_shared<SpriteAtlas>("", nullptr, std::vector<SpriteAtlas::Entry>{});
  static const auto material = std::make_shared<Material>();
  static const auto tmpl = std::make_shared<GameObjectTemplate>("", std::vector<GameObjectTemplate::Node>{});
  static const auto manifest =
      std::make_shared<AssetBundleManifest>("", std::vector<std::pair<std::string, std::vector<std::string>>>{});
  static const auto scene = std::make_shared<SceneAsset>("", std::vector<std::shared_ptr<GameObjectTemplate>>{});
  switch (kind) {
    case fb::ObjectData::TextAssetData:
      return text.get();
    case fb::ObjectData::TextureData:
      return texture.get();
    case fb::ObjectData::SpriteData:
      return sprite.get();
    case fb::ObjectData::SpriteAtlasData:
      return atlas.get();
    case fb::ObjectData::MaterialData:
      return material.get();
    case fb::ObjectData::TemplateData:
      return tmpl.get();
    case fb::ObjectData::ManifestData:
      return manifest.get();
    case fb::ObjectData::SceneData:
      return scene.get();
    default:
      return nullptr;
  }
}

// FlatBuffers returns a null pointer for an absent string; here it becomes an empty one.
std::string Str(const flatbuffers::String* s) {
  return s ? s->str() : std::string();
}

template <size_t N>
bool ReadFloats(const flatbuffers::Vector<float>* v, float (&out)[N]) {
  // A vector of the wrong length counts as missing and leaves out untouched, so callers keep the
  // defaults they set beforehand.
  if (!v || v->size() != N) return false;
  for (size_t i = 0; i < N; ++i) out[i] = v->Get(static_cast<flatbuffers::uoffset_t>(i));
  return true;
}

glm::vec2 Vec2(const flatbuffers::Vector<float>* v, glm::vec2 def) {
  float f[2];
  return ReadFloats(v, f) ? glm::vec2(f[0], f[1]) : def;
}

// Starts each node from its default values and overrides just what the buffer holds, so an absent
// position or a scale with two numbers keeps the default. Null data or no nodes gives an empty
// list.
std::vector<GameObjectTemplate::Node> ReadNodes(const fb::TemplateData* d) {
  std::vector<GameObjectTemplate::Node> nodes;
  if (!d || !d->nodes()) return nodes;
  nodes.reserve(d->nodes()->size());
  for (const fb::TemplateNode* n : *d->nodes()) {
    GameObjectTemplate::Node node;
    node.name = Str(n->name());
    node.parent = n->parent();
    if (n->tag()) node.tag = n->tag()->str();
    node.layer = n->layer();
    node.active = n->active();
    float v3[3], v4[4];
    if (ReadFloats(n->position(), v3)) node.position = {v3[0], v3[1], v3[2]};
    // glm::quat takes w first, so a stored 0, 0, 0, 1 becomes w = 1, which is no rotation.
    if (ReadFloats(n->rotation(), v4)) node.rotation = glm::quat(v4[3], v4[0], v4[1], v4[2]);  // x y z w
    if (ReadFloats(n->scale(), v3)) node.scale = {v3[0], v3[1], v3[2]};
    if (const fb::RectData* r = n->rect()) {
      node.hasRect = true;
      node.rect.anchorMin = Vec2(r->anchor_min(), node.rect.anchorMin);
      node.rect.anchorMax = Vec2(r->anchor_max(), node.rect.anchorMax);
      node.rect.pivot = Vec2(r->pivot(), node.rect.pivot);
      node.rect.anchoredPosition = Vec2(r->anchored_position(), node.rect.anchoredPosition);
      node.rect.sizeDelta = Vec2(r->size_delta(), node.rect.sizeDelta);
    }
    if (n->components())
      for (const fb::ComponentData* c : *n->components()) node.components.push_back({Str(c->type()), Str(c->json())});
    nodes.push_back(std::move(node));
  }
  return nodes;
}

}  // namespace

// Builds object i, or returns the cached one. Sprites and atlases fetch their texture by calling
// back into this method and not Load, because the mutex is already held and is not recursive. A
// null result stands for a bad index, an unhandled kind or unusable data; it is not cached, so a
// later load tries again.
std::shared_ptr<Object> BundleContent::Materialise(uint32_t i) {
  if (!root || !root->objects() || i >= root->objects()->size()) return nullptr;
  if (loaded[i]) return loaded[i];
  const fb::BundleObject* o = root->objects()->Get(i);
  const std::string objName = Str(o->name());
  std::shared_ptr<Object> made;
  switch (o->data_type()) {
    case fb::ObjectData::TextAssetData: {
      const auto* d = o->data_as_TextAssetData();
      std::vector<uint8_t> bytes;
      if (d->bytes()) bytes.assign(d->bytes()->begin(), d->bytes()->end());
      made = std::make_shared<TextAsset>(objName, std::move(bytes));
      break;
    }
    case fb::ObjectData::TextureData: {
      const auto* d = o->data_as_TextureData();
      auto tex = std::make_shared<Texture2D>(0, 0, objName);
      // The failure is logged here because a sprite or atlas that needs this texture returns null
      // without a message of its own.
      if (!d->png() || !tex->LoadImage(d->png()->data(), d->png()->size())) {
        Log::Error("Texture \"" + objName + "\" of AssetBundle '" + name + "' cannot be decoded.");
        return nullptr;
      }
      made = tex;
      break;
    }
    case fb::ObjectData::SpriteData: {
      const auto* d = o->data_as_SpriteData();
      // A sprite naming itself as its texture would recurse without end, because its slot in
      // loaded is filled only after it is built.
      if (d->texture() == i) return nullptr;
      // The cast also turns down an index that leads to another kind of object.
      auto tex = std::dynamic_pointer_cast<Texture2D>(Materialise(d->texture()));
      if (!tex) return nullptr;
      made = std::make_shared<Sprite>(objName, tex, Rect{d->x(), d->y(), d->width(), d->height()},
                                      glm::vec2(d->pivot_x(), d->pivot_y()), d->pixels_per_unit());
      break;
    }
    case fb::ObjectData::SpriteAtlasData: {
      const auto* d = o->data_as_SpriteAtlasData();
      if (d->texture() == i) return nullptr;
      auto tex = std::dynamic_pointer_cast<Texture2D>(Materialise(d->texture()));
      if (!tex) return nullptr;
      std::vector<SpriteAtlas::Entry> entries;
      if (d->sprites()) {
        entries.reserve(d->sprites()->size());
        for (const fb::AtlasSprite* s : *d->sprites())
          entries.push_back(
              {Str(s->name()), Rect{s->x(), s->y(), s->width(), s->height()}, glm::vec2(s->pivot_x(), s->pivot_y())});
      }
      made = std::make_shared<SpriteAtlas>(objName, tex, std::move(entries), d->pixels_per_unit());
      break;
    }
    case fb::ObjectData::MaterialData: {
      const auto* d = o->data_as_MaterialData();
      auto mat = std::make_shared<Material>(objName, d->shader() ? d->shader()->str() : std::string("Standard"));
      if (d->properties())
        for (const fb::MaterialProperty* p : *d->properties()) {
          const std::string key = Str(p->name());
          switch (p->kind()) {
            case fb::MaterialValueKind::Float:
              mat->SetFloat(key, p->f());
              break;
            case fb::MaterialValueKind::Int:
              mat->SetInt(key, p->i());
              break;
            case fb::MaterialValueKind::Color: {
              // Stays at four zeros when the stored colour is missing or does not have exactly
              // four components.
              float c[4] = {0, 0, 0, 0};
              ReadFloats(p->color(), c);
              mat->SetColor(key, glm::vec4(c[0], c[1], c[2], c[3]));
              break;
            }
            case fb::MaterialValueKind::Texture:
              mat->SetTexture(key, Str(p->text()));
              break;
            // A property of an unhandled kind is skipped, and the rest of the material still
            // loads.
            default:
              break;
          }
        }
      made = mat;
      break;
    }
    case fb::ObjectData::TemplateData:
      made = std::make_shared<GameObjectTemplate>(objName, ReadNodes(o->data_as_TemplateData()));
      break;
    case fb::ObjectData::SceneData: {
      const auto* d = o->data_as_SceneData();
      std::vector<std::shared_ptr<GameObjectTemplate>> roots;
      if (d->roots())
        for (const fb::TemplateData* t : *d->roots()) {
          std::vector<GameObjectTemplate::Node> nodes = ReadNodes(t);
          // A root without nodes has no front node to take its name from, so it is left out of the
          // scene.
          if (nodes.empty()) continue;
          // Copied out first, because the vector holding the name is moved away in the next call.
          std::string rootName = nodes.front().name;
          roots.push_back(std::make_shared<GameObjectTemplate>(std::move(rootName), std::move(nodes)));
        }
      made = std::make_shared<SceneAsset>(objName, std::move(roots));
      break;
    }
    case fb::ObjectData::ManifestData: {
      const auto* d = o->data_as_ManifestData();
      std::vector<std::pair<std::string, std::vector<std::string>>> bundles;
      if (d->bundles()) {
        bundles.reserve(d->bundles()->size());
        for (const fb::ManifestBundle* b : *d->bundles()) {
          std::vector<std::string> deps;
          if (b->dependencies())
            for (const flatbuffers::String* s : *b->dependencies()) deps.push_back(s->str());
          bundles.emplace_back(Str(b->name()), std::move(deps));
        }
      }
      made = std::make_shared<AssetBundleManifest>(objName, std::move(bundles));
      break;
    }
    default:
      return nullptr;
  }
  // Reached only after a successful build; the early returns above leave the slot null.
  loaded[i] = made;
  return made;
}

// Tries the objects of this name in stored order and returns the first that fits the type and can
// be built. With a texture at index 3 and a sprite at 4 under one name, a request for Sprite
// passes over 3 on its kind alone and builds 4. An unknown name gives null without a log entry.
std::shared_ptr<Object> BundleContent::Load(const std::string& objectName, const AssetType& type) {
  std::lock_guard lock(mutex);
  // Unload clears index and root, so nothing below may run once closed is set.
  if (closed) {
    Log::Error("AssetBundle '" + name + "' is unloaded; cannot load \"" + objectName + "\".");
    return nullptr;
  }
  auto it = index.find(objectName);
  if (it == index.end()) return nullptr;
  for (uint32_t i : it->second) {
    if (!type.IsInstance(Exemplar(root->objects()->Get(i)->data_type()))) continue;
    if (auto obj = Materialise(i)) return obj;
  }
  return nullptr;
}

}  // namespace detail

using detail::BundleContent;
using detail::BundleSystem;

// Open copies the resolver under the same lock, so an open that already has its copy goes on with
// the old one.
void SetBundleLocationResolver(BundleLocationResolver resolver) {
  BundleSystem& sys = detail::System();
  std::lock_guard lock(sys.registryMutex);
  sys.resolver = std::move(resolver);
}

// ---- operations ----

void StartOnLoadingThread(const std::shared_ptr<AsyncOperation>& op) {
  detail::System().Enqueue(op);
}

// An operation not yet queued has no system_ and just keeps the number for Enqueue to read. Once
// it is running or done, a new priority has no effect on the queue.
void AsyncOperation::set_priority(int32_t priority) {
  if (priority_.exchange(priority) == priority) return;
  if (system_ && state_.load() == kQueued) system_->Reprioritise(*this);
}

// Can block: a queued operation is run on the calling thread, and one already running elsewhere is
// waited for. Without a system the steps follow the same order as in BundleSystem::Run: work, done
// state, hook.
void AsyncOperation::Complete() {
  if (isDone()) return;
  if (system_) {
    system_->Complete(*this);
    return;
  }
  // Never queued: run here.
  Execute();
  state_.store(kDone, std::memory_order_release);
  Finish();
}

void AsyncOperation::Finish() {
  // Only the thread that ran the work gets here, once.
  if (!onDone_) return;
  // Moved into a local, so whatever the hook captured is released when this call returns, even if
  // the request itself lives on.
  std::function<void()> hook = std::move(onDone_);
  onDone_ = nullptr;
  try {
    hook();
  } catch (...) {
    // An exception leaving the worker's thread function would terminate the process, so a throwing
    // hook is only logged.
    Log::Exception(std::current_exception());
  }
}

// Reading the result forces the open to finish, so this may block. Null means the open failed.
std::shared_ptr<AssetBundle> AssetBundleCreateRequest::assetBundle() {
  Complete();
  return result_;
}

void AssetBundleCreateRequest::Execute() {
  try {
    // Open keeps quiet about a missing file only when it gets a place to report it, so missing_ is
    // passed just for quiet requests.
    result_ = AssetBundle::Open(path_, offset_, this, quietIfMissing_ ? &missing_ : nullptr);
  } catch (...) {
    // Stopping exceptions here lets Run go on to mark the operation done; otherwise threads
    // waiting in Complete would not be released.
    Log::Exception(std::current_exception());
    result_ = nullptr;
  }
  SetProgress(1.0f);
}

std::shared_ptr<Object> AssetBundleRequest::asset() {
  Complete();
  return result_;
}

void AssetBundleRequest::Execute() {
  try {
    if (content_) result_ = content_->Load(name_, *type_);
  } catch (...) {
    Log::Exception(std::current_exception());
    result_ = nullptr;
  }
  // A finished request that someone keeps no longer holds on to the bundle's content.
  content_.reset();
  SetProgress(1.0f);
}

// ---- bundles ----

AssetBundle::AssetBundle(std::string name, std::shared_ptr<BundleContent> content)
    : Object(std::move(name)), content_(std::move(content)) {}

AssetBundle::~AssetBundle() = default;

namespace {

// Reads exactly n bytes at offset, reporting the share read so far; false on a short read.
bool ReadAt(int fd, uint8_t* out, size_t n, uint64_t offset, std::atomic<float>* progress) {
  size_t done = 0;
  // Reading in pieces of 1 MiB lets the progress move: a 4 MiB read reports 0.2375, 0.475, 0.7125
  // and 0.95 when each call returns in full.
  constexpr size_t kChunk = 1 << 20;
  while (done < n) {
    const size_t want = std::min(kChunk, n - done);
    const ssize_t got = ::pread(fd, out + done, want, static_cast<off_t>(offset + done));
    // A signal may interrupt pread before any data arrives, so the same piece is tried again. A
    // return of 0 means the file ended early and counts as failure.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
    // Ends at 0.95, leaving the rest for verification and registration; the request's Execute sets
    // 1.
    if (progress) progress->store(0.95f * static_cast<float>(done) / static_cast<float>(n), std::memory_order_relaxed);
  }
  return true;
}

}  // namespace

// The common path of synchronous and queued file loads: locate the file, read the size-prefixed
// buffer, verify it, register it. The failures handled here are logged and return null, except a
// missing file when the caller passes missing, which is flagged there instead. op may be null and
// only receives progress.
std::shared_ptr<AssetBundle> AssetBundle::Open(const std::string& path, uint64_t offset, AsyncOperation* op,
                                               bool* missing) {
  BundleSystem& sys = detail::System();
  std::string file = path;
  uint64_t start = offset;
  if (path.find("!/") != std::string::npos) {
    BundleLocationResolver resolver;
    {
      std::lock_guard lock(sys.registryMutex);
      // Works on a copy, so the resolver runs without the registry lock, which Register needs
      // later and other threads may want meanwhile.
      resolver = sys.resolver;
    }
    std::optional<BundleFileLocation> loc = resolver ? resolver(path) : std::nullopt;
    if (!loc) {
      Log::Error("Unable to open archive file: " + path);
      return nullptr;
    }
    file = loc->file;
    // The caller's offset counts from the resolved start: a location at 4096 with offset 16 is
    // read from 4112.
    start = loc->offset + offset;
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno is examined before any other call can overwrite it. ENOTDIR covers a path that runs
    // through something that is not a directory.
    if (missing && (errno == ENOENT || errno == ENOTDIR)) {
      *missing = true;
      return nullptr;
    }
    Log::Error("Unable to open archive file: " + path);
    return nullptr;
  }
  // Closes the descriptor on each return below and on exceptions, such as a failed allocation of
  // the buffer.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Log::Error("Unable to open archive file: " + path);
    return nullptr;
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  uint8_t prefix[4];
  auto fail = [&] {
    Log::Error("Failed to read data for the AssetBundle '" + path + "'.");
    return std::shared_ptr<AssetBundle>();
  };
  if (start + 4 > fileSize || !ReadAt(fd, prefix, 4, start, nullptr)) return fail();
  const uint32_t size = flatbuffers::ReadScalar<uint32_t>(prefix);
  // The size does not count its own four bytes: in a 100-byte file read from 0, a size of 96 just
  // fits and 97 fails. The test comes before the buffer is sized by this number.
  if (size < 8 || start + 4 + size > fileSize) return fail();
  auto content = std::make_shared<BundleContent>();
  content->bytes.resize(size + 4);
  // The prefix stays in front of the data because the verifier and GetSizePrefixedBundle expect it
  // there.
  std::memcpy(content->bytes.data(), prefix, 4);
  if (!ReadAt(fd, content->bytes.data() + 4, size, start + 4, op ? &op->progress_ : nullptr)) return fail();
  // FlatBuffers accessors follow stored offsets without checking them, so the whole buffer is
  // verified before Register reads from it.
  flatbuffers::Verifier verifier(content->bytes.data(), content->bytes.size());
  if (!fb::VerifySizePrefixedBundleBuffer(verifier)) return fail();
  return Register(std::move(content), path);
}

// Turns a verified buffer into an open bundle. The index is built before the lock is taken, as no
// other thread can see the content yet. The key in the registry is the name stored in the bundle,
// not the path, so the same bundle reached by a second path is refused while the first is open.
std::shared_ptr<AssetBundle> AssetBundle::Register(std::shared_ptr<BundleContent> content, const std::string& source) {
  BundleSystem& sys = detail::System();
  content->root = fb::GetSizePrefixedBundle(content->bytes.data());
  content->name = detail::Str(content->root->name());
  content->source = source;
  content->system = &sys;
  if (const auto* objects = content->root->objects()) {
    // One empty slot per object, so Materialise can use an object's index directly.
    content->loaded.resize(objects->size());
    content->index.reserve(objects->size());
    for (flatbuffers::uoffset_t i = 0; i < objects->size(); ++i)
      content->index[detail::Str(objects->Get(i)->name())].push_back(i);
  }
  std::lock_guard lock(sys.registryMutex);
  // The test and the insertion share one lock, so when two threads open the same bundle only one
  // of them succeeds.
  if (sys.open.count(content->name)) {
    Log::Error("The AssetBundle '" + source +
               "' can't be loaded because another AssetBundle with the same files is already loaded.");
    return nullptr;
  }
  auto bundle = std::make_shared<AssetBundle>(content->name, content);
  sys.open.emplace(content->name, bundle);
  return bundle;
}

// Runs on the calling thread and does not pass through the queue. Exceptions turn into a log entry
// and null.
std::shared_ptr<AssetBundle> AssetBundle::LoadFromFile(const std::string& path, uint64_t offset) {
  try {
    return Open(path, offset, nullptr);
  } catch (...) {
    Log::Exception(std::current_exception());
    return nullptr;
  }
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::LoadFromFileAsync(const std::string& path, uint64_t offset,
                                                                         int32_t priority) {
  BundleOpenOptions options;
  options.priority = priority;
  return LoadFromFileAsync(path, offset, std::move(options));
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::LoadFromFileAsync(const std::string& path, uint64_t offset,
                                                                         BundleOpenOptions options) {
  auto req = std::make_shared<AssetBundleCreateRequest>();
  // The request must be filled in completely before Enqueue, as the worker may start on it at
  // once.
  req->path_ = path;
  req->offset_ = offset;
  req->quietIfMissing_ = options.quietIfMissing;
  req->priority_.store(options.priority);
  req->onDone_ = std::move(options.onDone);
  detail::System().Enqueue(req);
  return req;
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromMemory(std::vector<uint8_t> bytes) {
  auto content = std::make_shared<BundleContent>();
  content->bytes = std::move(bytes);
  // Created after the move, so it checks the very buffer that the content keeps and root will
  // point into.
  flatbuffers::Verifier verifier(content->bytes.data(), content->bytes.size());
  if (content->bytes.size() < 8 || !fb::VerifySizePrefixedBundleBuffer(verifier)) {
    Log::Error("Failed to decompress data for the AssetBundle 'Memory'.");
    return nullptr;
  }
  return Register(std::move(content), "Memory");
}

// Returns a snapshot whose references keep the bundles alive even if they are unloaded and leave
// the registry meanwhile.
std::vector<std::shared_ptr<AssetBundle>> AssetBundle::GetAllLoadedAssetBundles() {
  BundleSystem& sys = detail::System();
  std::lock_guard lock(sys.registryMutex);
  std::vector<std::shared_ptr<AssetBundle>> out;
  out.reserve(sys.open.size());
  for (auto& [name, b] : sys.open) out.push_back(b);
  return out;
}

void AssetBundle::UnloadAllAssetBundles(bool unloadAllObjects) {
  // Iterates over the snapshot, because Unload locks registryMutex itself and erases from the map.
  for (auto& b : GetAllLoadedAssetBundles()) b->Unload(unloadAllObjects);
}

bool AssetBundle::isLoaded() const {
  std::lock_guard lock(content_->mutex);
  return !content_->closed;
}

bool AssetBundle::Contains(const std::string& name) const {
  std::lock_guard lock(content_->mutex);
  return !content_->closed && content_->index.count(name) != 0;
}

std::vector<std::string> AssetBundle::GetAllAssetNames() const {
  std::lock_guard lock(content_->mutex);
  std::vector<std::string> out;
  // closed is tested before root, which is null after an unload.
  if (content_->closed || !content_->root->objects()) return out;
  for (const fb::BundleObject* o : *content_->root->objects()) {
    std::string n = detail::Str(o->name());
    // Compares with the previous name only: a, a, b is listed as a, b, while a, b, a keeps all
    // three.
    if (out.empty() || out.back() != n) out.push_back(std::move(n));
  }
  return out;
}

// Decides by the stored kind, so no scene is built to answer this.
std::vector<std::string> AssetBundle::GetAllScenePaths() const {
  std::lock_guard lock(content_->mutex);
  std::vector<std::string> out;
  if (content_->closed || !content_->root->objects()) return out;
  for (const fb::BundleObject* o : *content_->root->objects())
    if (o->data_type() == fb::ObjectData::SceneData) out.push_back(detail::Str(o->name()));
  return out;
}

std::shared_ptr<Object> AssetBundle::LoadAsset(const std::string& name, const AssetType& type) {
  try {
    return content_->Load(name, type);
  } catch (...) {
    Log::Exception(std::current_exception());
    return nullptr;
  }
}

std::shared_ptr<AssetBundleRequest> AssetBundle::LoadAssetAsync(const std::string& name, const AssetType& type,
                                                                int32_t priority) {
  auto req = std::make_shared<AssetBundleRequest>();
  req->name_ = name;
  // Only the address is kept, so the AssetType must outlive the request.
  req->type_ = &type;
  req->priority_.store(priority);
  {
    std::lock_guard lock(content_->mutex);
    // With an unloaded bundle content_ stays null, and the request comes back already done with a
    // null result.
    if (!content_->closed) req->content_ = content_;
  }
  if (req->content_) {
    std::lock_guard lock(content_->mutex);
    // The bit test below is true for powers of two, so the clean-up runs at sizes 64, 128, 256 and
    // so on: 64 & 63 is 0, but 96 & 95 is 64. This keeps its average cost per request small.
    auto& pending = content_->pending;
    // Drop finished entries now and then, so the list stays as long as what is in flight.
    if (pending.size() >= 64 && (pending.size() & (pending.size() - 1)) == 0)
      pending.erase(std::remove_if(pending.begin(), pending.end(),
                                   [](const auto& w) {
                                     auto r = w.lock();
                                     return !r || r->isDone();
                                   }),
                    pending.end());
    // Listed before it is queued, so Unload can find it and see it through. The weak reference
    // does not keep a request alive that has been dropped.
    pending.push_back(req);
  }
  if (!req->content_) {
    Log::Error("AssetBundle '" + content_->name + "' is unloaded; cannot load \"" + name + "\".");
    req->progress_.store(1.0f);
    req->state_.store(AsyncOperation::kDone);
    return req;
  }
  detail::System().Enqueue(req);
  return req;
}

// Works in three steps: finish the pending loads, strip the content under its mutex, then leave
// the registry. A repeated call finds closed set and returns early.
void AssetBundle::Unload(bool unloadAllLoadedObjects) {
  // Loads in flight finish first, as their callers were promised an object.
  std::vector<std::weak_ptr<AssetBundleRequest>> pending;
  {
    std::lock_guard lock(content_->mutex);
    // Taken out of the content because asset() below may end in Load, which locks this same mutex.
    pending.swap(content_->pending);
  }
  for (auto& w : pending)
    if (auto r = w.lock()) r->asset();
  std::vector<std::shared_ptr<Object>> loaded;
  BundleSystem* sys = nullptr;
  {
    std::lock_guard lock(content_->mutex);
    if (content_->closed) return;
    content_->closed = true;
    // Moved to a local, so the objects are destroyed or released after the mutex is free.
    loaded.swap(content_->loaded);
    content_->index.clear();
    content_->root = nullptr;
    // clear() would keep the capacity; swapping with an empty vector gives the memory back at
    // once.
    std::vector<uint8_t>().swap(content_->bytes);
    sys = content_->system;
  }
  if (unloadAllLoadedObjects)
    for (auto& obj : loaded)
      if (obj) Object::Destroy(obj.get());
  // Dropping the registry entry may release the last reference to this bundle.
  [[maybe_unused]] auto self = shared_from_this();
  // The registry may be gone already when the runtime shuts down.
  Runtime* rt = Runtime::TryCurrent();
  // The pointer may outlive the system, so only its address is compared until the current runtime
  // is shown to hold it.
  if (sys && rt && rt->TryState<BundleSystem>() == sys) {
    std::lock_guard lock(sys->registryMutex);
    auto it = sys->open.find(content_->name);
    // Removes the entry only if it is this bundle. Until then the name counts as taken, and
    // opening a bundle of the same name is refused.
    if (it != sys->open.end() && it->second.get() == this) sys->open.erase(it);
  }
}

}  // namespace vexa::engine
