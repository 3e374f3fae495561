/*
 * Prints a report on the local setup: paths, engine, Ollama and its models, the decision model,
 * skills and MCP servers. run_doctor calls one report function after another, each writing its own
 * lines to the stream. An engine, model or server that fails becomes text in the report and the
 * checks go on; only a working directory that cannot be read ends the run with an error. The MCP
 * servers are probed through a manifest cache, with ListedEntries noting which of them answered in
 * this run.
 */
#include "kavrik_cli/doctor_command.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include <base/text.h>
#include <base/thread_annotations.h>
#include <fmt/format.h>

#include <kavrik_agent/decider/decider.h>
#include <kavrik_agent/decider/decider_mode.h>
#include <kavrik_agent/guards/intent.h>
#include <kavrik_conversation/config/backend_choice.h>
#include <kavrik_conversation/config/ollama_base_url.h>
#include <kavrik_conversation/errors/text_rules.h>
#include <kavrik_conversation/openai/openai_models.h>
#include <kavrik_conversation/text/text_helpers.h>
#include <kavrik_tools/mcp/manifest_cache.h>
#include <kavrik_tools/mcp/mcp_connection.h>
#include <kavrik_tools/skills/skills.h>
#include <kavrik_tools/tool_base/tool_face.h>

#include "kavrik_cli/cli.h"
#include "kavrik_cli/listing_commands.h"

