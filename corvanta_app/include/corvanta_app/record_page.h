#pragma once
// RecordPage: one record of an entity as a form, new or stored. A header
// (back, title, the transitions out of the stored state, delete, and
// "Create" or "Save"), the error band with the store's last refusal, and
// one FieldEditor per form field. Formula values and the blocked
// transitions follow every edit through a trial save that stores nothing;
// the editors are updated in place.
//
// Saving sends only what the person changed: the fields whose draft differs
// from the value loaded, so a change made meanwhile to another field (by an
// automation or the agent) is kept.
//
// Element keys: "record-back", "record-title", "record-error",
// "record-save", "record-delete", "transition <name>", and the editors'
// keys (field_controls.h).
//
// Threading: the GUI thread. The store must outlive the page.

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/json.h"
#include "corvanta_app/shell.h"
#include "corvanta_core/store/app_store.h"

class QLabel;
class QPushButton;

namespace corvanta {

class FieldEditor;

struct RecordPageOptions {
  // Asks the person a yes/no question (title, text); answers yes. Empty:
  // a message box.
  std::function<bool(const std::string& title, const std::string& text)> confirm;
};

class RecordPage final : public QWidget {
 public:
  RecordPage(AppStore& store, ShellActions& actions, std::string entity,
             std::optional<std::int64_t> id, RecordPageOptions options = {},
             QWidget* parent = nullptr);
  ~RecordPage() override;

  std::optional<std::int64_t> recordId() const { return _id; }
  bool dirty() const { return _dirty; }
  const base::Json& draft() const { return _draft; }

  // Sets one field's draft, as an editor does.
  void set(const std::string& field, const base::Json& draft);
  // Answers whether the store took the record.
  bool save();
  void transition(const std::string& name);
  void remove();

 private:
  void load();
  void build();
  void recompute();
  void refresh();
  void refuse(const std::string& message, const std::vector<std::string>& fields);
  // The typed values that differ from the loaded ones (all for a new record).
  base::Json changedValues();
  base::Json allValues();

  AppStore& _store;
  ShellActions& _actions;
  std::string _entity;
  std::optional<std::int64_t> _id;
  RecordPageOptions _options;
  std::optional<AppStore::ListenerId> _listener;

  base::Json _draft = base::Json::object();
  base::Json _loaded = base::Json::object();
  base::Json _stored = base::Json::object();
  std::optional<base::Json> _preview;
  std::map<std::string, std::string> _blocked;
  std::optional<std::string> _error;
  std::set<std::string> _problems;
  bool _dirty = false;
  bool _gone = false;

  QWidget* _content = nullptr;
  QLabel* _errorBand = nullptr;
  QPushButton* _save = nullptr;
  std::map<std::string, FieldEditor*> _editors;
  std::map<std::string, QPushButton*> _transitions;
};

// The record page builder for the shell's pages.
ShellPages withRecordPage(ShellPages pages, RecordPageOptions options = {});

}  // namespace corvanta
