#include "net/NetworkManager.h"

#include <algorithm>

#include "core/VexaCore.h"
#include "engine/Log.h"
#include "net/Session.h"

namespace vexa::net {

NetworkManager::NetworkManager() {
  auto& core = core::VexaCore::Instance();
  core.RegisterUpdate(core::Action::Bind(this, &NetworkManager::m_Update));
  core.RegisterOnApplicationQuit(core::Action::Bind(this, &NetworkManager::m_OnApplicationQuit));
}

NetworkManager::~NetworkManager() {
  // Sessions may outlive the runtime (owned by scripts or callers); they must not keep
  // threads running past it, nor call back into this manager.
  for (Session* s : m_ListSession) {
    if (!s) continue;
    engine::Log::Guarded([&] { s->Shutdown(); });
    s->manager_ = nullptr;
  }
}

NetworkManager& NetworkManager::Instance() {
  return engine::Runtime::Current().State<NetworkManager>();
}

void NetworkManager::RegisterSession(Session* session) {
  NetworkManager& m = Instance();
  m.m_ListSession.push_back(session);
  session->manager_ = &m;
}

void NetworkManager::UnregisterSession(Session* session) {
  auto it = std::find(m_ListSession.begin(), m_ListSession.end(), session);
  if (it == m_ListSession.end()) return;
  if (walking_) {
    *it = nullptr;  // compacted after the walk
  } else {
    m_ListSession.erase(it);
  }
}

size_t NetworkManager::SessionCount() const {
  return static_cast<size_t>(std::count_if(m_ListSession.begin(), m_ListSession.end(), [](Session* s) { return s; }));
}

void NetworkManager::Release(std::shared_ptr<Session> session) {
  if (!session) return;
  engine::Runtime* rt = engine::Runtime::TryCurrent();
  NetworkManager* m = rt ? rt->TryState<NetworkManager>() : nullptr;
  // Without a manager (the runtime is going away) there is nobody left to tell: the session
  // only stops its threads.
  if (!m || session->manager_ != m) return;
  m->released_.push_back(std::move(session));
}

void NetworkManager::SettleReleased() {
  // Disconnecting raises OnDisconnected, whose handlers may release more sessions.
  std::vector<std::shared_ptr<Session>> settling;
  settling.swap(released_);
  for (std::shared_ptr<Session>& s : settling) {
    const SessionState state = s->State();
    if (state == SessionState::Connected) {
      engine::Log::Guarded([&] { s->Disconnect(); });
    } else if (state != SessionState::Disconnected) {
      released_.push_back(std::move(s));  // wait for the outcome
    }
  }
}

void NetworkManager::m_Update() {
  // Index walk: sessions created by a callback join this frame.
  const bool outer = !walking_;
  walking_ = true;
  for (size_t i = 0; i < m_ListSession.size(); ++i) {
    Session* s = m_ListSession[i];
    if (!s) continue;
    // Held for the update: a callback may drop the last other reference to the session.
    const std::shared_ptr<Session> keep = s->weak_from_this().lock();
    engine::Log::Guarded([&] { s->Update(); });
  }
  if (outer) {
    walking_ = false;
    SettleReleased();
    std::erase(m_ListSession, nullptr);
  }
}

void NetworkManager::m_OnApplicationQuit() {
  const bool outer = !walking_;
  walking_ = true;
  for (size_t i = 0; i < m_ListSession.size(); ++i) {
    Session* s = m_ListSession[i];
    if (!s || !s->IsConnected()) continue;
    engine::Log::Guarded([&] { s->Disconnect(); });
  }
  if (outer) {
    walking_ = false;
    std::erase(m_ListSession, nullptr);
  }
}

}  // namespace vexa::net