namespace kavrik::cli {
namespace {

// Column widths count characters, not bytes. They are minimums: a longer name is printed whole and
// pushes the rest of its row to the right.
constexpr std::size_t kDoctorModelWidth = 38;
constexpr std::size_t kDoctorServerWidth = 20;
constexpr std::size_t kDoctorToolsShown = 8;
constexpr double kDoctorBytesPerGib = 1073741824.0;
// The longest the report waits for an OpenAI-style engine to answer.
constexpr std::chrono::seconds kOpenAiProbeLimit{3};
constexpr std::string_view kProbeMessage = "Are you capable of software development ?";

// The text padded with spaces to `width` characters (a longer one whole).
std::string padded(std::string_view text, std::size_t width) {
  // Counting code points keeps columns aligned for names outside ASCII: "é" is two bytes but takes
  // one place.
  const std::size_t length = base::codePointCount(text);
  std::string out(text);
  if (length < width) out.append(width - length, ' ');
  return out;
}

// Each line is flushed so that a slow check shows where the report stands.
void line(std::ostream& out, std::string_view label, std::string_view value) {
  out << padded(label, 13) << ": " << value << '\n' << std::flush;
}

// Knows two of the modes only; report_decider has returned before this when the mode is Off.
std::string_view mode_word(DeciderMode mode) { return mode == DeciderMode::On ? "On" : "Shadow"; }

// Writes the choice with its label, all probabilities and the confidence on one line, for a person
// to read.
std::string choice_form(const SystemOneChoice& choice) {
  std::string probabilities;
  for (const auto& [label, probability] : choice.probabilities) {
    if (!probabilities.empty()) probabilities += ", ";
    probabilities +=
        fmt::format("{}: {}", kavrik::detail::quote_text(label), format_number(probability));
  }
  // Doubled braces are fmt's escape for literal ones, so {{{}}} prints the joined list inside one
  // pair of braces.
  return fmt::format("Choice {{ choice: {}, probabilities: {{{}}}, confidence: {} }}",
                     kavrik::detail::quote_text(choice.choice), probabilities,
                     format_number(choice.confidence));
}

// The answer to the probe question in a readable form; "None" without one.
std::string probe_answer_form(const DeciderAnswers& answers) {
  // The answers are keyed by question name, and the probe asks under this same name.
  const auto entry = answers.find(std::string(kIntentQuestionName));
  if (entry == answers.end()) return describe_decider_answer(nullptr);
  if (const auto* choice = std::get_if<SystemOneChoice>(&entry->second)) {
    return choice_form(*choice);
  }
  return describe_decider_answer(&entry->second);
}

// Names the engine a run would use, and probes it only when it is a local OpenAI-style server.
// Ollama has its own lines in report_ollama, printed whatever is chosen here.
void report_engine(const Config& config, const DoctorSetup& setup, std::ostream& out) {
  // A choice that cannot be used is the engine's whole story: a run would
  // stop on it before talking to any engine.
  if (const std::optional<std::string> problem = check_backend_choice(setup.env, config)) {
    line(out, "engine", "error: " + *problem);
    return;
  }
  const std::optional<LocalBackendConfig> local = local_backend_config(setup.env, config);
  const std::optional<CloudBackendConfig> cloud = cloud_backend_config(setup.env, config);
  std::string value(local ? local->label : "Ollama");
  // The cloud address takes the place of the local one in the text, but a configured local server
  // is still probed below.
  if (cloud) {
    value += fmt::format(" (cloud enabled: {} @ {})", cloud->model, cloud->base_url);
  } else if (local) {
    value += " @ " + local->base_url;
  }
  line(out, "engine", value);
  if (!local) return;
  const bool reachable = openai_models_reachable(
      kavrik::detail::strip_trailing_slashes(local->base_url), local->api_key, kOpenAiProbeLimit);
  line(out, "openai engine", reachable ? "ok" : "unreachable");
}

// Lists the installed models with size and capability. It asks for the capabilities model by
// model, so the rows appear one at a time as the answers come.
void report_models(const Config& config, const OllamaApiClient& client, std::ostream& out) {
  const auto models = list_ollama_models(client);
  if (!models) {
    line(out, "models", "error: " + models.error().text());
    return;
  }
  if (models->empty()) {
    line(out, "models", "none installed (try `ollama pull gemma4:e2b`)");
    return;
  }
  line(out, "models", std::to_string(models->size()));
  for (const ModelInfo& model : *models) {
    const auto capabilities = query_model_capabilities(client.base_url(), model.name);
    // The question mark stands for a failed query and the dash for a model that answered without
    // "thinking", so the two can be told apart.
    std::string_view capability = "?";
    if (capabilities) {
      const bool thinking = std::ranges::find(*capabilities, "thinking") != capabilities->end();
      capability = thinking ? "thinking" : "-";
    }
    out << doctor_model_line(model_display_name(config.models, model.name), model.size, capability)
        << '\n'
        << std::flush;
  }
}

// The Ollama lines; the models only once the version check answered.
void report_ollama(const Config& config, const std::string& base, std::ostream& out) {
  // The address goes out before the request and the verdict completes the same line, so a slow
  // server can be seen while it is waited for. This is why line() is not used here.
  out << padded("ollama", 13) << ": " << base << " ... " << std::flush;
  const OllamaApiClient client(base);
  const auto version = ollama_version(client);
  if (!version) {
    out << "unreachable (" << version.error().text() << ")\n" << std::flush;
    return;
  }
  out << "ok (v" << *version << ")\n" << std::flush;
  report_models(config, client, out);
}

// Reports the decision model's mode and, unless it is off, asks it one real question and times the
// answer. A failure is only reported, because the heuristics work without the model.
void report_decider(const DeciderConfig& decider, const std::string& base, std::ostream& out) {
  if (decider.mode == DeciderMode::Off) {
    line(out, "decider",
         fmt::format("off (config `decider.mode`: shadow | on; model {})", decider.model));
    return;
  }
  if (const auto description = describe_decider_mode(decider)) line(out, "decider", *description);
  const SystemOneDecider client(base, nullptr, decider.model, decider_timeout(decider.timeout_ms));
  const auto started = std::chrono::steady_clock::now();
  // The heuristic runs first because its verdict holds the text from which the question's state is
  // built.
  const IntentVerdict verdict =
      classify_request_intent({Message::user(std::string(kProbeMessage))}, false);
  const DeciderQuestions questions = {{std::string(kIntentQuestionName), intent_question()}};
  const auto answers =
      ask_decider_blocking(client, decider_state_text(verdict.text, false), questions);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  if (!answers) {
    line(out, "decider",
         fmt::format("{} · {} unavailable ({}); heuristics stand", mode_word(decider.mode),
                     decider.model, answers.error()));
    return;
  }
  line(out, "decider",
       fmt::format("{} · {} ok ({} ms) probe answer: {}", mode_word(decider.mode), decider.model,
                   ms, probe_answer_form(*answers)));
}

// The entries whose tools were listed in this run. The manifest keeps a
// server's earlier tools when it cannot be listed (the agent goes on with
// them), but the report must not show a server that did not answer as
// offering any.
//
// Threading: safe for concurrent use (the listings run on threads).
class ListedEntries {
 public:
  // Called from the listing callback, possibly on several threads at once, so the lock covers the
  // append.
  void add(const ServerConfig& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }
  // Compares whole entries, not names, so an entry is found only if it equals the one that was
  // probed.
  bool holds(const ServerConfig& entry) const {
    std::lock_guard lock(mutex_);
    return std::ranges::find(entries_, entry) != entries_.end();
  }

