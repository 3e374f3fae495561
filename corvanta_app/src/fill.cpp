// The document functions of "Fill from document": the chooser's types and
// the default reading through a kavrik of its own, with Ollama asked
// directly as the fall-back.

#include "corvanta_app/fill.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/text.h"
#include "corvanta_app/api_key_check.h"
#include "corvanta_app/document_reader.h"
#include "corvanta_core/acp/kavrik_home.h"
#include "corvanta_core/vision/document_image.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

// Lower case and without the dot, because isImageDocument compares in that form. documentTypes
// offers the same list and adds pdf.
constexpr const char* kImageExtensions[] = {"jpg",  "jpeg", "png", "gif", "webp",
                                            "heic", "bmp",  "tif", "tiff"};

std::string cannotReadImages(const std::string& model) {
  return model +
         " cannot read images; name one that can in the agent settings (model for "
         "reading documents)";
}

// One reading through the agent, shared by its steps; `done` is dropped
// when the reading is stopped.
struct AgentDocumentRead {
  // The loop and the secret store are references and must outlive the reading.
  base::RunLoop& loop;
  SecretStore& secrets;
  ThroughAgentOptions options;
  ExtractRequest request;
  std::string path;
  std::function<void(DocumentRead)> done;
  // Settings and image are filled by startReading; launchReader and askOllama rely on both.
  AgentSettings settings;
  DocumentImage image;
  // Set only while the agent is reading, and cleared when it reports or is stopped.
  std::function<void()> stopAgent;

  // Also true after finish, since both ways empty done. The steps that wait for an answer test it
  // before going on.
  bool stopped() const { return !done; }
  void finish(DocumentRead result) {
    if (auto then = std::exchange(done, nullptr)) then(std::move(result));
  }
};

using SharedRead = std::shared_ptr<AgentDocumentRead>;

// Asks Ollama directly, with the one image the agent could not take.
void askOllama(const SharedRead& read) {
  // askVision returns the answer itself, so this call lasts until Ollama has answered or failed.
  // An ExtractError becomes a failed result instead of escaping into the loop.
  try {
    base::Json answer =
        askVision(ollamaUrl(read->options.places.env), read->settings.documentModel(),
                  read->request, {read->image.jpeg}, read->options.vision);
    read->finish(DocumentAnswer{std::move(answer), read->image.note});
  } catch (const ExtractError& error) {
    read->finish(tl::unexpected(std::string(error.what())));
  }
}

void launchReader(const SharedRead& read, std::string key) {
  AgentReadSetup setup;
  setup.settings = read->settings;
  setup.root = read->options.places.root;
  setup.apiKey = std::move(key);
  setup.userConfig = defaultKavrikConfig(read->options.places.env);
  // A given environment replaces that of the running program as a whole; the two are not merged.
  setup.environment = read->options.environment.value_or(currentEnvironment());
  setup.temporaryRoot = read->options.temporaryRoot;
  setup.process = read->options.process;
  setup.limits = read->options.limits;
  // readThroughAgent reports from the loop and not before it returns, so the callback's clearing
  // of stopAgent comes after this assignment. The stop function holds its reading weakly, so
  // storing it here makes no ownership circle.
  read->stopAgent = readThroughAgent(
      read->loop, std::move(setup), read->request, read->image.jpeg,
      [read](AgentReadResult result) {
        read->stopAgent = nullptr;
        if (read->stopped()) return;
        if (result) return read->finish(DocumentAnswer{std::move(*result), read->image.note});
        // Set only for Ollama, when the agent could not be started or takes no images. Other
        // failures go to the person as they are.
        if (result.error().fallBack) return askOllama(read);
        read->finish(tl::unexpected(result.error().message));
      });
}

