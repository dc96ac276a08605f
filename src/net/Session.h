// One client connection to a game server. The session resolves the host, connects in the
// background with a time limit and, once connected, runs a send worker that drains the send
// buffer into the socket and a receive worker that feeds every chunk to the receiver. Every
// notification reaches the caller on the main thread, from Update.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/Exceptions.h"
#include "core/Delegate.h"
#include "core/LoopByteBuffer.h"
#include "net/NetEvent.h"

namespace vexa::net {

template <class... T>
class Receiver;
template <class... P>
class Sender;
class NetworkManager;

VEXA_DECLARE_EXCEPTION(AlreadyConnectException, vexa::ApplicationException, "Error in the application.")
VEXA_DECLARE_EXCEPTION(SessionDisconnectException, vexa::ApplicationException, "Error in the application.")

// A failed socket call, carrying the system's error number.
class SocketException : public vexa::IOException {
 public:
  SocketException(int errorCode, const std::string& message) : IOException(message), errorCode_(errorCode) {}
  explicit SocketException(int errorCode);
  int ErrorCode() const noexcept { return errorCode_; }
  const char* TypeName() const noexcept override { return "SocketException"; }

 private:
  int errorCode_;
};

enum class SessionState : int32_t {
  Disconnected = 0,
  Resolving = 1,
  Connecting = 2,
  Connected = 3,
};

// Shared ownership is optional; the script bindings use it to hand out parts of a session.
class Session : public std::enable_shared_from_this<Session> {
 public:
  static constexpr int32_t kInnerBufferSize = 1048576;
  static constexpr float kConnectTimeLimit = 5.0f;

  // One connect attempt: its socket and the first error any thread reported for it. A new one
  // per Connect, so late completions of an old attempt only touch the old one.
  class SocketData {
   public:
    SocketData();
    ~SocketData();
    SocketData(const SocketData&) = delete;
    SocketData& operator=(const SocketData&) = delete;

    struct Failure {
      std::exception_ptr error;
      std::string where;  // the step that failed, logged in place of a stack trace
    };
    // Keeps the first error; later ones are dropped. Returns whether this one was kept.
    bool SetError(std::exception_ptr error, std::string where);
    const Failure* Error() const noexcept { return m_InnerException.load(std::memory_order_acquire); }

    int Socket() const noexcept { return _socket.load(std::memory_order_acquire); }
    void SetSocket(int fd) noexcept { _socket.store(fd, std::memory_order_release); }
    // Ends every blocking call on the socket (and a pending connect) without freeing the
    // descriptor, so no worker can end up on a reused descriptor number.
    void Shutdown() noexcept;
    bool Cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }
    int CancelHandle() const noexcept { return cancelFd_; }
    // Shuts down (errors ignored), closes and forgets the socket. Workers must be joined.
    void Close() noexcept;

    // Who the resolve job may call back; cleared (under the lock) when the attempt ends.
    std::mutex ownerMutex;
    Session* owner = nullptr;

   private:
    std::atomic<int> _socket{-1};
    std::atomic<Failure*> m_InnerException{nullptr};
    std::atomic<bool> cancelled_{false};
    int cancelFd_ = -1;
  };

  Session();
  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts an attempt; the outcome arrives on the main thread through OnConnected and then
  // the one-shot onConnected.
  void Connect(const std::string& address, int32_t port, std::function<void(bool)> onConnected = {});
  void Disconnect();
  bool IsConnected() const noexcept { return State() == SessionState::Connected; }
  SessionState State() const noexcept { return m_State.load(std::memory_order_acquire); }
  virtual void Update();
  // Wakes the send worker to look at the send buffer.
  void Send();
  // Ends a connected session with this error on the next update, as a socket error would.
  void Fail(std::exception_ptr error, std::string where);
  void OnApplicationQuit();

  void SetReceiver(Receiver<>* receiver) { _receiver = receiver; }
  Receiver<>* GetReceiver() const noexcept { return _receiver; }
  // The buffer must offer both the reader and the seeker view.
  void SetSendBuffer(core::IByteBufferReader* sendbuffer);
  virtual Sender<>* GetSender() { return nullptr; }

  Event<bool> OnConnected;
  Event<std::exception_ptr> OnDisconnected;

  // The handle of the session's owner when that is not the session's own control block (the
  // scripts' handle, whose release hands the session to the manager); parts of the session
  // handed out to the same owner share it.
  std::weak_ptr<void> ownerHandle;

  // Ends any attempt and joins every thread of this session without raising events. The
  // manager calls it when the runtime goes away; the destructor calls it too.
  void Shutdown();

 protected:
  // Slot order: CreateSocket, BeforeDisconnect.
  virtual int CreateSocket(int addressFamily) = 0;
  virtual void BeforeDisconnect() {}

 private:
  friend class NetworkManager;

  void ConnectToAddress(const std::shared_ptr<SocketData>& data, const sockaddr_storage& address, socklen_t length);
  void ResolveAndConnect(std::shared_ptr<SocketData> data, std::string host);
  void ConnectWorker(std::shared_ptr<SocketData> data);
  void SendWorker(std::shared_ptr<SocketData> data);
  void ReceiveLoop(const std::shared_ptr<SocketData>& data);
  void m_Disconnect();
  // Stops the attempt's threads and closes its socket.
  void CloseAttempt();
  void JoinWorkers();
  void ReportOutcome(bool connected);
  static void LogFailure(const SocketData::Failure& failure);
  bool CompareExchangeState(SessionState expected, SessionState desired) noexcept {
    return m_State.compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
  }

  std::shared_ptr<SocketData> _socketData;
  std::atomic<SessionState> m_State{SessionState::Disconnected};
  std::atomic<bool> m_NeedFireOnConnected{false};
  Receiver<>* _receiver = nullptr;
  core::IByteBufferReader* m_SendBuffer = nullptr;
  core::IBufferSeeker* sendSeeker_ = nullptr;
  std::unique_ptr<uint8_t[]> _innerSendBuffer;
  std::unique_ptr<uint8_t[]> _innerRecvBuffer;
  std::function<void(bool)> m_OnConnectedCallBack;
  int32_t _port = 0;
  std::atomic<float> _connectPendingTime{0.0f};
  AutoResetEvent _sendMsgHandle;

  // The connect thread becomes the receive worker once connected and starts the send worker.
  std::mutex threadsMutex_;
  std::thread connectThread_;
  std::thread sendThread_;
  NetworkManager* manager_ = nullptr;
};

}  // namespace vexa::net
