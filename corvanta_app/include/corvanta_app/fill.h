#pragma once
// Filling a new record from a document: the person chooses a picture or PDF
// of it, a vision model reads it, and what it found fills the empty fields
// and the line items of the form; nothing is saved. This header holds the
// two replaceable document functions the record page calls (choosing the
// document and reading it), the default reading through a short-lived
// kavrik of its own with the Ollama server asked directly as the fall-back,
// and the pure step that merges a reading into a form's draft.
//
// Threading: the GUI thread, which also drives the run loop; every
// completion runs there, never inside the call that started it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tl/expected.hpp>
#include "base/clock.h"
#include "base/json.h"
#include "base/run_loop.h"
#include "corvanta_app/agent_process.h"
#include "corvanta_app/agent_settings.h"
#include "corvanta_app/credentials.h"
#include "corvanta_app/platform.h"
#include "corvanta_core/acp/extract_acp.h"
#include "corvanta_core/model.h"
#include "corvanta_core/vision/extraction.h"
#include "corvanta_core/vision/vision_client.h"

namespace corvanta {

class Records;

// What a reading gave: the model's answer (a JSON object) and a note on the
// document ("only the first of 2 pages was read"), or none.
struct DocumentAnswer {
  base::Json answer = base::Json::object();
  std::optional<std::string> note;
};

// A reading, or why it failed in words for the person (the text that
// follows "Could not read the document: ").
using DocumentRead = tl::expected<DocumentAnswer, std::string>;

// Reads the document at the path for the request. `done` runs once, later,
// unless the returned stop ran first: then it never runs, and whatever the
// reading started (an agent, its folder) still goes.
using ReadDocument =
    std::function<std::function<void()>(const ExtractRequest& request, const std::string& path,
                                        std::function<void(DocumentRead)> done)>;

// Asks the person for a document; `done` gets its path, or none.
using PickDocument = std::function<void(QWidget* parent, ChosenPath done)>;

// The record page's document functions. Without readDocument the page
// offers no "Fill from document".
struct DocumentFunctions {
  // Empty: the platform's file chooser for "Documents" (documentTypes).
  PickDocument pickDocument;
  ReadDocument readDocument;
};

// The group "Documents": jpg, jpeg, png, gif, webp, heic, bmp, tif, tiff
// and pdf, and the system types public.image and com.adobe.pdf.
FileTypes documentTypes();

// Whether the path's extension, in lower case, is one of an image.
bool isImageDocument(const std::string& path);

struct ThroughAgentOptions {
  // The settings root (host.json, kavrik_read_home) and the environment
  // (OLLAMA_HOST, the person's own kavrik configuration).
  AgentPlaces places = AgentPlaces::current();
  // The agent's base environment; nullopt takes the application's own.
  std::optional<std::map<std::string, std::string>> environment;
  // Where the "cv_read…" folders are made.
  std::filesystem::path temporaryRoot = std::filesystem::temp_directory_path();
  AgentProcessOptions process;
  AcpReadLimits limits;
  VisionTimeouts vision;
  // The launch check's limit (the agent program's --version).
  base::Duration versionLimit{10'000};
};

// The default reading: the saved agent settings' document model, checked
// first with the Ollama server when the backend is "ollama"; the document
// turned into one JPEG; read through a kavrik of its own (readThroughAgent)
// with the backend's stored API key; and, when that agent takes no images or
// does not start and the backend is "ollama", asked of Ollama directly. The
// loop and the secret store must outlive every reading.
ReadDocument throughAgent(base::RunLoop& loop, SecretStore& secrets,
                          ThroughAgentOptions options = {});

// Fails with an ExtractError unless the Ollama server at the address answers
// for the model and lists "vision" among its capabilities. Blocks for at
// most the time-outs' show limit.
void checkOllama(const std::string& address, const std::string& model,
                 const VisionTimeouts& timeouts = {});

// A reading merged into a new record's form.
struct FormFill {
  base::Json draft = base::Json::object();
  base::Json lines = base::Json::object();
  // The fields now holding what the document gave.
  std::set<std::string> filled;
  int fields = 0;
  int rows = 0;
  // The labels of what stayed as the person had it.
  std::vector<std::string> kept;
  // The label of the field the document is now kept in.
  std::optional<std::string> keptIn;
};

// Fills the draft and line rows (draft forms, as the record page keeps
// them) of a record of `entity` from the extraction: the document goes into
// the first empty file field (or image field, for an image) that takes it,
// copied into the application's files; each value fills its field when the
// field is empty (none, "", or still the draft of its default), else the
// field's label is kept; a line entity without rows takes the extracted
// rows, one with rows is kept as it is.
FormFill fillForm(Records& records, const Entity& entity, const base::Json& draft,
                  const base::Json& lines, const base::Json& defaults, const Extraction& extraction,
                  const std::string& documentPath);

// The lines of the message after a fill, joined by line breaks: what was
// filled (or "Nothing in <file> fills an empty field."), where the document
// is kept, what was kept, the reading's note and the extraction's notes.
std::string fillMessage(const FormFill& fill, const std::string& fileName,
                        const std::optional<std::string>& note,
                        const std::vector<std::string>& notes);

// How long the message after a fill stays.
inline constexpr base::Duration kFillMessageShown{8000};

}  // namespace corvanta
