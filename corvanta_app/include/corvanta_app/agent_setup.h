#pragma once
// The agent's setup dialog: the model server (Ollama, LM Studio or another
// OpenAI-compatible server), its address and API key, the model and the
// agent's other settings. While it is open it asks the chosen server for
// its models and says whether it answers; only the newest check counts.
// Save writes the key to the secret store (only when the person edited the
// key field here) and host.json, into the settings object the chat uses.
//
// Element keys: "agent-setup", "setup-backend <backend>", "setup-url",
// "setup-key", "setup-key-show", "setup-key-error", "setup-status",
// "setup-get-ollama", "setup-check-again", "setup-model-list",
// "setup-model", "setup-advanced", "setup-ctx", "setup-group <group>",
// "setup-vision", "setup-program", "setup-server", "setup-saved-in",
// "setup-cancel", "setup-save".
//
// Threading: the GUI thread, which drives the run loop.

#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/run_loop.h"
#include "corvanta_app/agent_settings.h"
#include "corvanta_app/credentials.h"

namespace corvanta {

// The answer of a server check. No problem means the server answered with
// models.
struct ServerProbe {
  std::string url;
  std::vector<std::string> models;
  std::optional<std::string> problem;
  bool operator==(const ServerProbe&) const = default;
};

using ProbeDone = std::function<void(ServerProbe)>;
// Asks the backend's server at the URL text (with the key text) for its
// models; completes once, never inside the call, and never fails.
using ModelServerProbe = std::function<void(ModelBackend backend, const std::string& url,
                                            const std::string& key, ProbeDone done)>;

struct ProbeLimits {
  // From the request's start until it is sent (the connection made).
  base::Duration connect{3'000};
  // From then until the answer's head arrived.
  base::Duration head{6'000};
};

// The label of a backend: "Ollama", "LM Studio", "OpenAI-compatible".
std::string backendLabel(ModelBackend backend);

// The check over HTTP: GET <address>/api/tags (Ollama) or <address>/models
// with the limits on the loop's timers. Redirects are never followed, so a
// key goes only to the address asked. The loop must outlive every check.
ModelServerProbe httpProbe(base::RunLoop& loop, EnvLookup env = processEnv(),
                           ProbeLimits limits = {});

struct AgentSetupOptions {
  // Both must outlive the dialog.
  base::RunLoop* loop = nullptr;
  SecretStore* secrets = nullptr;
  AgentPlaces places = AgentPlaces::current();
  // Empty: httpProbe on the loop with the places' environment.
  ModelServerProbe probe;
  // Opens a web page in the default browser; empty: the desktop's.
  std::function<void(const std::string& url)> openUrl;
};

inline constexpr const char* kOllamaDownload = "https://ollama.com/download";

class AgentSetupDialog final : public QDialog {
 public:
  AgentSetupDialog(AgentSettings& settings, bool first, AgentSetupOptions options,
                   QWidget* parent = nullptr);
  ~AgentSetupDialog() override;

  // Asks the server again (the checks counter moves on).
  void check();
  // Saves and closes with Accepted, unless the key could not be stored.
  void save();
  const std::optional<ServerProbe>& probe() const { return _probe; }
  int checks() const { return _checks; }

 private:
  struct Parts;
  void chooseBackend(ModelBackend backend);
  void loadKey(bool opening);
  void clearStatus();
  void redraw();
  void rebuildModels();

  AgentSettings& _settings;
  AgentSetupOptions _options;
  ModelBackend _backend;
  std::optional<ServerProbe> _probe;
  int _checks = 0;
  bool _keyEdited = false;
  bool _keyUnreadable = false;
  std::optional<std::string> _keyError;
  std::string _modelsFor;
  std::unique_ptr<Parts> _parts;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Shows the dialog window-modal over `parent` and tells `done` whether it
// was closed by Save (false for any other way).
AgentSetupDialog* showAgentSetup(QWidget* parent, AgentSettings& settings, bool first,
                                 AgentSetupOptions options, std::function<void(bool)> done);

}  // namespace corvanta
