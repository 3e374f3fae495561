/*
 * Builds and runs the dialog that chooses which model server, model and program the agent uses.
 * Its constructor lays out the widgets and starts a key read; the key's arrival starts a probe of
 * the server, and the probe's answer is stored in _probe and drawn by redraw(), which derives the
 * visible state from _backend, _probe, _keyError and the model text. Switching the backend runs
 * the same chain again. Saving stores an edited key first and writes the settings only once that
 * succeeded. Answers can arrive late, so callbacks check that the dialog still exists and that
 * their backend or check number is still current.
 */
#include "corvanta_app/agent_setup.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "cell_parts.h"
#include "corvanta_app/theme.h"

namespace corvanta {
namespace {

// The keys written to the settings, index for index with kGroupLabels and with Parts::groups.
// Index 0 is treated specially below: its box is locked on and save() writes it whatever the box
// says, so "core" must stay first.
constexpr const char* kGroups[] = {"core", "logic", "views", "data", "process"};
constexpr const char* kGroupLabels[] = {"Tables and fields", "States, rules and formulas",
                                        "Lists, views and summaries", "Records and imports",
                                        "Automations"};
// Shown as placeholder text, so it vanishes as soon as a new key is typed.
constexpr const char* kKeyUnreadable = "The stored key could not be read; type a new one";

// The result is built within the same expression, while the temporary text that trim() reads is
// still alive.
std::string trimmed(const QLineEdit* edit) {
  return std::string(base::trim(edit->text().toStdString()));
}

// These labels wrap, so their height depends on the dialog's width; redraw() takes that into
// account when it sizes the window.
QLabel* helpLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setProperty("role", "muted");
  label->setWordWrap(true);
  return label;
}

QLineEdit* lineEdit(const char* key, const std::string& text, QWidget* parent) {
  auto* edit = new QLineEdit(QString::fromStdString(text), parent);
  edit->setObjectName(key);
  return edit;
}

}  // namespace

// The widgets that code after construction needs to reach. The pointers own nothing: each widget
// has the dialog or one of its child widgets as parent, and Qt deletes it with that parent.
struct AgentSetupDialog::Parts {
  // In the order of kModelBackends; redraw() pairs the two by index.
  std::vector<QPushButton*> backends;
  QWidget* urlBox = nullptr;
  QLineEdit* url = nullptr;
  QLabel* urlHelp = nullptr;
  QLineEdit* key = nullptr;
  QToolButton* keyShow = nullptr;
  QLabel* keyError = nullptr;
  QLabel* status = nullptr;
  QPushButton* getOllama = nullptr;
  QPushButton* checkAgain = nullptr;
  // Only a way to pick: a choice is copied into model at once.
  QComboBox* modelList = nullptr;
  // Holds the chosen model even while it is hidden behind the list. Saving, the Save button's
  // state and the list's selection all read this field.
  QLineEdit* model = nullptr;
  QLabel* modelHelp = nullptr;
  QPushButton* advancedToggle = nullptr;
  QWidget* advanced = nullptr;
  QLineEdit* ctx = nullptr;
  std::vector<QCheckBox*> groups;
  QLineEdit* vision = nullptr;
  QLineEdit* program = nullptr;
  QLineEdit* server = nullptr;
  QLabel* savedIn = nullptr;
  QPushButton* save = nullptr;
};

