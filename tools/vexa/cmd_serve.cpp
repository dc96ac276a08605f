// vexa serve: a development content server for a folder, with switches for fault testing.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "http/ContentServer.h"

namespace vexa::tools {
namespace {

// The one piece of state shared between the signal handler and the waiting loop in RunServe.
std::atomic<bool> g_stop{false};

// Only sets the flag, since printing or stopping the server is not allowed inside a signal
// handler. RunServe notices it within about 100 ms.
void OnStop(int) {
  g_stop.store(true);
}

struct ServeOptions {
  std::string dir;
  std::string host = "127.0.0.1";
  int port = 0;
  int failFirst = 0;
  int64_t dropAfter = -1;
  std::vector<std::string> status;
  int64_t rate = 0;
};

// Blocks until SIGINT or SIGTERM. A bad folder or a failed start throws Failure, and a malformed
// status rule returns the usage status before the server is created.
int RunServe(const ServeOptions& o) {
  if (!std::filesystem::is_directory(o.dir)) throw Failure("not a folder: " + o.dir);
  http::ContentServerOptions options;
  options.root = o.dir;
  options.host = o.host;
  options.port = o.port;
  options.failFirst = o.failFirst;
  options.dropAfter = o.dropAfter;
  options.rate = o.rate;
  for (const auto& rule : o.status) {
    // For "404:/img" the colon is at 3, the code is 404 and the prefix "/img". Text that is no
    // number leaves the code at 0, which the range test refuses.
    const auto colon = rule.find(':');
    int code = 0;
    try {
      code = std::stoi(rule.substr(0, colon));
    } catch (const std::exception&) {
    }
    // The order matters: "503:" ends at its colon and is refused by the size test before the
    // character after it is read.
    if (colon == std::string::npos || code < 100 || code > 599 || rule.size() == colon + 1 || rule[colon + 1] != '/') {
      std::fprintf(stderr, "vexa serve: --status needs CODE:/path-prefix, got %s\n", rule.c_str());
      return kExitUsage;
    }
    options.statusRules.emplace_back(rule.substr(colon + 1), code);
  }
  http::ContentServer server(options);
  struct sigaction sa {};
  sa.sa_handler = &OnStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a connection the client has closed then returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  try {
    server.Start();
  } catch (const std::exception& e) {
    throw Failure(e.what());
  }
  std::printf("Serving %s at %s/\n", o.dir.c_str(), server.BaseUrl().c_str());
  // Piped output is block-buffered, so without the flush a script waiting for the address would
  // not see it.
  std::fflush(stdout);
  while (!g_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.Stop();
  return kExitOk;
}

}  // namespace
}  // namespace vexa::tools

VEXA_COMMAND(serve, "Serve a folder over HTTP for development and client fault tests",
             [](CLI::App& cmd) -> vexa::tools::CommandRun {
               auto o = std::make_shared<vexa::tools::ServeOptions>();
               cmd.add_option("dir", o->dir, "Folder to serve")->required();
               cmd.add_option("--host", o->host, "Address to bind");
               cmd.add_option("--port", o->port, "Port; 0 picks a free one")->check(CLI::Range(0, 65535));
               cmd.add_option("--fail-first", o->failFirst, "Answer the first N requests with 503");
               cmd.add_option("--drop-after", o->dropAfter, "Close every response after this many body bytes");
               cmd.add_option("--status", o->status, "CODE:/prefix - answer paths under the prefix with CODE");
               cmd.add_option("--rate", o->rate, "Bytes per second per response");
               return [o] { return vexa::tools::RunServe(*o); };
             });