 private:
  // Mutable so that the const holds() can lock it too.
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<ServerConfig> entries_ GUARDED_BY(mutex_);
};

CommandError working_directory_error(std::error_code error) {
  return CommandError{error.message(), {}};
}

// Counts the configured servers, probes them within the limit and prints one line each. Without
// servers it stops after the count.
void report_mcp(const Config& config, const DoctorSetup& setup,
                const std::filesystem::path& workdir, std::ostream& out) {
  std::size_t project = 0;
  // Asked only when the switch is on, so that a skipped file warns once.
  if (project_mcp_enabled(setup.env)) {
    // A project file that gives no servers counts as zero, and the line then does not mention it.
    project = project_mcp_path(setup.env, workdir).value_or(McpServers{}).size();
  }
  McpServers servers = load_mcp_servers(setup.env, setup.agent_home, setup.program_folder, workdir);
  if (project == 0) {
    line(out, "mcp servers", std::to_string(servers.size()));
  } else {
    line(out, "mcp servers",
         fmt::format("{} ({} from {})", servers.size(), project, kMcpProjectFile));
  }
  if (servers.empty()) return;
  // Rounded up, so that a limit of 1500 ms is announced as 2s and not as less than the real wait.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(setup.mcp_probe_limit);
  out << fmt::format("  (probing, up to {}s each)\n", seconds.count()) << std::flush;
  McpLimits limits;
  limits.probe = setup.mcp_probe_limit;
  // Discovery may be shortened by the probe limit but never lengthened: the smaller of the two
  // applies.
  limits.discover = std::min(limits.discover, setup.mcp_probe_limit);
  // Shared with the callback below, so the set lives for as long as the cache holds that callback,
  // while this function reads it afterwards.
  auto listed = std::make_shared<ListedEntries>();
  ManifestCache cache(setup.agent_home / kManifestCacheFile, servers,
                      [limits, listed](const ServerConfig& entry) {
                        auto tools = probe_mcp_server(entry, limits);
                        // Only a listing that succeeded is noted; a failed one is passed on to the
                        // cache as it is.
                        if (tools) listed->add(entry);
                        return tools;
                      });
  // Set before the manifest is built, so that the build already knows the offline state.
  cache.set_offline(offline_mode(setup.env, config.offline_mode, config.forced_offline));
  const McpManifest manifest = build_mcp_manifest(cache, true);
  for (const auto& [name, entry] : servers) {
    const auto tools = manifest.find(name);
    // Both are needed: the manifest may hold tools from an earlier run, and holds() confirms that
    // the server answered in this one.
    const bool live = tools != manifest.end() && listed->holds(entry);
    out << doctor_server_line(name, entry, live ? &tools->second : nullptr) << '\n';
  }
  out << std::flush;
}

}  // namespace

// Uses the overload with an error code, so a directory that was removed or cannot be read becomes
// a returned error and not an exception.
tl::expected<std::filesystem::path, std::error_code> current_working_directory() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  if (error) return tl::unexpected(error);
  return path;
}

std::string doctor_model_line(const std::string& name, std::uint64_t size,
                              std::string_view capability) {
  // The divisor is 2 to the power of 30, so 1610612736 bytes print as "1.5 GB". A size of 0 leaves
  // the text empty, and the format below still keeps its eight columns.
  const std::string size_text =
      size == 0 ? "" : fmt::format("{:.1f} GB", static_cast<double>(size) / kDoctorBytesPerGib);
  return fmt::format("  {} {:>8}  {}", padded(name, kDoctorModelWidth), size_text, capability);
}

