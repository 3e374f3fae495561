#pragma once
// MetricsCollector: a hook that hears about message traffic. The default,
// NoOpMetricsCollector, records nothing.
//
// Implementations are called from the actor system's thread only.

#include <string>

namespace pylora {

class MetricsCollector {
 public:
  virtual ~MetricsCollector() = default;
  virtual void messageSent(const std::string& actorId) = 0;
  virtual void messageProcessed(const std::string& actorId) = 0;
  virtual void messageFailed(const std::string& actorId) = 0;
  virtual void deadLetter(const std::string& actorId) = 0;
};

class NoOpMetricsCollector final : public MetricsCollector {
 public:
  void messageSent(const std::string&) override {}
  void messageProcessed(const std::string&) override {}
  void messageFailed(const std::string&) override {}
  void deadLetter(const std::string&) override {}
};

}  // namespace pylora