// Nothing is asked of the server directly from here: the last two calls draw the waiting state and
// start the key read, whose answer starts the first check. With first set, an introduction is
// shown and the model field starts empty.
AgentSetupDialog::AgentSetupDialog(AgentSettings& settings, bool first, AgentSetupOptions options,
                                   QWidget* parent)
    : QDialog(parent),
      _settings(settings),
      _options(std::move(options)),
      _backend(settings.backend),
      _parts(std::make_unique<Parts>()) {
  setObjectName("agent-setup");
  setWindowTitle("Set up the agent");
  // The default probe needs _options.loop; loadKey() also posts to that loop when it has no key to
  // read.
  if (!_options.probe) _options.probe = httpProbe(*_options.loop, _options.places.env);
  if (!_options.openUrl) {
    _options.openUrl = [](const std::string& url) {
      QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
    };
  }
  Parts& parts = *_parts;
  auto* column = new QVBoxLayout(this);
  // The margins of the application's other dialogs.
  column->setContentsMargins(24, 20, 24, 18);
  column->setSpacing(10);
  auto* title = new QLabel(first ? "Set up the agent" : "Agent settings", this);
  title->setProperty("role", "headline");
  column->addWidget(title);
  if (first) {
    column->addWidget(helpLabel(
        "The agent builds this app from what you describe. It runs on a model server on this "
        "computer or elsewhere; Vemilota does not come with one. Say which server and which "
        "model, and it is ready.",
        this));
  }
  auto* serverLabel = new QLabel("MODEL SERVER", this);
  // Lightness runs from 0 to 255, so a window colour of lightness 40 picks the dark scheme and one
  // of 240 the light scheme.
  const ColorScheme& scheme = palette().color(QPalette::Window).lightness() < 128
                                  ? Ledger::darkScheme()
                                  : Ledger::lightScheme();
  const TextStyle label = Ledger::label(scheme);
  serverLabel->setFont(label.font);
  column->addWidget(serverLabel);
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  for (const auto& [backend, word] : kModelBackends) {
    auto* segment = new QPushButton(QString::fromStdString(backendLabel(backend)), this);
    segment->setObjectName(QString::fromStdString("setup-backend " + std::string(word)));
    segment->setCheckable(true);
    // The init capture copies the structured binding's value into the handler. Clicking the active
    // segment would uncheck it, as the button is checkable, but chooseBackend() calls redraw(),
    // which checks it again.
    QObject::connect(segment, &QPushButton::clicked, this,
                     [this, backend = backend] { chooseBackend(backend); });
    parts.backends.push_back(segment);
    segments->addWidget(segment);
  }
  segments->addStretch(1);
  column->addLayout(segments);

  parts.urlBox = new QWidget(this);
  auto* urlColumn = new QVBoxLayout(parts.urlBox);
  urlColumn->setContentsMargins(0, 0, 0, 0);
  urlColumn->addWidget(new QLabel("Server URL", parts.urlBox));
  parts.url = lineEdit("setup-url", settings.baseUrl, parts.urlBox);
  urlColumn->addWidget(parts.url);
  parts.urlHelp = helpLabel("", parts.urlBox);
  urlColumn->addWidget(parts.urlHelp);
  urlColumn->addWidget(new QLabel("API key", parts.urlBox));
  auto* keyRow = new QHBoxLayout;
  parts.key = lineEdit("setup-key", "", parts.urlBox);
  parts.key->setEchoMode(QLineEdit::Password);
  parts.key->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                                 Qt::ImhSensitiveData);
  keyRow->addWidget(parts.key, 1);
  parts.keyShow = new QToolButton(parts.urlBox);
  parts.keyShow->setObjectName("setup-key-show");
  parts.keyShow->setText("Show");
  parts.keyShow->setToolTip("Show the key");
  keyRow->addWidget(parts.keyShow);
  urlColumn->addLayout(keyRow);
  urlColumn->addWidget(
      helpLabel("kept in the system keyring; empty when the server needs none", parts.urlBox));
  parts.keyError = new QLabel(parts.urlBox);
  parts.keyError->setObjectName("setup-key-error");
  parts.keyError->setProperty("role", "error");
  parts.keyError->setWordWrap(true);
  urlColumn->addWidget(parts.keyError);
  column->addWidget(parts.urlBox);
  QObject::connect(parts.url, &QLineEdit::returnPressed, this, [this] { check(); });
  QObject::connect(parts.key, &QLineEdit::returnPressed, this, [this] { check(); });
  // textEdited fires for typing and pasting but not for setText(), so filling in the stored key
  // does not count as an edit and does not cause it to be written back on saving.
  QObject::connect(parts.key, &QLineEdit::textEdited, this, [this] {
    _keyEdited = true;
    _parts->key->setPlaceholderText("");
  });
  QObject::connect(parts.keyShow, &QToolButton::clicked, this, [this] {
    const bool show = _parts->key->echoMode() == QLineEdit::Password;
    _parts->key->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    _parts->keyShow->setToolTip(show ? "Hide the key" : "Show the key");
    _parts->keyShow->setText(show ? "Hide" : "Show");
  });

  parts.status = new QLabel(this);
  parts.status->setObjectName("setup-status");
  parts.status->setWordWrap(true);
  column->addWidget(parts.status);
  auto* statusRow = new QHBoxLayout;
  statusRow->addStretch(1);
  parts.getOllama = new QPushButton("Get Ollama", this);
  parts.getOllama->setObjectName("setup-get-ollama");
  parts.checkAgain = new QPushButton("Check again", this);
  parts.checkAgain->setObjectName("setup-check-again");
  statusRow->addWidget(parts.getOllama);
  statusRow->addWidget(parts.checkAgain);
  column->addLayout(statusRow);
  QObject::connect(parts.getOllama, &QPushButton::clicked, this,
                   [this] { _options.openUrl(kOllamaDownload); });
  QObject::connect(parts.checkAgain, &QPushButton::clicked, this, [this] { check(); });

  column->addWidget(new QLabel("Model", this));
  parts.modelList = new QComboBox(this);
  parts.modelList->setObjectName("setup-model-list");
  parts.modelList->setPlaceholderText("Choose a model");
  column->addWidget(parts.modelList);
  // Left empty on first setup even if the settings name a model. That lets check() fill in the
  // name when the server offers exactly one.
  parts.model = lineEdit("setup-model", first ? "" : settings.model, this);
  column->addWidget(parts.model);
  parts.modelHelp = helpLabel("", this);
  column->addWidget(parts.modelHelp);
  // Keeps the Save button and the list's selection in step with the text, also when code sets it.
  QObject::connect(parts.model, &QLineEdit::textChanged, this, [this] { redraw(); });
  QObject::connect(parts.modelList, qOverload<int>(&QComboBox::activated), this, [this](int at) {
    // The item's data is the bare model name. The visible text may end in " (not on this server)",
    // which must not get into the settings.
    _parts->model->setText(_parts->modelList->itemData(at).toString());
  });

  parts.advancedToggle = new QPushButton("Advanced", this);
  parts.advancedToggle->setObjectName("setup-advanced");
  parts.advancedToggle->setCheckable(true);
  column->addWidget(parts.advancedToggle, 0, Qt::AlignLeft);
  parts.advanced = new QWidget(this);
  auto* advanced = new QVBoxLayout(parts.advanced);
  advanced->setContentsMargins(0, 0, 0, 0);
  advanced->addWidget(new QLabel("Context (tokens)", parts.advanced));
  parts.ctx = lineEdit("setup-ctx", std::to_string(settings.ctx), parts.advanced);
  parts.ctx->setMaximumWidth(160);
  advanced->addWidget(parts.ctx);
  advanced->addWidget(new QLabel("What the agent can work on", parts.advanced));
  // Starts with "core" so that its box is checked even when the stored text leaves it out.
  std::vector<std::string> chosen{"core"};
  // Splits at commas and trims each piece. For "logic, views" (12 characters) the first pass takes
  // "logic" and moves to 6, the second finds no comma, takes " views" up to 12 and trims it, and
  // at becomes 13, which ends the loop. An empty text gives one empty piece, which matches no
  // group.
  for (std::size_t at = 0; at <= settings.groups.size();) {
    std::size_t comma = settings.groups.find(',', at);
    if (comma == std::string::npos) comma = settings.groups.size();
    chosen.emplace_back(base::trim(std::string_view(settings.groups).substr(at, comma - at)));
    at = comma + 1;
  }
  for (std::size_t i = 0; i < std::size(kGroups); ++i) {
    auto* box = new QCheckBox(kGroupLabels[i], parts.advanced);
    box->setObjectName(QString("setup-group ") + kGroups[i]);
    box->setChecked(std::find(chosen.begin(), chosen.end(), kGroups[i]) != chosen.end());
    if (i == 0) box->setEnabled(false);
    parts.groups.push_back(box);
    advanced->addWidget(box);
  }
  advanced->addWidget(new QLabel("Model for reading documents", parts.advanced));
  parts.vision = lineEdit("setup-vision", settings.visionModel, parts.advanced);
  advanced->addWidget(parts.vision);
  advanced->addWidget(
      helpLabel("for Fill from file: on the same server, and it must read "
                "images; empty for the model above",
                parts.advanced));
  advanced->addWidget(new QLabel("Agent program (kavrik)", parts.advanced));
  parts.program = lineEdit("setup-program", settings.kavrik, parts.advanced);
  advanced->addWidget(parts.program);
  advanced->addWidget(new QLabel("Vemilota MCP server command", parts.advanced));
  parts.server = lineEdit("setup-server", settings.server, parts.advanced);
  advanced->addWidget(parts.server);
  advanced->addWidget(helpLabel("--app and --groups are appended", parts.advanced));
  parts.advanced->hide();
  column->addWidget(parts.advanced);
  QObject::connect(parts.advancedToggle, &QPushButton::toggled, parts.advanced,
                   &QWidget::setVisible);

  parts.savedIn = helpLabel(
      QString::fromStdString("Saved in " + AgentSettings::path(_options.places).string()), this);
  parts.savedIn->setObjectName("setup-saved-in");
  column->addWidget(parts.savedIn);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(first ? "Not now" : "Cancel", this);
  cancel->setObjectName("setup-cancel");
  parts.save = new QPushButton("Save", this);
  parts.save->setObjectName("setup-save");
  parts.save->setProperty("filled", true);
  parts.save->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(parts.save);
  column->addLayout(buttons);
  QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  QObject::connect(parts.save, &QPushButton::clicked, this, [this] { save(); });

  // Must be set before the first redraw(), which works out the height of the wrapped labels from
  // this width.
  setFixedWidth(540);
  // The chosen backend's segment in the active colour.
  setStyleSheet(QString("QPushButton:checked { background: %1; color: %2; }")
                    .arg(scheme.primary.name(), scheme.onPrimary.name()));
  redraw();
  loadKey(true);
}

