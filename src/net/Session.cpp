/*
 * Runs one connection attempt at a time, each with its own SocketData. Connect moves the state to
 * Resolving, ConnectToAddress to Connecting and the connect thread to Connected, after which that
 * thread receives and a second one sends. The threads raise no events: they store the first error
 * in the attempt, and Update on the main thread polls state and error, closes the attempt and then
 * notifies. CloseAttempt sets Disconnected, wakes the threads, joins them and only then closes the
 * socket, so it must not run on a worker.
 */
#include "net/Session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/ThreadPool.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "net/NetworkManager.h"
#include "net/Receiver.h"

namespace vexa::net {

namespace {

// Named by the starter, so a thread never runs unnamed (tests and debuggers look for them).
void NameThread(std::thread& t, const char* name) {
  // Linux accepts at most 15 characters here; a longer name is refused, and the result is ignored.
  pthread_setname_np(t.native_handle(), name);
}

// Relies on the GNU strerror_r, which returns the text and may leave buf unused; the POSIX variant
// returns an int.
std::string DescribeErrno(int code) {
  char buf[256];
  return strerror_r(code, buf, sizeof buf);
}

// Parses a numeric IPv4 or IPv6 address.
bool ParseNumeric(const std::string& address, int32_t port, sockaddr_storage& out, socklen_t& length) {
  std::memset(&out, 0, sizeof out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    // The cast keeps the low 16 bits, so 70000 would become 4464; ConnectToAddress checks the full
    // _port before a socket is created.
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof(sockaddr_in6);
    return true;
  }
  // Not an error: Connect then treats the text as a host name and looks it up.
  return false;
}

std::exception_ptr SocketError(int code) {
  return std::make_exception_ptr(SocketException(code));
}

}  // namespace

SocketException::SocketException(int errorCode) : SocketException(errorCode, DescribeErrno(errorCode)) {}

// ---- SocketData ----

Session::SocketData::SocketData() : cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// Frees the stored failure, so a pointer from Error() is valid only while someone holds the
// SocketData.
Session::SocketData::~SocketData() {
  Close();
  delete m_InnerException.load();
  if (cancelFd_ >= 0) ::close(cancelFd_);
}

bool Session::SocketData::SetError(std::exception_ptr error, std::string where) {
  auto* failure = new Failure{std::move(error), std::move(where)};
  Failure* none = nullptr;
  // Several threads may report at once: the exchange succeeds only while the pointer is still
  // null, and the loser deletes its own copy.
  if (m_InnerException.compare_exchange_strong(none, failure, std::memory_order_acq_rel)) return true;
  delete failure;
  return false;
}

void Session::SocketData::Shutdown() noexcept {
  // Set before the wake-ups, so a thread they release already sees Cancelled() and does not report
  // the shutdown as an error.
  cancelled_.store(true, std::memory_order_release);
  if (cancelFd_ >= 0) {
    const uint64_t one = 1;
    // The counter is never read back, so the handle stays readable and a poll that starts later
    // returns at once too.
    [[maybe_unused]] ssize_t n = ::write(cancelFd_, &one, sizeof one);
  }
  const int fd = Socket();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void Session::SocketData::Close() noexcept {
  // The exchange lets one caller take the descriptor; a repeated Close, such as the destructor's,
  // finds -1 and returns.
  const int fd = _socket.exchange(-1, std::memory_order_acq_rel);
  if (fd < 0) return;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// ---- Session ----

Session::Session()
    : _innerSendBuffer(std::make_unique<uint8_t[]>(kInnerBufferSize)),
      _innerRecvBuffer(std::make_unique<uint8_t[]>(kInnerBufferSize)) {
  NetworkManager::RegisterSession(this);
}

// The threads use this session's buffers and members, so they are joined before any of those are
// destroyed.
Session::~Session() {
  Shutdown();
  if (manager_) manager_->UnregisterSession(this);
}

// Both views must belong to the same object: the worker takes the byte count from one and reads
// through the other. Null clears both; a buffer without the seeker view throws before either field
// changes.
void Session::SetSendBuffer(core::IByteBufferReader* sendbuffer) {
  auto* seeker = dynamic_cast<core::IBufferSeeker*>(sendbuffer);
  if (sendbuffer && !seeker) throw vexa::ArgumentException("The send buffer must report its count.", "sendbuffer");
  m_SendBuffer = sendbuffer;
  sendSeeker_ = seeker;
}

// Throws only for an empty address or a session that is not Disconnected. Failures of the lookup
// or the connect are stored in the attempt and come out of a later Update as OnConnected(false).
void Session::Connect(const std::string& address, int32_t port, std::function<void(bool)> onConnected) {
  if (address.empty()) throw vexa::ArgumentNullException("address");
  if (State() != SessionState::Disconnected) throw AlreadyConnectException();
  // The previous attempt's threads are gone (every way to Disconnected joins them), so the
  // buffers have no other user here.
  JoinWorkers();
  m_OnConnectedCallBack = std::move(onConnected);
  _port = port;
  if (_receiver) _receiver->Reset();
  // Bytes still queued for the old connection would otherwise be the first ones sent on the new
  // one.
  if (sendSeeker_) sendSeeker_->Reset();
  m_NeedFireOnConnected.store(false);
  auto data = std::make_shared<SocketData>();
  data->owner = this;
  _socketData = data;
  // Set before the attempt starts, because ConnectToAddress goes on only from Resolving.
  m_State.store(SessionState::Resolving, std::memory_order_release);

  sockaddr_storage numeric;
  socklen_t length = 0;
  if (ParseNumeric(address, port, numeric, length)) {
    std::lock_guard lock(data->ownerMutex);
    ConnectToAddress(data, numeric, length);
    return;
  }
  try {
    // The job shares the attempt, so data outlives a CloseAttempt that happens during the lookup.
    core::ThreadPool::Shared().Submit([this, data, address] { ResolveAndConnect(data, address); });
  } catch (...) {
    // The state stays Resolving, which is where Update looks for this error.
    data->SetError(std::current_exception(), "at Session.Connect (starting the host lookup)");
  }
}

// On a pool thread: host lookup has no time limit of its own.
void Session::ResolveAndConnect(std::shared_ptr<SocketData> data, std::string host) {
  addrinfo hints{};
  // Accepts IPv4 and IPv6 results; only the first address returned is tried.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  // Runs without the lock, so ending the attempt need not wait for a slow lookup.
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  // Held to the end of the method: CloseAttempt clears owner under the same lock, so the session
  // cannot be closed halfway through the steps below.
  std::lock_guard lock(data->ownerMutex);
  if (!data->owner) {
    if (result) ::freeaddrinfo(result);
    return;  // the attempt ended meanwhile
  }
  if (rc != 0 || !result) {
    // For other failures the exception's ErrorCode() is a getaddrinfo code, not an errno value.
    const std::string message = rc == EAI_SYSTEM ? DescribeErrno(errno) : ::gai_strerror(rc);
    data->SetError(std::make_exception_ptr(SocketException(rc == EAI_SYSTEM ? errno : rc, message + " (" + host + ")")),
                   "at Session.Connect (resolving the host)");
    if (result) ::freeaddrinfo(result);
    return;
  }
  sockaddr_storage address{};
  const socklen_t length = std::min<socklen_t>(result->ai_addrlen, sizeof address);
  std::memcpy(&address, result->ai_addr, length);
  ::freeaddrinfo(result);
  // The lookup was given no service name, so its addresses carry no port and it is filled in per
  // family.
  const uint16_t port = htons(static_cast<uint16_t>(_port));
  if (address.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&address)->sin_port = port;
  if (address.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = port;
  ConnectToAddress(data, address, length);
}

// Under data->ownerMutex, on the main thread (numeric address) or the lookup's pool thread.
void Session::ConnectToAddress(const std::shared_ptr<SocketData>& data, const sockaddr_storage& address,
                               socklen_t length) {
  if (State() == SessionState::Connecting) return;
  // Cleared before Connecting is visible, since Update starts adding frame time as soon as it sees
  // that state. Time spent on the lookup does not count towards the limit.
  _connectPendingTime.store(0.0f);
  if (!CompareExchangeState(SessionState::Resolving, SessionState::Connecting)) return;
  try {
    // Checked inside the try, so a bad port is reported through Update like other connect
    // failures.
    if (_port < 0 || _port > 65535) throw vexa::ArgumentOutOfRangeException("port");
    const int fd = CreateSocket(address.ss_family);
    if (fd < 0) throw SocketException(errno);
    // Stored before the next step that can fail, so that Close releases the descriptor in every
    // later case.
    data->SetSocket(fd);
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) throw SocketException(errno);
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) throw SocketException(errno);
    // The connect itself runs non-blocking so the time limit can abandon it; the socket is
    // made blocking for the workers once connected.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throw SocketException(errno);
    // EINPROGRESS is the normal answer of a non-blocking connect; ConnectWorker waits for the
    // result.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 && errno != EINPROGRESS)
      throw SocketException(errno);
    std::lock_guard threads(threadsMutex_);
    connectThread_ = std::thread([this, data] { ConnectWorker(data); });
    NameThread(connectThread_, "vexa-net-recv");
  } catch (...) {
    // The state is left at Connecting, and the next Update closes the attempt and reports it.
    data->SetError(std::current_exception(), "at Session.Connect (connecting)");
  }
}

// The attempt's own thread: waits for the connect, then serves as the receive worker.
void Session::ConnectWorker(std::shared_ptr<SocketData> data) {
  const int fd = data->Socket();
  // Waits on two handles: the socket becomes writable when the connect finishes, and the cancel
  // handle becomes readable when the attempt is shut down.
  pollfd fds[2] = {{fd, POLLOUT, 0}, {data->CancelHandle(), POLLIN, 0}};
  for (;;) {
    // No timeout here: Update measures the limit and ends this wait through the cancel handle.
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (!data->Cancelled()) data->SetError(SocketError(errno), "at Session.Connect (waiting for the connect)");
      return;
    }
    break;
  }
  // Timed out or closed meanwhile: the completion has nothing left to do.
  if (data->Cancelled() || (fds[1].revents & POLLIN)) return;
  int error = 0;
  socklen_t len = sizeof error;
  // A failed connect also ends the poll, so the real outcome has to be read from SO_ERROR.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
  if (error == 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    if (!data->Cancelled()) data->SetError(SocketError(error), "at Session.Connect (connect completion)");
    return;
  }
  {
    // Held while the send worker starts, so a disconnect that sees Connected also sees it.
    std::lock_guard threads(threadsMutex_);
    // Fails if Update's time limit or a shutdown has already moved the state to Disconnected; then
    // no send worker is started.
    if (!CompareExchangeState(SessionState::Connecting, SessionState::Connected)) return;
    // An Update that sees Connected just before this line simply reports the connection on its
    // next call.
    m_NeedFireOnConnected.store(true, std::memory_order_release);
    sendThread_ = std::thread([this, data] { SendWorker(data); });
    NameThread(sendThread_, "vexa-net-send");
  }
  ReceiveLoop(data);
}

// Alternates between draining the send buffer and sleeping on _sendMsgHandle. Send and
// CloseAttempt set that handle, and the state is tested again after each wake-up.
void Session::SendWorker(std::shared_ptr<SocketData> data) {
  const int fd = data->Socket();
  uint8_t* staging = _innerSendBuffer.get();
  try {
    while (State() == SessionState::Connected) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, -1);
      if (ready < 0 && errno != EINTR) throw SocketException(errno);
      if (ready <= 0 || !(p.revents & POLLOUT)) {
        // After an interrupted poll revents is still 0, so that case falls through to the short
        // sleep and a retry.
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
          if (State() != SessionState::Connected) break;
          int error = 0;
          socklen_t len = sizeof error;
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
          // EPIPE stands in when the socket reports a hang-up but holds no error code.
          throw SocketException(error ? error : EPIPE);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      int32_t n = sendSeeker_ ? sendSeeker_->Count() : 0;
      while (n >= 1 && State() == SessionState::Connected) {
        // Moves at most one staging buffer per round: with 2500000 bytes queued and none added,
        // the rounds take 1048576, 1048576 and 402848.
        const int32_t take = std::min(n, kInnerBufferSize);
        m_SendBuffer->ReadBytes(std::span<uint8_t>(staging, static_cast<size_t>(take)), take);
        for (int32_t sent = 0; sent < take;) {
          // The socket may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a
          // closed peer into an EPIPE error instead of a signal that would end the process.
          const ssize_t w = ::send(fd, staging + sent, static_cast<size_t>(take - sent), MSG_NOSIGNAL);
          if (w < 0) {
            if (errno == EINTR) continue;
            throw SocketException(errno);
          }
          sent += static_cast<int32_t>(w);
        }
        // Counted again because a sender may have added bytes during the writes.
        n = sendSeeker_->Count();
      }
      if (n == 0) _sendMsgHandle.Wait();
    }
  } catch (...) {
    // A failure caused by our own close is not the connection's error.
    if (State() == SessionState::Connected) data->SetError(std::current_exception(), "at Session.SendWorker");
  }
}

