// vexa echo: a stand-in game server speaking the session framing; echoes every message.
#include <signal.h>

#include <cstdio>
#include <memory>

#include "Command.h"
#include "net/EchoServer.h"

// Runs an echo server in the foreground until SIGINT or SIGTERM arrives. The setup binds the
// options to a shared EchoOptions, which the returned closure keeps alive and reads after parsing.
// The run blocks the stop signals, starts the server, prints its address and sleeps in sigwait;
// then it stops the server and reports how many messages were echoed.
VEXA_COMMAND(echo, "Run a framed echo server (a game-server stand-in)", [](CLI::App& cmd) -> vexa::tools::CommandRun {
  auto opts = std::make_shared<vexa::net::EchoOptions>();
  cmd.add_option("--port", opts->port, "Port to listen on (0: any free port)")->required()->check(CLI::Range(0, 65535));
  cmd.add_option("--host", opts->host, "Numeric address to bind")->capture_default_str();
  cmd.add_option("--delay-ms", opts->delayMs, "Wait this long before each reply")->check(CLI::NonNegativeNumber);
  cmd.add_option("--close-after", opts->closeAfter, "Close a connection after echoing N messages")
      ->check(CLI::NonNegativeNumber);
  cmd.add_flag("--garbage", opts->garbage, "Answer the first message with a malformed length");
  return [opts] {
    // Block the stop signals before any thread starts, then wait for one of them here.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    vexa::net::EchoServer server(*opts);
    try {
      server.Start();
    } catch (const std::exception& e) {
      throw vexa::tools::Failure(std::string("cannot listen: ") + e.what());
    }
    std::printf("vexa echo: listening on %s\n", server.Address().c_str());
    // A piped stdout is buffered in full, so without the flush a script waiting for the address,
    // which it needs after --port 0, would see nothing until exit.
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    server.Stop();
    std::printf("vexa echo: stopped after %lld messages\n", static_cast<long long>(server.MessagesEchoed()));
    return vexa::tools::kExitOk;
  };
});