AgentSetupDialog::~AgentSetupDialog() { *_alive = false; }

// _backend has to change before loadKey() runs, since that takes it as the backend whose key is
// wanted. The per-key state is dropped because it belonged to the previous backend; the URL and
// model texts stay as they were.
void AgentSetupDialog::chooseBackend(ModelBackend backend) {
  _backend = backend;
  _keyEdited = false;
  _keyUnreadable = false;
  _keyError.reset();
  redraw();
  loadKey(false);
}

// Without a probe result redraw() shows the "Asking…" line, hides the model list in favour of the
// text field, and hides "Check again" until an answer comes.
void AgentSetupDialog::clearStatus() {
  _probe.reset();
  redraw();
}

// Fills the key field for the current backend, then checks the server with it. The check waits for
// the key so that the probe can be given it.
void AgentSetupDialog::loadKey(bool opening) {
  if (!opening) clearStatus();
  const ModelBackend backend = _backend;
  std::weak_ptr<bool> alive = _alive;
  const auto take = [this, alive, backend](std::string key, bool unreadable) {
    // A read begun for one backend may finish after another was chosen; its key must not land in
    // the other one's field or be sent to its server.
    if (alive.expired() || backend != _backend) return;
    _keyUnreadable = unreadable;
    _parts->key->setText(QString::fromStdString(key));
    _parts->key->setPlaceholderText(unreadable ? kKeyUnreadable : "");
    // setText() above does not set this flag, but typing during a pending read does. That typed
    // text has just been replaced, so it no longer counts as an edit.
    _keyEdited = false;
    // The opening check keeps the waiting line drawn already.
    check();
  };
  // Here there is no key to look up. Posting instead of calling take() directly lets the
  // constructor return and the dialog be shown first; check() ignores answers that arrive while
  // the dialog is not visible.
  if (backend == ModelBackend::Ollama || _options.secrets == nullptr) {
    _options.loop->post([take] { take("", false); });
    return;
  }
  _options.secrets->read(Credentials::modelServerKey(backend),
                         [take](base::Result<std::optional<std::string>> read) {
                           // A failed read empties the field and explains why in the placeholder.
                           // As _keyEdited stays false, saving without typing a key leaves the
                           // stored one alone.
                           if (!read) return take("", true);
                           take(read->has_value() ? std::string(base::trim(**read)) : "", false);
                         });
}