void Session::ReceiveLoop(const std::shared_ptr<SocketData>& data) {
  const int fd = data->Socket();
  uint8_t* target = _innerRecvBuffer.get();
  // Call it only from a catch block, since it reads the exception in flight.
  auto decodeFailed = [&] {
    engine::Log::Error("decode error, msg format wrong");
    engine::Log::Exception(std::current_exception());
    data->SetError(std::current_exception(), "at Session.ReceiveWorker (decoding)");
  };
  while (State() == SessionState::Connected) {
    // While the decoded queue is full nothing more is read: the peer's sending stalls in its
    // own socket buffers instead of in our memory.
    if (_receiver && _receiver->HeldBack()) {
      // The test lets a closing session end the wait: CloseAttempt leaves Connected first and then
      // calls WakeWaiters.
      if (!_receiver->WaitForRoom([this] { return State() != SessionState::Connected; })) return;
      try {
        // Bytes already received go through the decoder before more are read, which keeps the
        // stream in order.
        _receiver->DecodeBuffered();
      } catch (...) {
        decodeFailed();
        return;
      }
      continue;
    }
    const ssize_t r = ::recv(fd, target, kInnerBufferSize, 0);
    if (r > 0) {
      // Without a receiver the bytes are still read from the socket, but dropped.
      if (!_receiver) continue;
      try {
        _receiver->Receive(target, static_cast<int32_t>(r));
      } catch (...) {
        decodeFailed();
        return;
      }
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (State() != SessionState::Connected) return;  // our own close
    // An orderly close by the peer ends the connection like an error, so the worker never
    // spins on a socket that only returns end-of-stream.
    if (r == 0)
      data->SetError(std::make_exception_ptr(SocketException(ECONNRESET, "Connection closed by the remote host")),
                     "at Session.ReceiveWorker");
    else
      data->SetError(SocketError(errno), "at Session.ReceiveWorker");
    return;
  }
}

// Only signals; the bytes must already be in the send buffer, and the worker does the writing.
void Session::Send() {
  _sendMsgHandle.Set();
}

// Ignored unless Connected, and dropped if the attempt already holds an error.
void Session::Fail(std::exception_ptr error, std::string where) {
  if (std::shared_ptr<SocketData> data = _socketData; data && State() == SessionState::Connected)
    data->SetError(std::move(error), std::move(where));
}

void Session::JoinWorkers() {
  std::thread connect, send;
  {
    // The handles are moved out so that the lock is free during the joins; ConnectWorker needs it
    // to start the send worker, and joining under it could deadlock.
    std::lock_guard lock(threadsMutex_);
    connect = std::move(connectThread_);
    send = std::move(sendThread_);
  }
  if (connect.joinable()) connect.join();
  if (send.joinable()) send.join();
}

void Session::CloseAttempt() {
  std::shared_ptr<SocketData> data = _socketData;
  if (data) {
    // Waits for a lookup callback in progress and keeps later ones out, so nothing can move
    // the state on once it reads Disconnected below.
    std::lock_guard lock(data->ownerMutex);
    data->owner = nullptr;
  }
  // Workers loop only while Connected: set before the shutdown wakes them.
  m_State.store(SessionState::Disconnected, std::memory_order_release);
  // Null when the session was never connected, or after Shutdown.
  if (!data) return;
  data->Shutdown();
  _sendMsgHandle.Set();
  if (_receiver) _receiver->WakeWaiters();
  JoinWorkers();
  // Closed after the join, when no worker can still use the descriptor number.
  data->Close();
  // Clears a leftover wake-up, so it does not carry over to the next attempt's worker.
  _sendMsgHandle.Reset();
}

void Session::LogFailure(const SocketData::Failure& failure) {
  std::string message = "unknown error";
  try {
    std::rethrow_exception(failure.error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  engine::Log::Info(message);
  engine::Log::Info(failure.where);
}

void Session::ReportOutcome(bool connected) {
  OnConnected.Raise(connected);
  if (m_OnConnectedCallBack) {
    // Moved out and cleared before the call, so a callback that starts a new Connect does not have
    // its new callback wiped afterwards.
    auto callback = std::move(m_OnConnectedCallBack);
    m_OnConnectedCallBack = nullptr;
    engine::Log::Guarded([&] { callback(connected); });
  }
}

void Session::Update() {
  const SessionState state = State();
  // This copy keeps the attempt and its failure alive while handlers run, even if one of them
  // connects again and replaces _socketData.
  std::shared_ptr<SocketData> data = _socketData;
  if (state == SessionState::Connected) {
    // The exchange makes this fire once per connection, and it comes before the error check so
    // that a connection that drops at once still reports success first.
    if (m_NeedFireOnConnected.exchange(false, std::memory_order_acq_rel)) ReportOutcome(true);
    if (const SocketData::Failure* failure = data ? data->Error() : nullptr) {
      // Closed before the event, so handlers find the session Disconnected and may reconnect.
      m_Disconnect();
      LogFailure(*failure);
      OnDisconnected.Raise(failure->error);
    }
  } else if (state == SessionState::Resolving || state == SessionState::Connecting) {
    if (const SocketData::Failure* failure = data ? data->Error() : nullptr) {
      CloseAttempt();
      LogFailure(*failure);
      ReportOutcome(false);
    } else if (state == SessionState::Connecting) {
      const float pending = _connectPendingTime.load() + engine::Time::unscaledDeltaTime();
      _connectPendingTime.store(pending);
      // With updates 2 seconds apart, pending reads 2, 4, 6 and the third one gives up; exactly 5
      // still waits. If the worker reaches Connected first, the exchange fails and the connection
      // stands.
      if (pending > kConnectTimeLimit && CompareExchangeState(SessionState::Connecting, SessionState::Disconnected)) {
        CloseAttempt();
        ReportOutcome(false);
      }
    }
  }
  // Runs in every state and after the connection events, so the receiver also gets its turn once
  // the connection has ended.
  if (_receiver) _receiver->Update();
}

// Raises OnDisconnected with a null error, which tells a requested close from a failure. While
// resolving or connecting, m_Disconnect throws and the attempt goes on.
void Session::Disconnect() {
  if (State() == SessionState::Disconnected) {
    engine::Log::Warning("Session already disconnected");
    return;
  }
  m_Disconnect();
  OnDisconnected.Raise(nullptr);
}

void Session::m_Disconnect() {
  const SessionState state = State();
  switch (state) {
    case SessionState::Disconnected:
      engine::Log::Warning("Session.Disconnect _State: " + std::to_string(static_cast<int32_t>(state)));
      return;
    case SessionState::Resolving:
    case SessionState::Connecting:
      throw vexa::Exception("Session try Disconnect state: " + std::to_string(static_cast<int32_t>(state)));
    case SessionState::Connected:
      break;
  }
  try {
    // The hook runs while the state is still Connected and the socket open; a standard exception
    // from it is logged and the close continues.
    BeforeDisconnect();
    _sendMsgHandle.Set();
  } catch (const std::exception& e) {
    engine::Log::Info(e.what());
  }
  CloseAttempt();
}

void Session::OnApplicationQuit() {
  if (IsConnected()) Disconnect();
}

// Unlike Disconnect it accepts any state, including a pending connect, and a second call finds
// nothing left to do.
void Session::Shutdown() {
  CloseAttempt();
  _socketData.reset();
}

}  // namespace vexa::net
