// The production probes of the capacity plan: this machine's memory and the
// model server's running models.
#include <sys/sysinfo.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include <base/json.h>

#include "kavrik_agent/parallel/probe.h"
#include "kavrik_conversation/http/http_client.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {

namespace {

// Used for connecting and for the request as a whole, so a model server that hangs delays the
// capacity plan by seconds and then counts as unreachable.
constexpr std::chrono::seconds kRunningModelsLimit{4};

// The lines of a text, without their line breaks.
template <typename Visit>
void probe_each_line(std::string_view text, Visit visit) {
  // `visit` returns true to stop the walk. A last line without a line break is still visited,
  // while a break at the very end adds no empty line after it.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (visit(text.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// The kB figure of a /proc/meminfo line "<label>: <number> kB".
std::optional<double> probe_meminfo_kib(std::string_view meminfo, std::string_view label) {
  std::optional<double> found;
  // The first line with this label settles the result, even when its number cannot be read;
  // `found` is then empty. The whole label has to match, so looking for "MemTotal" is not
  // satisfied by a longer label that contains it.
  probe_each_line(meminfo, [&](std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || trim_space(line.substr(0, colon)) != label) {
      return false;
    }
    std::string_view rest = trim_space(line.substr(colon + 1));
    if (rest.ends_with("kB")) rest = trim_space(rest.substr(0, rest.size() - 2));
    found = parallel_number_text(rest);
    return true;
  });
  return found;
}

// Fallback for when /proc/meminfo gives no figures. It counts free and buffer memory as available;
// the page cache is left out because sysinfo does not report it, so the figure tends to be lower
// than MemAvailable.
std::optional<MemoryFigures> probe_sysinfo_memory() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return std::nullopt;
  // The counts are in units of mem_unit bytes. Converting to double before multiplying avoids an
  // integer overflow on large totals.
  const double unit = info.mem_unit == 0 ? 1.0 : static_cast<double>(info.mem_unit);
  return MemoryFigures{static_cast<double>(info.totalram) * unit,
                       static_cast<double>(info.freeram + info.bufferram) * unit};
}

// A size member: a JSON number, or a string holding a decimal number; 0 for
// anything else.
double probe_model_size(const base::Json& model, const char* key) {
  const auto it = model.find(key);
  if (it == model.end()) return 0;
  if (it->is_number()) return it->get<double>();
  if (!it->is_string()) return 0;
  return parallel_number_text(it->get_ref<const std::string&>()).value_or(0.0);
}

RunningModel probe_running_model(const base::Json& element) {
  RunningModel model;
  if (!element.is_object()) return model;
  // "model" wins by being present: if it is there but not a string, the name stays empty and
  // "name" is not consulted.
  if (const auto named = element.find("model"); named != element.end()) {
    if (named->is_string()) model.name = named->get<std::string>();
  } else if (const auto name = element.find("name"); name != element.end() && name->is_string()) {
    model.name = name->get<std::string>();
  }
  model.size = probe_model_size(element, "size");
  model.size_vram = probe_model_size(element, "size_vram");
  return model;
}

bool probe_usable_size(double bytes) { return std::isfinite(bytes) && bytes >= 0; }

}  // namespace

// Gives both figures or none, so a text without MemAvailable sends probe_memory on to sysinfo. The
// kernel's kB are units of 1024 bytes: 16384 kB becomes 16777216.
std::optional<MemoryFigures> read_meminfo_figures(std::string_view meminfo) {
  const std::optional<double> total = probe_meminfo_kib(meminfo, "MemTotal");
  const std::optional<double> available = probe_meminfo_kib(meminfo, "MemAvailable");
  if (!total || !available) return std::nullopt;
  return MemoryFigures{*total * 1024.0, *available * 1024.0};
}

std::optional<MemoryFigures> probe_memory() {
  std::optional<MemoryFigures> figures;
  std::ifstream file("/proc/meminfo", std::ios::binary);
  if (file) {
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    figures = read_meminfo_figures(text);
  }
  if (!figures) figures = probe_sysinfo_memory();
  // Checks whichever source supplied the figures. A total of 0 is a failed reading, whereas 0
  // available is a valid answer that leads to an empty budget.
  if (!figures || !probe_usable_size(figures->total_bytes) ||
      !probe_usable_size(figures->available_bytes) || figures->total_bytes == 0) {
    return std::nullopt;
  }
  return figures;
}

// Reads a line such as "Pages free: 1234." and drops the closing full stops before parsing, which
// gives 1234.
std::optional<double> read_vm_stat_value(std::string_view output, std::string_view label) {
  std::optional<double> found;
  probe_each_line(output, [&](std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || trim_space(line.substr(0, colon)) != label) {
      return false;
    }
    std::string_view rest = trim_space(line.substr(colon + 1));
    while (rest.ends_with('.')) rest.remove_suffix(1);
    found = parallel_number_text(rest);
    // Unlike the meminfo search, a matching line with an unreadable number does not end the walk;
    // a later line with the same label can still supply the value.
    return found.has_value();
  });
  return found;
}

// An empty optional means the state of the server is unknown, which makes probe_dispatch_capacity
// refuse; an empty vector means it answered without listing models, and the calculation goes on.
// Callers have to keep the two apart.
std::optional<std::vector<RunningModel>> probe_running_models(std::string_view base_url,
                                                              const base::Clock* clock) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  HttpClientOptions options;
  options.connect_timeout = kRunningModelsLimit;
  options.total_timeout = kRunningModelsLimit;
  options.user_agent = "kavrik-parallel";
  options.clock = clock;
  const HttpClient client(std::move(options));
  HttpRequest request;
  // Trailing slashes were removed above, so the path joins with exactly one slash whichever way
  // the base URL was written.
  request.url = std::string(base_url) + "/api/ps";
  const auto response = client.send(request);
  if (!response || (response->head.status >= 400 && response->head.status <= 599)) {
    return std::nullopt;
  }
  const std::optional<base::Json> reply = base::tryParseJson(response->body);
  if (!reply) return std::nullopt;
  std::vector<RunningModel> models;
  if (!reply->is_object()) return models;
  const auto list = reply->find("models");
  if (list == reply->end() || !list->is_array()) return models;
  for (const base::Json& element : *list) {
    RunningModel model = probe_running_model(element);
    // Gives up the whole answer instead of skipping the element, because a shortened list could
    // hide a loaded model from the eviction check.
    if (!probe_usable_size(model.size) || !probe_usable_size(model.size_vram)) return std::nullopt;
    models.push_back(std::move(model));
  }
  return models;
}

CapacityProbes system_capacity_probes(std::string base_url) {
  CapacityProbes probes;
  probes.memory = [] { return probe_memory(); };
  // The closure owns its copy of the URL, so the probes may outlive the caller's string. Each call
  // asks the server again.
  probes.running_models = [url = std::move(base_url)] { return probe_running_models(url); };
  return probes;
}

}  // namespace kavrik