void AgentSetupDialog::check() {
  // Numbers each check so that only the latest one counts. If check 3 is still pending when "Check
  // again" starts check 4, the answer to 3 is dropped, even if it comes last.
  const int number = ++_checks;
  clearStatus();
  std::weak_ptr<bool> alive = _alive;
  _options.probe(_backend, trimmed(_parts->url), _parts->key->text().toStdString(),
                 [this, alive, number](ServerProbe probe) {
                   if (alive.expired() || !isVisible() || number != _checks) return;
                   // A sole model is filled in only when the field is empty, so a name already
                   // typed or loaded is kept. setText() triggers a redraw() while _probe is still
                   // empty; the one below then draws the result.
                   if (trimmed(_parts->model).empty() && probe.models.size() == 1) {
                     _parts->model->setText(QString::fromStdString(probe.models.front()));
                   }
                   _probe = std::move(probe);
                   redraw();
                 });
}

// Fills the list from the probe and selects the current model. It reads _probe without a test, so
// it may run only when there is a result; redraw() calls it only when that result has models.
void AgentSetupDialog::rebuildModels() {
  Parts& parts = *_parts;
  const std::string identity =
      std::string(backendWord(_backend)) + " " + (_probe ? _probe->url : "");
  const std::string model = trimmed(parts.model);
  QComboBox* list = parts.modelList;
  list->blockSignals(true);
  // The items are kept while the backend and URL stay the same, as redraw() runs on each change of
  // the model text. The exception is a first entry for a missing model that is no longer chosen:
  // after "a (not on this server)" is replaced by a choice of "b", the list is rebuilt without
  // "a".
  if (identity != _modelsFor || list->count() == 0 ||
      (list->itemData(0).toString().toStdString() != model &&
       list->itemText(0).endsWith(" (not on this server)"))) {
    list->clear();
    _modelsFor = identity;
  }
  const std::vector<std::string>& models = _probe->models;
  const bool missing =
      !model.empty() && std::find(models.begin(), models.end(), model) == models.end();
  if (list->count() == 0) {
    if (missing) {
      list->addItem(QString::fromStdString(model + " (not on this server)"),
                    QString::fromStdString(model));
    }
    for (const std::string& name : models) {
      list->addItem(QString::fromStdString(name), QString::fromStdString(name));
    }
  }
  // With an empty model name findData() gives -1, so nothing is selected and the "Choose a model"
  // placeholder shows.
  list->setCurrentIndex(list->findData(QString::fromStdString(model)));
  list->blockSignals(false);
}

