#pragma once
// Node.js helpers as child processes of a native test: the local relay and the CONNECT proxy. Each speaks
// one JSON line per command on stdin/stdout and exits when its stdin closes, so a crashed test leaves
// nothing running.

#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

namespace keldo::test {

// Starts this test program again with `args`, and `extra_env` in front of the current environment. Under
// emulation (KELDO_TEST_EMULATOR, which scripts/cross/qemu-aarch64.sh sets) the child goes through the same
// emulator: a program under qemu-user cannot start a foreign program by itself.
pid_t spawn_self(const std::vector<std::string>& args, const std::vector<std::string>& extra_env);

class NodeChild {
 public:
  // Runs `node script args...` from the repository root; the first stdout line is its start-up record.
  // The arguments can be credentials that a test watches freed memory for: they are wiped once the child has
  // them.
  NodeChild(const std::string& script, std::vector<std::string> args);
  ~NodeChild();
  NodeChild(const NodeChild&) = delete;
  NodeChild& operator=(const NodeChild&) = delete;

  const nlohmann::json& started() const { return started_; }
  nlohmann::json command(const nlohmann::json& request);

 private:
  std::string read_line();
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
  nlohmann::json started_;
};

// The local relay on 127.0.0.1 with the test certificate (trusted by the test build only).
class LocalRelay {
 public:
  explicit LocalRelay(std::vector<std::string> extra_args = {});
  int port() const { return port_; }
  // "localhost:PORT": exercises name resolution and the certificate's host name.
  std::string host() const { return "localhost:" + std::to_string(port_); }
  nlohmann::json command(const nlohmann::json& request) { return child_.command(request); }
  void set_faults(const nlohmann::json& faults) { command({{"cmd", "setFaults"}, {"faults", faults}}); }

 private:
  NodeChild child_;
  int port_;
};

class LocalProxy {
 public:
  explicit LocalProxy(const std::string& auth = "");
  int port() const { return port_; }
  nlohmann::json requests() { return child_.command({{"cmd", "requests"}})["requests"]; }

 private:
  NodeChild child_;
  int port_;
};

}  // namespace keldo::test
