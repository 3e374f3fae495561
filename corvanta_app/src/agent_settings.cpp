/*
 * Works out which agent and tool server commands to run, and keeps the user's choices in
 * host.json. AgentPlaces gathers the environment lookup, the executable path and the data folder,
 * and the search functions take it as input, so they depend on it and the file system rather than
 * on globals. AgentSettings::load reads the file, upgrades old values and prefers bundled programs
 * over commands that do not name an existing file; when the file cannot be used it returns the
 * defaults, which come from the same searches. acpArguments finally turns the settings into the
 * agent's argument list.
 */
#include "corvanta_app/agent_settings.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "corvanta_core/tools/tools.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using base::Json;

// A development checkout of the companion server runs from source with
// this tool; its built copy lands under build/bundle.
constexpr std::string_view kSourceTool = "bun";
constexpr std::string_view kSourceEntry = "bin/corvanta_mcp.ts";
constexpr std::string_view kManifest = "package.json";
constexpr int kSearchLevels = 12;

// Follows symbolic links. An empty path or a file system error counts as "not a file" instead of
// throwing.
bool isFile(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

std::string envOr(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  return value ? *value : std::string();
}

fs::path homeOf(const EnvLookup& env) {
  auto home = env("HOME");
  return home && !home->empty() ? fs::path(*home) : fs::path(".");
}

// Gives an empty path when the link cannot be read; the bundle lookups and guessServer test for
// that.
fs::path ownExecutable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

// Splits on whitespace alone. Quotes and backslashes have no special meaning, so a path with a
// space becomes two words.
std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at) out.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// Climbs from start towards the root, trying two spots per folder and at most kSearchLevels
// folders, start included. From /a/b it tries /a/b/packages/corvanta_core, /a/b/corvanta_core,
// then the same under /a and under /.
std::optional<fs::path> findCheckout(const fs::path& start) {
  if (start.empty()) return std::nullopt;
  fs::path folder = start;
  for (int level = 0; level < kSearchLevels; ++level) {
    for (const fs::path& candidate :
         {folder / "packages" / "corvanta_core", folder / "corvanta_core"}) {
      if (isFile(candidate / kManifest)) return candidate;
    }
    // The root is its own parent, so this ends the climb there.
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  return std::nullopt;
}

std::string sourceTool(const AgentPlaces& places) {
  std::string path = envOr(places.env, "PATH");
  std::size_t at = 0;
  // For "/a::/b" (size 6) the pieces are [0,2), an empty one at 3 that is skipped, and [4,6); at
  // then becomes 7 and the loop ends. std::min turns npos from the last search into the end of the
  // string.
  while (at <= path.size()) {
    std::size_t end = std::min(path.find(':', at), path.size());
    if (end > at) {
      fs::path candidate = fs::path(path.substr(at, end - at)) / kSourceTool;
      if (isFile(candidate)) return candidate.string();
    }
    at = end + 1;
  }
  const fs::path home = places.home();
  for (const fs::path& candidate :
       {home / ".bun" / "bin" / kSourceTool, home / ".local" / "bin" / kSourceTool,
        home / "bin" / kSourceTool}) {
    if (isFile(candidate)) return candidate.string();
  }
  // With no file found, the bare name is left for whoever launches the command to resolve.
  return std::string(kSourceTool);
}

// True when the last two words are "run" and a path ending in "/bin/corvanta_mcp.ts" with
// something in front. "bun run /x/bin/corvanta_mcp.ts" matches, while "bun run
// bin/corvanta_mcp.ts" does not.
bool isRunFromSource(std::string_view setting) {
  const std::vector<std::string> words = splitWords(setting);
  if (words.size() < 2 || words[words.size() - 2] != "run") return false;
  const std::string& entry = words.back();
  const std::string suffix = "/" + std::string(kSourceEntry);
  return entry.size() > suffix.size() &&
         entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

EnvLookup processEnv() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

// Besides computing the folder, this may rename an existing "corvanta" folder to the new name,
// only when the new one does not exist. A relative XDG_DATA_HOME is ignored. A failed rename is
// not reported, and the new path is returned either way.
fs::path settingsRoot(const EnvLookup& env) {
  fs::path base;
  auto xdg = env("XDG_DATA_HOME");
  if (xdg && fs::path(*xdg).is_absolute()) {
    base = *xdg;
  } else {
    base = homeOf(env) / ".local" / "share";
  }
  const fs::path root = base / "Vemilota";
  const fs::path old = base / "corvanta";
  std::error_code ec;
  if (!fs::exists(root, ec) && fs::is_directory(old, ec)) fs::rename(old, root, ec);
  return root;
}

// Built once, on first use, so later changes to XDG_DATA_HOME or HOME do not move root. Lookups
// through env still read the live environment.
const AgentPlaces& AgentPlaces::current() {
  static const AgentPlaces places = [] {
    AgentPlaces out;
    out.env = processEnv();
    out.executable = ownExecutable();
    out.root = settingsRoot(out.env);
    return out;
  }();
  return places;
}

fs::path AgentPlaces::home() const { return homeOf(env); }

// Goes up two levels: /opt/x/bin/app gives /opt/x, under which Helpers and Resources are looked
// up.
fs::path AgentPlaces::bundleContents() const {
  if (executable.empty()) return {};
  return executable.parent_path().parent_path();
}

std::optional<std::string> AgentPlaces::bundledKavrik() const {
  if (executable.empty()) return std::nullopt;
  const fs::path path = bundleContents() / "Helpers" / "kavrik";
  if (!isFile(path)) return std::nullopt;
  return path.string();
}

std::optional<std::string> AgentPlaces::bundledServer() const {
  if (executable.empty()) return std::nullopt;
  const fs::path path = bundleContents() / "Resources" / "mcp" / "bin" / "corvanta_mcp";
  if (!isFile(path)) return std::nullopt;
  return path.string();
}

std::vector<std::string> commandLine(std::string_view setting) {
  const std::string_view trimmed = base::trim(setting);
  if (trimmed.empty()) return {};
  // Tested before splitting, so a program path containing spaces stays one word when it names an
  // existing file.
  if (isFile(fs::path(std::string(trimmed)))) return {std::string(trimmed)};
  return splitWords(trimmed);
}

// Replaces the setting only if the bundled file exists and the setting is blank or its first word
// is not a file. A bare command name is checked as a relative path, not searched on PATH, so it
// normally gives way to the bundled program.
std::string orBundled(const std::string& setting, const std::optional<std::string>& bundled) {
  if (!bundled || !isFile(*bundled)) return setting;
  const std::vector<std::string> words = commandLine(setting);
  if (words.empty() || !isFile(words.front())) return *bundled;
  return setting;
}

// Moves stored groups that equal an old default to the present one. Whitespace is dropped for the
// comparison only: "core, logic" is upgraded, while a custom list is returned exactly as written.
std::string upgradeGroups(const std::optional<std::string>& groups) {
  if (!groups) return std::string(kDefaultToolGroups);
  std::string bare;
  for (char c : *groups) {
    if (!std::isspace(static_cast<unsigned char>(c))) bare += c;
  }
  // The defaults of earlier versions, which a person never chose.
  constexpr std::array<std::string_view, 3> kEarlierDefaults = {"core,logic", "core,logic,views",
                                                                "core,logic,views,data"};
  if (std::find(kEarlierDefaults.begin(), kEarlierDefaults.end(), bare) != kEarlierDefaults.end()) {
    return std::string(kDefaultToolGroups);
  }
  return *groups;
}

std::string upgradeServer(const std::string& setting, const AgentPlaces& places) {
  if (!isRunFromSource(base::trim(setting))) return setting;
  std::string guessed = guessServer(places);
  // guessServer may return a bare name or a "run" command line, neither of which normally names a
  // file; the old setting is then kept.
  return isFile(guessed) ? guessed : setting;
}

// Prefers the bundled server, then a built copy in a checkout above the executable, then running
// that checkout from source. With no checkout it returns the bare command name.
std::string guessServer(const AgentPlaces& places) {
  if (auto bundled = places.bundledServer()) return *bundled;
  auto checkout =
      findCheckout(places.executable.empty() ? fs::path() : places.executable.parent_path());
  if (!checkout) return "corvanta_mcp";
  const fs::path built = *checkout / "build" / "bundle" / "bin" / "corvanta_mcp";
  if (isFile(built)) return built.string();
  return sourceTool(places) + " run " + (*checkout / kSourceEntry).string();
}

// Tries the KAVRIK variable, then ~/.local/bin, then PATH from left to right. A KAVRIK value that
// is not a file is passed over.
std::optional<std::string> findKavrik(const AgentPlaces& places) {
  if (auto named = places.env("KAVRIK"); named && isFile(*named)) return *named;
  const fs::path local = places.home() / ".local" / "bin" / "kavrik";
  if (isFile(local)) return local.string();
  const std::string path = envOr(places.env, "PATH");
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = std::min(path.find(':', at), path.size());
    if (end > at) {
      fs::path candidate = fs::path(path.substr(at, end - at)) / "kavrik";
      if (isFile(candidate)) return candidate.string();
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::string ollamaUrl(const EnvLookup& env) {
  const std::string host(base::trim(envOr(env, "OLLAMA_HOST")));
  if (host.empty()) return "http://127.0.0.1:11434";
  if (host.rfind("http", 0) == 0) return host;
  return "http://" + host;
}

int hostToolCap(std::string_view groups) {
  // The cap follows the number of tools in the chosen groups but never drops below 15: 9 tools
  // give 15, 22 give 22.
  return std::max(15, static_cast<int>(toolsFor(toolGroupList(groups)).size()));
}

// Shares the kModelBackends table with backendOfWord, so a backend needs an entry there to survive
// saving and loading. One without an entry yields an empty word.
std::string_view backendWord(ModelBackend backend) {
  for (const auto& [known, word] : kModelBackends) {
    if (known == backend) return word;
  }
  return {};
}

std::optional<ModelBackend> backendOfWord(std::string_view word) {
  for (const auto& [backend, known] : kModelBackends) {
    if (known == word) return backend;
  }
  return std::nullopt;
}

AgentSettings AgentSettings::defaults(const AgentPlaces& places) {
  AgentSettings out;
  if (auto bundled = places.bundledKavrik()) {
    out.kavrik = *bundled;
  } else if (auto found = findKavrik(places)) {
    out.kavrik = *found;
  } else {
    out.kavrik = "kavrik";
  }
  out.server = guessServer(places);
  out.groups = std::string(kDefaultToolGroups);
  return out;
}

fs::path AgentSettings::path(const AgentPlaces& places) { return places.root / "host.json"; }

// Returns complete defaults, not a partial mix, if the file is unreadable, is not a JSON object,
// holds an out-of-range ctx or raises a JsonError. Single missing keys get their own fallback
// instead. configured is set only on the successful path.
AgentSettings AgentSettings::load(const AgentPlaces& places) {
  auto text = base::readFile(path(places), 1 << 20);
  if (!text) return defaults(places);
  auto json = base::tryParseJson(*text);
  if (!json || !json->is_object()) return defaults(places);
  try {
    AgentSettings out;
    out.kavrik =
        orBundled(base::optionalString(*json, "kavrik").value_or(""), places.bundledKavrik());
    // The order matters: a run-from-source command is first swapped for a better guess if one
    // exists, and the result is then weighed against the bundled server.
    out.server =
        orBundled(upgradeServer(base::optionalString(*json, "server").value_or(""), places),
                  places.bundledServer());
    out.model = base::optionalString(*json, "model").value_or(std::string(kDefaultModel));
    const std::int64_t ctx = base::optionalInt(*json, "ctx").value_or(kDefaultCtx);
    // Checked while still 64-bit, because narrowing first could turn a huge value into a plausible
    // int. Zero is accepted.
    if (ctx < 0 || ctx > 0x7fffffff) return defaults(places);
    out.ctx = static_cast<int>(ctx);
    auto groups = base::optionalString(*json, "groups");
    // toJson writes this flag as true, so groups saved from here are taken literally, even if they
    // equal an old default. Files without the flag go through upgradeGroups.
    if (base::optionalBool(*json, "groups_chosen").value_or(false)) {
      out.groups = groups.value_or(std::string(kDefaultToolGroups));
    } else {
      out.groups = upgradeGroups(groups);
    }
    // A missing or unknown word falls back to Ollama instead of rejecting the file.
    out.backend = backendOfWord(base::optionalString(*json, "backend").value_or(""))
                      .value_or(ModelBackend::Ollama);
    out.baseUrl = base::optionalString(*json, "base_url").value_or("");
    out.visionModel = base::optionalString(*json, "vision_model").value_or("");
    out.configured = true;
    return out;
  } catch (const base::JsonError&) {
    return defaults(places);
  }
}

Json AgentSettings::toJson() const {
  Json out{{"kavrik", kavrik},
           {"server", server},
           {"model", model},
           {"ctx", ctx},
           {"groups", groups},
           {"groups_chosen", true},
           {"backend", std::string(backendWord(backend))},
           {"base_url", baseUrl}};
  const std::string_view vision = base::trim(visionModel);
  // A blank vision model is left out of the file; load then reads the missing key back as an empty
  // string.
  if (!vision.empty()) out["vision_model"] = std::string(vision);
  return out;
}

base::Result<void> AgentSettings::save(const AgentPlaces& places) {
  // Set before the write, so the object counts as configured whatever the write returns. The flag
  // itself is not stored; load derives it from a readable file.
  configured = true;
  base::AtomicWriteOptions options;
  options.createParents = true;
  return base::writeFileAtomic(path(places), base::dumpPretty(toJson()) + "\n", options);
}

// The model comes from the caller rather than settings.model, so one set of settings can start
// agents on different models, such as the one documentModel returns.
std::vector<std::string> acpArguments(const AgentSettings& settings, const std::string& model,
                                      bool hostTools) {
  std::vector<std::string> words{"acp", "--model", model, "--ctx", std::to_string(settings.ctx)};
  for (const char* word : {"--policy", "general", "--host-tools", hostTools ? "on" : "off"}) {
    words.emplace_back(word);
  }
  words.emplace_back("--backend");
  words.emplace_back(backendWord(settings.backend));
  const std::string baseUrl(base::trim(settings.baseUrl));
  // A base URL is passed on only for backends other than Ollama; with Ollama a stored URL stays in
  // the settings but is left out of the arguments.
  if (!baseUrl.empty() && settings.backend != ModelBackend::Ollama) {
    words.emplace_back("--base-url");
    words.push_back(baseUrl);
  }
  return words;
}

// Falls back to the main model when the vision model is blank or only whitespace.
std::string AgentSettings::documentModel() const {
  const std::string_view vision = base::trim(visionModel);
  return vision.empty() ? model : std::string(vision);
}

}  // namespace corvanta
