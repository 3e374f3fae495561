#pragma once
// The model servers' API keys, kept apart from the agent settings in the
// platform's secret store: one item per backend, under the key
// "model_server.<backend>.api_key". SecretStore is the small interface over
// a store; KeychainCredentials is the platform's (the Secret Service through
// QtKeychain, never falling back to a plain file). Stores answer later: each
// call completes through its callback on the GUI thread, never inside the
// call. Secret values are never logged or put into error texts.
//
// Threading: the GUI thread; callbacks run there.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "corvanta_app/agent_settings.h"

namespace corvanta {

class SecretStore {
 public:
  // The stored text, nullopt when there is no such item, or the store's
  // failure.
  using ReadDone = std::function<void(base::Result<std::optional<std::string>>)>;
  using WriteDone = std::function<void(base::Result<void>)>;

  virtual ~SecretStore() = default;
  virtual void read(const std::string& key, ReadDone done) = 0;
  virtual void write(const std::string& key, const std::string& value, WriteDone done) = 0;
  // Removing an item that does not exist succeeds.
  virtual void remove(const std::string& key, WriteDone done) = 0;
};

// The platform's secret store under the service name "vemilota". Each call
// runs one QtKeychain job; a failure carries the store's own text (code
// "keychain"). A job still running when the object goes runs to its end
// without calling back.
class KeychainCredentials final : public SecretStore {
 public:
  KeychainCredentials();
  ~KeychainCredentials() override;
  KeychainCredentials(const KeychainCredentials&) = delete;
  KeychainCredentials& operator=(const KeychainCredentials&) = delete;

  void read(const std::string& key, ReadDone done) override;
  void write(const std::string& key, const std::string& value, WriteDone done) override;
  void remove(const std::string& key, WriteDone done) override;

 private:
  // Shared with the running jobs, which outlive this object.
  std::shared_ptr<bool> _alive;
};

// The stored API keys of the model servers, over a store that outlives it.
class Credentials {
 public:
  explicit Credentials(SecretStore& store) : _store(store) {}

  // "model_server.<backend>.api_key".
  static std::string modelServerKey(ModelBackend backend);

  // The stored key, trimmed; "" when there is none or the store fails (the
  // failure is logged without any secret).
  void modelServerApiKey(ModelBackend backend, std::function<void(std::string)> done);
  // Stores the trimmed key, or deletes the item when the trimmed key is
  // empty. The store's failure passes to `done`.
  void setModelServerApiKey(ModelBackend backend, std::string_view key,
                            SecretStore::WriteDone done);

 private:
  SecretStore& _store;
};

}  // namespace corvanta
