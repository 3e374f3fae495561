// "Fill from document" on the record page: choosing the document, merging
// its reading into the draft and the message that says what happened.

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>

#include <QtCore/QPointer>

#include <filesystem>
#include <utility>

#include "base/log.h"
#include "cell_parts.h"
#include "corvanta_app/fill.h"
#include "corvanta_app/record_page.h"
#include "corvanta_app/theme.h"
#include "corvanta_core/records/records.h"
#include "line_icons.h"

namespace corvanta {
namespace {

using base::Json;
namespace fs = std::filesystem;

constexpr const char* kFillText = "Fill from document";
constexpr const char* kReadingText = "Reading…";

// Empty: none, "", or still exactly the draft of the field's default.
bool emptyDraft(const Field& field, const Json& draft, const Json& defaults) {
  if (draft.is_null() || (draft.is_string() && draft.get_ref<const std::string&>().empty())) {
    return true;
  }
  const auto preset = defaults.find(field.name);
  return preset != defaults.end() && !preset->is_null() && draft == toDraft(field, *preset);
}

// Puts the document into the first empty file field (image field, for an
// image) that takes it.
void keepDocument(Records& records, const Entity& entity, const std::string& path, FormFill& fill) {
  const bool image = isImageDocument(path);
  for (const Field& field : entity.fields) {
    if (field.type != FieldType::File && !(image && field.type == FieldType::Image)) continue;
    if (!fill.draft.value(field.name, Json()).is_null()) continue;
    try {
      fill.draft[field.name] = records.storeFile(field, path);
    } catch (const RecordError&) {
      continue;
    } catch (const fs::filesystem_error&) {
      continue;
    }
    fill.keptIn = detail::shownLabel(field);
    return;
  }
}

std::string firstUpper(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

FormFill fillForm(Records& records, const Entity& entity, const Json& draft, const Json& lines,
                  const Json& defaults, const Extraction& extraction,
                  const std::string& documentPath) {
  FormFill fill;
  fill.draft = draft;
  fill.lines = lines;
  keepDocument(records, entity, documentPath, fill);
  for (const auto& [name, value] : extraction.values.items()) {
    const Field* field = entity.field(name);
    if (field == nullptr) continue;
    Json shown = toDraft(*field, value);
    const Json held = fill.draft.value(name, Json());
    if (emptyDraft(*field, held, defaults)) {
      fill.draft[name] = std::move(shown);
      fill.filled.insert(name);
      ++fill.fields;
    } else if (held != shown) {
      fill.kept.push_back(detail::shownLabel(*field));
    }
  }
  const AppModel& model = records.model();
  for (const auto& [name, rows] : extraction.lines.items()) {
    const Entity* line = model.entity(name);
    if (line == nullptr || !rows.is_array()) continue;
    const Json held = fill.lines.value(name, Json::array());
    if (held.is_array() && !held.empty()) {
      fill.kept.push_back(detail::shownPlural(*line));
      continue;
    }
    Json shown = Json::array();
    for (const Json& row : rows) {
      if (!row.is_object()) continue;
      Json drafted = Json::object();
      for (const auto& [fieldName, value] : row.items()) {
        if (const Field* field = line->field(fieldName)) {
          drafted[fieldName] = toDraft(*field, value);
        }
      }
      shown.push_back(std::move(drafted));
    }
    fill.rows += static_cast<int>(shown.size());
    fill.lines[name] = std::move(shown);
  }
  return fill;
}

std::string fillMessage(const FormFill& fill, const std::string& fileName,
                        const std::optional<std::string>& note,
                        const std::vector<std::string>& notes) {
  std::vector<std::string> lines;
  if (fill.fields > 0 || fill.rows > 0) {
    std::string first = "Filled " + detail::countedText(fill.fields, "field");
    if (fill.rows > 0) first += " and " + detail::countedText(fill.rows, "line");
    lines.push_back(first + " from " + fileName + ". Check them, then save.");
  } else {
    lines.push_back("Nothing in " + fileName + " fills an empty field.");
  }
  if (fill.keptIn) lines.push_back("The document is kept in " + *fill.keptIn + ".");
  if (!fill.kept.empty()) {
    std::string kept = "Kept as you had them: ";
    for (std::size_t i = 0; i < fill.kept.size(); ++i) {
      kept += (i > 0 ? ", " : "") + fill.kept[i];
    }
    lines.push_back(kept + ".");
  }
  if (note) lines.push_back(firstUpper(*note) + ".");
  lines.insert(lines.end(), notes.begin(), notes.end());
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
  return text;
}

void RecordPage::addFillButton(QHBoxLayout* header) {
  if (!_options.documents.readDocument) return;
  _fill = new QPushButton(kFillText, _content);
  _fill->setObjectName("record-fill");
  connect(_fill, &QPushButton::clicked, this, [this] { fillFromDocument(); });
  header->addWidget(_fill, 0, Qt::AlignTop);
}

void RecordPage::refreshFill() {
  for (const auto& [name, editor] : _editors) editor->setFromDocument(_filled.count(name) != 0);
  if (_fill == nullptr) return;
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  _fill->setEnabled(!_reading);
  _fill->setText(_reading ? kReadingText : kFillText);
  _fill->setIcon(
      detail::lineIcon(_reading ? detail::LineIcon::Progress : detail::LineIcon::Document,
                       _reading ? scheme.amber : scheme.onSurface, 16));
}

void RecordPage::fillFromDocument() {
  if (_gone || _id || _reading || !_options.documents.readDocument) return;
  QPointer<RecordPage> alive(this);
  ChosenPath chosen = [alive](std::optional<std::string> path) {
    if (alive && path) alive->readDocument(*path);
  };
  if (_options.documents.pickDocument) return _options.documents.pickDocument(this, chosen);
  if (_options.platform != nullptr) _options.platform->chooseFile(this, documentTypes(), chosen);
}

void RecordPage::readDocument(const std::string& path) {
  if (_gone || _id || _reading) return;
  Records& records = _store.records();
  const Entity* entity = records.model().entity(_entity);
  if (entity == nullptr) return;
  _reading = true;
  refresh();
  const ExtractRequest request = extractionRequest(records.model(), *entity);
  QPointer<RecordPage> alive(this);
  _stopReading = _options.documents.readDocument(request, path, [alive, path](DocumentRead read) {
    if (!alive) return;
    alive->_stopReading = nullptr;
    alive->takeReading(std::move(read), path);
  });
}

void RecordPage::takeReading(DocumentRead read, const std::string& path) {
  _reading = false;
  try {
    if (!read) throw ExtractError(read.error());
    Records& records = _store.records();
    const Entity* entity = records.model().entity(_entity);
    if (_gone || entity == nullptr) return refresh();
    const Extraction extraction = readExtraction(records, *entity, read->answer);
    const Json defaults = _id ? Json::object() : records.defaults(*entity);
    FormFill fill = fillForm(records, *entity, _draft, _lines, defaults, extraction, path);
    _draft = std::move(fill.draft);
    _lines = std::move(fill.lines);
    _filled.insert(fill.filled.begin(), fill.filled.end());
    _dirty = _dirty || fill.fields > 0 || fill.rows > 0;
    recompute();
    refresh();
    _actions.showMessage(
        fillMessage(fill, fs::path(path).filename().string(), read->note, extraction.notes),
        kFillMessageShown);
  } catch (const ExtractError& error) {
    refresh();
    _actions.showMessage(std::string("Could not read the document: ") + error.what());
  } catch (const std::exception& error) {
    // Not a reading failure the person can act on: the form stays as it was.
    base::logger("corvanta.fill")->warn("filling from {} failed: {}", path, error.what());
    refresh();
  }
}

}  // namespace corvanta