// The settings, the Ollama check and the image: everything before the
// agent, in that order, so that a model without vision stops the reading
// before the document is converted.
void startReading(const SharedRead& read) {
  try {
    read->settings = AgentSettings::load(read->options.places);
    // Thrown so that missing settings, a failed Ollama check and an unreadable document all end in
    // the one catch below.
    if (!read->settings.configured) {
      throw ExtractError(
          "the agent is not set up yet: open the agent and choose a model server and a model "
          "first");
    }
    if (read->settings.backend == ModelBackend::Ollama) {
      checkOllama(ollamaUrl(read->options.places.env), read->settings.documentModel(),
                  read->options.vision);
    }
    read->image = documentImage(read->path);
  } catch (const ExtractError& error) {
    return read->finish(tl::unexpected(std::string(error.what())));
  }
  // The key arrives through a callback, and the reading may have been stopped by then, hence the
  // test at each step. An empty key skips the key check and goes straight to the agent.
  Credentials(read->secrets).modelServerApiKey(read->settings.backend, [read](std::string key) {
    if (read->stopped()) return;
    if (key.empty()) return launchReader(read, std::move(key));
    apiKeyProblem(
        read->loop, commandLine(read->settings.kavrik), read->options.places,
        [read, key](std::optional<std::string> problem) {
          if (read->stopped()) return;
          if (problem) return read->finish(tl::unexpected(*problem));
          launchReader(read, key);
        },
        read->options.versionLimit);
  });
}

}  // namespace

FileTypes documentTypes() {
  FileTypes types{"Documents", {"public.image", "com.adobe.pdf"}, {}};
  for (const char* extension : kImageExtensions) types.extensions.emplace_back(extension);
  types.extensions.emplace_back("pdf");
  return types;
}

// Judges by the name alone, without opening the file: "scan.JPG" gives "jpg" and is an image. A
// pdf or a name without an extension is not; the empty case must return before substr(1), which
// would throw on it.
bool isImageDocument(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  if (extension.empty()) return false;
  extension = base::asciiLower(extension.substr(1));
  return std::any_of(std::begin(kImageExtensions), std::end(kImageExtensions),
                     [&](const char* known) { return extension == known; });
}

void checkOllama(const std::string& address, const std::string& model,
                 const VisionTimeouts& timeouts) {
  // No list at all means the question failed, while a list without "vision" means that the model
  // answers but takes no images; each has its own message.
  const std::optional<std::vector<std::string>> capabilities =
      modelCapabilities(address, model, timeouts);
  if (!capabilities) {
    throw ExtractError("cannot ask " + model + ": Ollama is not running at " + address +
                       ", or has no such model");
  }
  if (std::find(capabilities->begin(), capabilities->end(), "vision") == capabilities->end()) {
    throw ExtractError(cannotReadImages(model));
  }
}

// The returned function can be used for many readings, so each one copies the options. It keeps
// references to the loop and the secrets, which must live as long as it does.
ReadDocument throughAgent(base::RunLoop& loop, SecretStore& secrets, ThroughAgentOptions options) {
  return [&loop, &secrets, options = std::move(options)](
             const ExtractRequest& request, const std::string& path,
             std::function<void(DocumentRead)> done) -> std::function<void()> {
    auto read = std::make_shared<AgentDocumentRead>(
        AgentDocumentRead{loop, secrets, options, request, path, std::move(done), {}, {}, {}});
    // Posted so that the caller has the stop function before any work begins. A stop that comes
    // first empties done, and the reading never starts.
    loop.post([read] {
      if (!read->stopped()) startReading(read);
    });
    return [weak = std::weak_ptr<AgentDocumentRead>(read)] {
      auto read = weak.lock();
      if (!read) return;
      // Emptied before the agent is stopped, so a late answer finds the reading stopped. Before
      // the agent is launched there is no stopAgent, and the emptied done alone ends the reading
      // at its next step.
      read->done = nullptr;
      if (auto stop = std::exchange(read->stopAgent, nullptr)) stop();
    };
  };
}

}  // namespace corvanta
