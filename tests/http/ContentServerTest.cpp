// The development content server under clients that hold connections without asking.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "HttpTestSupport.h"

namespace vexa::test {
namespace {

class ContentServerTest : public ServerFixture {
 protected:
  int Connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server_->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
};

TEST_F(ContentServerTest, SlowRequestHeadersHoldNoOneElseUp) {
  const std::string data = Put("s.bin", RandomBytes(64 * 1024, 50));
  // Forty clients that start a request and never finish its headers.
  std::vector<int> slow;
  for (int i = 0; i < 40; ++i) {
    const int fd = Connect();
    ASSERT_GE(fd, 0);
    RawServer::Send(fd, "GET /s.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    slow.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the server take them all
  const auto t0 = std::chrono::steady_clock::now();
  http::HttpDownloader d(Arg({Url("s.bin")}, Dest("s.bin")));
  ASSERT_TRUE(Run(d));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(ReadFile(Dest("s.bin")), data);
  // The slow ones are dropped after the read time-out instead of holding a worker for ever.
  for (int fd : slow) {
    bool closed = false;
    char buf[512];
    for (pollfd p{fd, POLLIN, 0}; !closed && ::poll(&p, 1, 5000) == 1;) closed = ::recv(fd, buf, sizeof buf, 0) <= 0;
    EXPECT_TRUE(closed);
    ::close(fd);
  }
}

}  // namespace
}  // namespace vexa::test
