// The network sessions for scripts. The session, receiver and sender types inherit their bound
// bases, so each member is bound once, on the class that declares it. Bodies reach listeners as
// Lua strings; a send takes the body as a Lua string, whole or its first bodyLength bytes.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "base/ErrorText.h"
#include "lua/LuaBinder.h"
#include "net/LuaByteSession.h"
#include "net/NetworkManager.h"
#include "net/TCPSession.h"

namespace vexa::lua {

namespace {

using net::LuaByteReceiver;
using net::LuaByteSender;
using net::LuaByteSession;
using net::Receiver;
using net::Sender;
using net::Session;
using net::TCPSession;

// Script subscribers are told apart by the Lua function itself, so Remove(f) finds Add(f).
const char kLuaFunctionTarget = 0;

// The script-facing type of a referenced value ("nil" for an empty reference).
std::string TypeOf(const bind::LuaRef& v) {
  lua_State* L = v.state();
  if (!v || !L) return "nil";
  v.Push(L);
  std::string type = bind::TypeNameAt(L, -1);
  lua_pop(L, 1);
  return type;
}

// A function argument of a bound call, at stack index `index` (self counts), named `name`.
void RequireFunction(const bind::LuaRef& fn, int index, const char* name) {
  lua_State* L = fn.state();
  bool isFunction = false;
  if (fn && L) {
    fn.Push(L);
    isFunction = lua_type(L, -1) == LUA_TFUNCTION;
    lua_pop(L, 1);
  }
  if (!isFunction) throw bind::ArgError(index, std::string("function expected for '") + name + "', got " + TypeOf(fn));
}

uintptr_t FunctionKey(const bind::LuaRef& fn) {
  return reinterpret_cast<uintptr_t>(bind::FunctionIdentity(fn));
}

// fn has passed RequireFunction.
template <class... A>
core::Delegate<void(A...)> LuaDelegate(const bind::LuaRef& fn) {
  const uintptr_t key = FunctionKey(fn);
  return core::Delegate<void(A...)>::Make(
      [fn](A... args) {
        lua_State* L = fn.state();
        if (!L) return;  // the scripts are gone
        fn.Push(L);
        (bind::Stack<std::remove_cvref_t<A>>::Push(L, args), ...);
        bind::PCall(L, sizeof...(A), 0);
      },
      &kLuaFunctionTarget, key);
}

// What a disconnect listener sees: nil for a requested disconnect, else the error's text.
std::optional<std::string> DescribeError(const std::exception_ptr& e) {
  if (!e) return std::nullopt;
  return base::ErrorText(e);
}

// Event objects scripts subscribe to: session.OnConnected:Add(f), :Remove(f).
struct ConnectedEvent {
  std::shared_ptr<Session> session;
  void Add(bind::LuaRef fn) {
    RequireFunction(fn, 2, "handler");
    session->OnConnected.Add(LuaDelegate<bool>(fn));
  }
  void Remove(bind::LuaRef fn) {
    RequireFunction(fn, 2, "handler");
    session->OnConnected.Remove(LuaDelegate<bool>(fn));
  }
};

struct DisconnectedEvent {
  std::shared_ptr<Session> session;
  static core::Delegate<void(std::exception_ptr)> Wrap(const bind::LuaRef& fn, const char* name = "handler") {
    RequireFunction(fn, 2, name);
    auto inner = LuaDelegate<std::optional<std::string>>(fn);
    return core::Delegate<void(std::exception_ptr)>::Make([inner](std::exception_ptr e) { inner(DescribeError(e)); },
                                                          &kLuaFunctionTarget, FunctionKey(fn));
  }
  void Add(bind::LuaRef fn) { session->OnDisconnected.Add(Wrap(fn)); }
  void Remove(bind::LuaRef fn) { session->OnDisconnected.Remove(Wrap(fn)); }
};

// Reached from a bare receiver, so it checks the receiver still exists before each use.
struct ReceivedEvent {
  LuaByteReceiver* receiver;
  std::weak_ptr<const void> alive;
  static LuaByteReceiver::Listener Wrap(const bind::LuaRef& fn, const char* name = "handler") {
    RequireFunction(fn, 2, name);
    auto inner = LuaDelegate<int32_t, std::string_view>(fn);
    return LuaByteReceiver::Listener::Make(
        [inner](int32_t id, const net::ByteBuffer& body) {
          const auto bytes = body.bytes();
          inner(id, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        },
        &kLuaFunctionTarget, FunctionKey(fn));
  }
  LuaByteReceiver& Live() {
    if (alive.expired()) throw vexa::ObjectDisposedException("LuaByteReceiver");
    return *receiver;
  }
  void Add(bind::LuaRef fn) { Live().OnReceived.Add(Wrap(fn)); }
  void Remove(bind::LuaRef fn) { Live().OnReceived.Remove(Wrap(fn)); }
};

// A handle to (a part of) a session, owned like the session's own handle: the scripts' handle
// when there is one, so holding a part keeps the session the scripts'.
template <class T>
std::shared_ptr<T> SharedPart(Session* session, T* part) {
  if (std::shared_ptr<void> owner = session->ownerHandle.lock()) return std::shared_ptr<T>(owner, part);
  return std::shared_ptr<T>(session->shared_from_this(), part);
}
template <class T>
std::shared_ptr<T> SharedOf(T* self) {
  return SharedPart(self, self);
}

// Sessions created by scripts: the handle scripts hold is not the session's own control block.
// When the last script reference goes (at collection), the session is handed to the manager,
// which disconnects it with its OnDisconnected if it is connected, and frees it afterwards; a
// collection never closes a session silently, nor frees one inside its own callbacks.
template <class T>
std::shared_ptr<T> NewScriptSession() {
  auto session = std::make_shared<T>();
  T* raw = session.get();
  std::shared_ptr<T> handle(raw, [session](T*) mutable { net::NetworkManager::Release(std::move(session)); });
  raw->ownerHandle = handle;
  return handle;
}

void Connect(Session* s, bind::LuaRef address, bind::LuaRef port, std::function<void(bool)> onConnected) {
  lua_State* L = address.state() ? address.state() : port.state();
  std::string host;
  if (address && L) {
    address.Push(L);
    if (lua_type(L, -1) == LUA_TSTRING) host = lua_tostring(L, -1);
    lua_pop(L, 1);
  }
  if (host.empty())
    throw bind::ArgError(2, "non-empty string expected for 'address', got " +
                                (TypeOf(address) == "string" ? std::string("an empty string") : TypeOf(address)));
  lua_Number number = -1;
  bool isNumber = false;
  if (port && L) {
    port.Push(L);
    isNumber = lua_type(L, -1) == LUA_TNUMBER;
    number = lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  if (!isNumber) throw bind::ArgError(3, "integer expected for 'port', got " + TypeOf(port));
  if (!(number >= 0 && number <= 65535) || number != static_cast<lua_Number>(static_cast<int32_t>(number))) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", static_cast<double>(number));
    throw bind::ArgError(3, std::string("'port' must be an integer in 0..65535, got ") + text);
  }
  s->Connect(host, static_cast<int32_t>(number), std::move(onConnected));
}

// ---- session members that need a shared handle or an event object ----

std::shared_ptr<Receiver<>> GetReceiver(Session* s) {
  Receiver<>* r = s->GetReceiver();
  return r ? SharedPart(s, r) : nullptr;
}
std::shared_ptr<Sender<>> GetSender(Session* s) {
  Sender<>* r = s->GetSender();
  return r ? SharedPart(s, r) : nullptr;
}
std::shared_ptr<ConnectedEvent> OnConnected(Session* s) {
  return std::make_shared<ConnectedEvent>(ConnectedEvent{SharedOf(s)});
}
std::shared_ptr<DisconnectedEvent> OnDisconnected(Session* s) {
  return std::make_shared<DisconnectedEvent>(DisconnectedEvent{SharedOf(s)});
}

// ---- the byte session ----

void ListenConnected(LuaByteSession* s, bind::LuaRef fn) {
  RequireFunction(fn, 2, "callback");
  s->ListenConnected(LuaDelegate<bool>(fn));
}
void ListenDisconnected(LuaByteSession* s, bind::LuaRef fn) {
  s->ListenDisconnected(DisconnectedEvent::Wrap(fn, "callback"));
}
std::shared_ptr<LuaByteReceiver> ByteReceiverOf(LuaByteSession* s) {
  return SharedPart(s, &s->LuaByteReceiver());
}
std::shared_ptr<LuaByteSender> ByteSenderOf(LuaByteSession* s) {
  return SharedPart(s, &s->LuaByteSender());
}

void Listen(LuaByteReceiver* r, bind::LuaRef fn) {
  r->Listen(ReceivedEvent::Wrap(fn, "onReceived"));
}
std::shared_ptr<ReceivedEvent> OnReceived(LuaByteReceiver* r) {
  return std::make_shared<ReceivedEvent>(ReceivedEvent{r, r->Lifetime()});
}

void SendWhole(LuaByteSender* s, int32_t id, std::string_view body) {
  s->Send(id, static_cast<int32_t>(body.size()), body.data());
}
// The length-and-address form, made safe: the "address" is the Lua string holding the body,
// so a script can never make the sender read memory it does not own.
void SendPrefix(LuaByteSender* s, int32_t id, int32_t bodyLength, std::string_view body) {
  if (bodyLength < 0 || static_cast<size_t>(bodyLength) > body.size())
    throw vexa::ArgumentOutOfRangeException("bodyLength");
  s->Send(id, bodyLength, body.data());
}

// ---- the plain receiver and sender ----

void ReceiveBytes(Receiver<>* r, std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw vexa::ArgumentOutOfRangeException("bytes");
  r->ReceiveFromScript(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
}

// The send buffer as a script sees it: the pending bytes, to count or take.
struct SendBufferView {
  Sender<>* sender;
  std::weak_ptr<const void> alive;
  core::IByteBufferReader& Live() {
    if (alive.expired()) throw vexa::ObjectDisposedException("Sender");
    return sender->GetBuffer();
  }
  int32_t Count() { return dynamic_cast<core::IBufferSeeker&>(Live()).Count(); }
  std::string ReadBytes(int32_t n) {
    if (n < 0 || n > Count()) throw vexa::ArgumentOutOfRangeException("byteCount");
    std::string out(static_cast<size_t>(n), '\0');
    Live().ReadBytes(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()), n);
    return out;
  }
  int32_t ReadInt() { return Live().ReadInt(); }
};

void InitSender(Sender<>* s, std::shared_ptr<LuaByteSession> session) {
  s->Init(session.get());
}
std::shared_ptr<SendBufferView> GetBuffer(Sender<>* s) {
  return std::make_shared<SendBufferView>(SendBufferView{s, s->Lifetime()});
}

}  // namespace

void BindNet(bind::Registrar& reg) {
  reg.Class<ConnectedEvent>("SessionConnectedEvent")
      .Method<&ConnectedEvent::Add>("Add")
      .Method<&ConnectedEvent::Remove>("Remove");
  reg.Class<DisconnectedEvent>("SessionDisconnectedEvent")
      .Method<&DisconnectedEvent::Add>("Add")
      .Method<&DisconnectedEvent::Remove>("Remove");
  reg.Class<ReceivedEvent>("ReceivedEvent").Method<&ReceivedEvent::Add>("Add").Method<&ReceivedEvent::Remove>("Remove");

  reg.Class<Session>("Session")
      .Method<&Connect>("Connect")
      .Method<&Session::Disconnect>("Disconnect")
      .Method<&Session::Update>("Update")
      .Method<&GetReceiver>("GetReceiver")
      .Method<&GetSender>("GetSender")
      .Property<&Session::IsConnected>("IsConnected")
      .Property<&OnConnected>("OnConnected")
      .Property<&OnDisconnected>("OnDisconnected");
  reg.Class<TCPSession>("TCPSession").Base<Session>().Static<&NewScriptSession<TCPSession>>("New");
  reg.Class<LuaByteSession>("LuaByteSession")
      .Base<TCPSession>()
      .Static<&NewScriptSession<LuaByteSession>>("New")
      .Method<&ListenConnected>("ListenConnected")
      .Method<&ListenDisconnected>("ListenDisconnected")
      .Property<&ByteReceiverOf>("LuaByteReceiver")
      .Property<&ByteSenderOf>("LuaByteSender");

  reg.Class<Receiver<>>("Receiver")
      .Method<&ReceiveBytes>("Receive")
      .Method<&Receiver<>::Update>("Update")
      .Method<&Receiver<>::Reset>("Reset");
  reg.Class<LuaByteReceiver>("LuaByteReceiver")
      .Base<Receiver<>>()
      .Constructor<>()
      .Method<&Listen>("Listen")
      .Property<&OnReceived>("OnReceived");

  reg.Class<SendBufferView>("SendBuffer")
      .Property<&SendBufferView::Count>("Count")
      .Method<&SendBufferView::ReadBytes>("ReadBytes")
      .Method<&SendBufferView::ReadInt>("ReadInt");
  reg.Class<Sender<>>("Sender")
      .Method<&InitSender>("Init")
      .Method<&GetBuffer>("GetBuffer")
      .Field<&Sender<>::maxQueuedBytes>("MaxQueuedBytes");
  reg.Class<LuaByteSender>("LuaByteSender").Base<Sender<>>().Constructor<>().Method<&SendWhole, &SendPrefix>("Send");
}

}  // namespace vexa::lua