// Looks the tag up backwards, from model to name. If several names share a tag, the first in the
// map's sorted order wins; a tag without a name is shown as it is.
std::string model_display_name(const std::map<std::string, std::string>& models,
                               const std::string& tag) {
  for (const auto& [name, model] : models) {
    if (model == tag) return name;
  }
  return tag;
}

// Collects the category words that parse_tool_category does not accept, from the server entry and
// from its single tools. The set removes duplicates and gives the result a sorted, stable order.
std::vector<std::string> unrouted_categories(const ServerConfig& entry) {
  std::set<std::string> words;
  auto take = [&words](const std::vector<std::string>& categories) {
    for (const std::string& word : categories) {
      if (!parse_tool_category(word)) words.insert(word);
    }
  };
  take(entry.categories);
  for (const auto& [tool, tag] : entry.tools) {
    // A tool's tag is either a bare list of categories or a full record that holds such a list;
    // both go through the same filter.
    if (const auto* short_form = std::get_if<std::vector<std::string>>(&tag)) {
      take(*short_form);
    } else {
      take(std::get<ToolTagFull>(tag).categories);
    }
  }
  return {words.begin(), words.end()};
}

// Makes one server row. Null tools mean that the server did not answer and show as "0 tools" with
// no names.
std::string doctor_server_line(const std::string& name, const ServerConfig& entry,
                               const ServerManifest* tools) {
  const std::size_t count = tools == nullptr ? 0 : tools->tools.size();
  std::string listed;
  for (std::size_t i = 0; i < std::min(count, kDoctorToolsShown); ++i) {
    if (i > 0) listed += ", ";
    listed += tools->tools[i].name;
  }
  std::string text = fmt::format("  {} {}  {} tools: {}", padded(name, kDoctorServerWidth),
                                 entry.url ? "http" : "stdio", count, listed);
  // The total counts all tools, the names stop at eight: with 11 tools the row ends in "(+3
  // more)".
  if (count > kDoctorToolsShown) text += fmt::format(" (+{} more)", count - kDoctorToolsShown);
  const std::vector<std::string> unrouted = unrouted_categories(entry);
  if (!unrouted.empty()) {
    text += "  ⚠ unrouted categories: " + fmt::format("{}", fmt::join(unrouted, ", "));
  }
  return text;
}

// Writes the sections in a fixed order, from local facts to network checks. What was printed
// before an error stays printed.
tl::expected<void, CommandError> run_doctor(const Config& config, const DoctorSetup& setup,
                                            std::ostream& out) {
  out << "kavrik " << kProgramVersion << '\n';
  line(out, "agent home", setup.agent_home.string());
  const std::filesystem::path config_path = setup.agent_home / "config.json";
  // An error while looking for the file counts as not present, so the report says "defaults" and
  // goes on.
  std::error_code ignored;
  const bool present = std::filesystem::exists(config_path, ignored);
  line(out, "config",
       fmt::format("{} ({})", config_path.string(), present ? "present" : "defaults"));
  const bool offline = offline_mode(setup.env, config.offline_mode, config.forced_offline);
  line(out, "offline mode", offline ? "true" : "false");
  report_engine(config, setup, out);

  // Trailing slashes are removed once here, and the Ollama and decision model checks both use this
  // base address.
  const std::string base(
      kavrik::detail::strip_trailing_slashes(ollama_base_url(setup.env, config.ollama_host)));
  report_ollama(config, base, out);
  report_decider(config.decider, base, out);

  const auto workdir = setup.working_directory();
  if (!workdir) return tl::unexpected(working_directory_error(workdir.error()));
  // The built-in skills only fill in what the loaded set lacks, so the count covers both.
  const SkillSet skills =
      add_missing_skills(load_skills(*workdir, setup.agent_home, setup.program_folder, setup.env),
                         setup.builtin_skills);
  line(out, "skills", std::to_string(skills.size()));

  // The directory is asked for again after the skills are loaded, so the MCP part works with its
  // current value and reports its own failure.
  const auto again = setup.working_directory();
  if (!again) return tl::unexpected(working_directory_error(again.error()));
  report_mcp(config, setup, *again, out);
  return {};
}

}  // namespace kavrik::cli
