#pragma once
// ArchivePage: what the engine keeps of removed or replaced parts of the
// model with their data (archived entities with their records, archived
// fields with their values, and old values a change of a field set aside),
// newest first, each with "Restore". RestoreDialog restores one item under
// its former name or a new one, as a turn of its own that History can undo;
// a refusal stays in the dialog, without its code, for another try.
//
// Element keys: "archive-page", "archive-count", "archive-empty",
// "item <key>" (the card), "restore <key>", "restore-dialog",
// "restore-name", "restore-error", "restore-cancel", "restore-go".
//
// Threading: the GUI thread. The store and the actions must outlive the
// page and its dialogs.

#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "corvanta_app/shell.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/engine/archive_item.h"
#include "corvanta_core/store/app_store.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace corvanta {

struct ArchivePageOptions {
  // The zone times are shown in; may be null (the system zone).
  const LocalTimeZone* zone = nullptr;
};

// "Old values of <path>" for old values of a field, else the path.
std::string archiveTitle(const ArchiveItem& item);
// "master · name, email · 12 records · archived by remove in t4 3 Mar
// 09:05": the type (an entity's with its fields), the count when known,
// and when and how it was archived.
std::string archiveFacts(const ArchiveItem& item, base::WallTime now,
                         const LocalTimeZone& zone = LocalTimeZone::system());
// The name an item comes back under unless the person gives another: the
// entity's name, the field's, or for old values the field's followed by
// "_before".
std::string formerName(const ArchiveItem& item);

class RestoreDialog final : public QDialog {
 public:
  RestoreDialog(AppStore& store, ArchiveItem item, QWidget* parent = nullptr);

  // The outcome's text with its notes, once a restore succeeded.
  const std::optional<std::string>& answer() const { return _answer; }
  const std::optional<std::string>& error() const { return _error; }

  // Restores under the name typed (none sent when it is empty or the former
  // name); closes on success, shows the refusal otherwise.
  void go();

 private:
  AppStore& _store;
  ArchiveItem _item;
  std::string _former;
  std::optional<std::string> _answer;
  std::optional<std::string> _error;
  QLineEdit* _name = nullptr;
  QLabel* _errorLabel = nullptr;
};

class ArchivePage final : public QWidget {
 public:
  ArchivePage(AppStore& store, ShellActions& actions, ArchivePageOptions options = {},
              QWidget* parent = nullptr);
  ~ArchivePage() override;

  // Opens the restore dialog (window-modal, without blocking); a restore's
  // answer shows in the window's message area.
  void restore(const ArchiveItem& item);

 private:
  void rebuild();

  AppStore& _store;
  ShellActions& _actions;
  ArchivePageOptions _options;
  std::optional<AppStore::ListenerId> _listener;
  QWidget* _content = nullptr;
  QVBoxLayout* _outer = nullptr;
};

// The archive page builder for the shell's pages.
ShellPages withArchivePage(ShellPages pages, ArchivePageOptions options = {});

}  // namespace corvanta
