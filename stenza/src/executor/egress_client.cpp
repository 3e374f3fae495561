/*
 * Hands out clients over one shared connection: a client from io can close it, while close on one
 * from forNode does nothing.
 */
#include "stenza/egress_client.h"

namespace stenza {

std::unique_ptr<EgressClient> EgressClient::io() {
  return std::unique_ptr<EgressClient>(new EgressClient(std::make_shared<Connection>(), true));
}

std::unique_ptr<EgressClient> EgressClient::forNode() const {
  return std::unique_ptr<EgressClient>(new EgressClient(_connection, false));
}

void EgressClient::close() {
  if (_owning) _connection->closed = true;
}

}  // namespace stenza