// Brings the widgets in line with the current state and changes none of that state except the
// list's bookkeeping in rebuildModels(). Call it after changing _backend, _probe or _keyError.
void AgentSetupDialog::redraw() {
  Parts& parts = *_parts;
  for (std::size_t i = 0; i < parts.backends.size(); ++i) {
    parts.backends[i]->setChecked(kModelBackends[i].first == _backend);
  }
  const bool lmStudio = _backend == ModelBackend::LmStudio;
  parts.urlBox->setVisible(_backend != ModelBackend::Ollama);
  parts.urlHelp->setText(lmStudio ? "the /v1 URL; empty for LM Studio on this computer"
                                  : "the /v1 URL of the server");
  parts.url->setPlaceholderText(lmStudio ? "http://127.0.0.1:1234/v1"
                                         : "https://api.example.com/v1");
  parts.keyError->setVisible(_keyError.has_value());
  parts.keyError->setText(QString::fromStdString(_keyError.value_or("")));
  const std::string label = backendLabel(_backend);
  if (!_probe) {
    parts.status->setText(QString::fromStdString("Asking " + label + " for its models…"));
    parts.status->setProperty("role", "");
  } else if (!_probe->problem) {
    const std::size_t n = _probe->models.size();
    parts.status->setText(
        QString::fromStdString("✓ " + label + " is running at " + _probe->url + ": " +
                               detail::countedText(std::int64_t(n), "model") + "."));
    parts.status->setProperty("role", "");
  } else {
    parts.status->setText(QString::fromStdString("✕ " + *_probe->problem));
    parts.status->setProperty("role", "error");
  }
  // A style rule that depends on a property is evaluated when the widget is polished, so a new
  // "role" takes effect only after this.
  parts.status->style()->unpolish(parts.status);
  parts.status->style()->polish(parts.status);
  parts.getOllama->setVisible(_probe && _probe->problem && _backend == ModelBackend::Ollama);
  parts.checkAgain->setVisible(_probe.has_value());
  // A server that answers but lists no models counts as running, yet the name still has to be
  // typed.
  const bool withModels = _probe && !_probe->models.empty();
  parts.modelList->setVisible(withModels);
  parts.model->setVisible(!withModels);
  parts.modelHelp->setText(withModels ? "the models this server has"
                                      : "its name on the server, when the server cannot be asked");
  if (withModels) rebuildModels();
  parts.save->setEnabled(!trimmed(parts.model).empty());
  // Room for what is shown now (wrapped lines included).
  if (layout() != nullptr) {
    // Activating first makes the layout use the visibility and texts set above; otherwise the
    // height could come from the previous state.
    layout()->activate();
    setMinimumHeight(layout()->totalHeightForWidth(width()));
    resize(width(), minimumHeight());
  }
}

