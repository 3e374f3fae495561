#pragma once
// EgressClient: outbound HTTP for nodes. It carries the egress policy (every
// destination allowed) and the limits, and an ownership flag: the runtime
// holds one owning client made at boot and closed at shutdown; each node
// execution gets a non-owning view from forNode(), whose close() leaves the
// shared connection alone. No built-in executor sends a request.
//
// Threading: use from the engine's RunLoop thread.

#include <chrono>
#include <cstdint>
#include <memory>

namespace stenza {

enum class EgressPolicy { allowAll };

struct EgressLimits {
  std::chrono::seconds timeLimit{300};
  std::int64_t sizeLimit = 10485760;
  int countLimit = 5;
};

class EgressClient {
 public:
  // A client over a new connection, which it owns.
  static std::unique_ptr<EgressClient> io();
  // A client over the same connection, policy and limits, not owning it.
  std::unique_ptr<EgressClient> forNode() const;
  // Closes the connection only when this client owns it.
  void close();

  bool isOpen() const { return !_connection->closed; }
  bool ownsConnection() const { return _owning; }
  EgressPolicy policy() const { return _policy; }
  const EgressLimits& limits() const { return _limits; }

 private:
  struct Connection {
    bool closed = false;
  };
  EgressClient(std::shared_ptr<Connection> connection, bool owning)
      : _connection(std::move(connection)), _owning(owning) {}

  std::shared_ptr<Connection> _connection;
  bool _owning;
  EgressPolicy _policy = EgressPolicy::allowAll;
  EgressLimits _limits;
};

}  // namespace stenza
