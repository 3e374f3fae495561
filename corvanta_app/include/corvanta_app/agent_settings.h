#pragma once
// The person's choices for the agent: which agent program and companion MCP
// server run, which model server and models, the context size and the tool
// groups offered. They are kept per user in host.json under the settings
// root, and this also fixes where the application finds its programs: the
// copies in its run tree, the user's own kavrik and the companion server.
//
// Threading: the GUI thread; load and save read and write small files.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace corvanta {

// An environment variable's value, or nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// Where the settings and programs are looked for. Tests build their own;
// the program uses current().
struct AgentPlaces {
  EnvLookup env;
  // The application's executable, symbolic links resolved.
  std::filesystem::path executable;
  // The folder holding host.json and the agent homes.
  std::filesystem::path root;

  // The process's own, computed once (which may move an old settings
  // folder, see settingsRoot).
  static const AgentPlaces& current();

  // HOME, or "." when it is not set.
  std::filesystem::path home() const;
  // Two levels above the executable: the run tree holding bin/, Helpers/
  // and Resources/.
  std::filesystem::path bundleContents() const;
  // <contents>/Helpers/kavrik, when that file exists.
  std::optional<std::string> bundledKavrik() const;
  // <contents>/Resources/mcp/bin/corvanta_mcp, when that file exists.
  std::optional<std::string> bundledServer() const;
};

// $XDG_DATA_HOME/Vemilota, else <HOME>/.local/share/Vemilota. When that
// folder is missing but an older "corvanta" beside it exists, the old one is
// moved to the new name first (a failed move is ignored).
std::filesystem::path settingsRoot(const EnvLookup& env);

// The process's environment.
EnvLookup processEnv();

inline constexpr std::string_view kDefaultModel = "gemma4:e4b";
inline constexpr int kDefaultCtx = 16384;

// The model server the agent talks to: Ollama on this computer (its address
// from OLLAMA_HOST) or a server speaking the OpenAI API at a base URL.
enum class ModelBackend : std::uint8_t { Ollama, LmStudio, OpenAi };

// Each backend's word, in the order the setup dialog offers them: host.json's
// "backend", the word kavrik's --backend takes, and the name of the
// backend's API key in the secret store.
inline constexpr std::array<std::pair<ModelBackend, std::string_view>, 3> kModelBackends = {{
    {ModelBackend::Ollama, "ollama"},
    {ModelBackend::LmStudio, "lmstudio"},
    {ModelBackend::OpenAi, "openai"},
}};

std::string_view backendWord(ModelBackend backend);
// The backend with this word; nullopt for any other (compared exactly).
std::optional<ModelBackend> backendOfWord(std::string_view word);

struct AgentSettings {
  bool configured = false;
  std::string kavrik;
  std::string server;
  std::string model{kDefaultModel};
  int ctx = kDefaultCtx;
  std::string groups;
  // A stored word no backend has reads as Ollama.
  ModelBackend backend = ModelBackend::Ollama;
  std::string baseUrl;
  std::string visionModel;

  // The settings from <root>/host.json, or the unconfigured defaults when
  // it is missing, unreadable, no JSON object or a member has another type.
  static AgentSettings load(const AgentPlaces& places = AgentPlaces::current());
  // The defaults of a person who never saved.
  static AgentSettings defaults(const AgentPlaces& places);
  static std::filesystem::path path(const AgentPlaces& places = AgentPlaces::current());

  // Marks the settings configured and writes host.json atomically (the old
  // file stays whole when the write fails), creating the root if needed.
  base::Result<void> save(const AgentPlaces& places = AgentPlaces::current());
  base::Json toJson() const;

  // The trimmed vision model, else the chat model.
  std::string documentModel() const;
};

// kavrik's words for an ACP session on these settings, after the program's
// own: acp, the model, the context size, policy general, the host tools on or
// off, the backend and, unless the backend is Ollama (whose address is
// OLLAMA_HOST's), a set base URL.
std::vector<std::string> acpArguments(const AgentSettings& settings, const std::string& model,
                                      bool hostTools);

// The words of a command setting: none for a blank text; the trimmed text as
// one word when it names an existing file (so paths with blanks work); else
// the trimmed text split at runs of white space.
std::vector<std::string> commandLine(std::string_view setting);

// The setting, unless the bundled path exists and the setting is blank or
// its first word is no existing file: then the bundled path.
std::string orBundled(const std::string& setting, const std::optional<std::string>& bundled);

// Earlier versions' default group lists (and an absent value) become the
// current default; any other value stays.
std::string upgradeGroups(const std::optional<std::string>& groups);
// An older run-from-source server command becomes guessServer's result when
// that is an existing file; anything else stays.
std::string upgradeServer(const std::string& setting, const AgentPlaces& places);
// The companion server's command: the bundled one; else from a development
// checkout found upwards from the executable's folder (never the working
// folder); else the bare "corvanta_mcp".
std::string guessServer(const AgentPlaces& places);
// KAVRIK when that file exists, <home>/.local/bin/kavrik, the first PATH
// folder holding kavrik; nullopt otherwise.
std::optional<std::string> findKavrik(const AgentPlaces& places);

// OLLAMA_HOST (with "http://" put in front unless it starts with "http"),
// else http://127.0.0.1:11434.
std::string ollamaUrl(const EnvLookup& env = processEnv());

// How many host tools the agent may offer for the chosen groups: the
// catalogue's tools of those groups, at least 15.
int hostToolCap(std::string_view groups);

}  // namespace corvanta