// Writes the key, if it was edited, and then the settings. The dialog closes only when both
// succeed; a failure leaves it open with a message.
void AgentSetupDialog::save() {
  if (trimmed(_parts->model).empty()) return;
  std::weak_ptr<bool> alive = _alive;
  const auto fill = [this] {
    Parts& parts = *_parts;
    const AgentPlaces& places = _options.places;
    std::string program = trimmed(parts.program);
    if (program.empty()) {
      // An emptied field means the bundled program, else the one findKavrik() finds, else plain
      // "kavrik". findKavrik() is called even when there is a bundled one, because value_or()
      // evaluates its argument first.
      program = places.bundledKavrik().value_or(findKavrik(places).value_or("kavrik"));
    }
    std::string server = trimmed(parts.server);
    if (server.empty()) server = guessServer(places);
    const std::string ctxText = trimmed(parts.ctx);
    int ctx = _settings.ctx;
    const auto [end, error] = std::from_chars(ctxText.data(), ctxText.data() + ctxText.size(), ctx);
    // The whole text must be a number. "8192k" parses as 8192 but stops before the "k", so the
    // previous context size is kept; empty and overflowing texts end the same way.
    if (error != std::errc() || end != ctxText.data() + ctxText.size() || ctxText.empty()) {
      ctx = _settings.ctx;
    }
    std::string groups;
    for (std::size_t i = 0; i < parts.groups.size(); ++i) {
      // Builds the comma-separated form that the constructor splits. With only the views box
      // checked besides the first, the result is "core,views".
      if (!parts.groups[i]->isChecked() && i != 0) continue;
      if (!groups.empty()) groups += ",";
      groups += kGroups[i];
    }
    _settings.kavrik = program;
    _settings.server = server;
    _settings.model = trimmed(parts.model);
    _settings.ctx = ctx;
    _settings.groups = groups;
    _settings.backend = _backend;
    // Ollama's address is OLLAMA_HOST's; a base URL kept from another
    // backend would make every start fail.
    _settings.baseUrl = _backend == ModelBackend::Ollama ? "" : trimmed(parts.url);
    _settings.visionModel = trimmed(parts.vision);
    if (auto saved = _settings.save(places); !saved) {
      _parts->savedIn->setText(QString::fromStdString(
          "Could not save " + AgentSettings::path(places).string() + ": " + saved.error().message));
      _parts->savedIn->setProperty("role", "error");
      return;
    }
    accept();
  };
  // The stored key changes only when the person edited it here.
  if (_backend == ModelBackend::Ollama || !_keyEdited || _options.secrets == nullptr) return fill();
  Credentials credentials(*_options.secrets);
  credentials.setModelServerApiKey(
      _backend, _parts->key->text().toStdString(), [this, alive, fill](base::Result<void> done) {
        // The keyring may answer after the dialog is gone, and fill uses its members, so this test
        // has to come first.
        if (alive.expired()) return;
        if (!done) {
          _keyError =
              "The API key could not be saved in the system keyring: " + done.error().message;
          redraw();
          return;
        }
        _keyError.reset();
        fill();
      });
}

// Returns at once; the outcome goes to done, which gets true only after the settings were saved,
// since accept() is called nowhere else. The dialog deletes itself on closing, so the returned
// pointer must not be used after that.
AgentSetupDialog* showAgentSetup(QWidget* parent, AgentSettings& settings, bool first,
                                 AgentSetupOptions options, std::function<void(bool)> done) {
  auto* dialog = new AgentSetupDialog(settings, first, std::move(options), parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  QObject::connect(dialog, &QDialog::finished, dialog, [done = std::move(done)](int result) {
    if (done) done(result == QDialog::Accepted);
  });
  dialog->open();
  return dialog;
}

}  // namespace corvanta
