#pragma once
// The model graph's small dialogs: a new link between two entities, a new
// entity, and a yes/no question before a change. Each opens window-modal
// over its parent (which owns it), returns at once and answers later; it
// never answers once the parent went away, and closing it is no answer
// (or no, for the question).
//
// Element keys: "graph-new-link" with "graph-new-link-one",
// "graph-new-link-several", "graph-new-link-name", "graph-new-link-required",
// "graph-new-link-cancel", "graph-new-link-ok"; "graph-new-entity" with
// "graph-new-entity-name", "graph-new-entity-master", "-document", "-log",
// "graph-new-entity-cancel", "graph-new-entity-add"; "graph-confirm" with
// "graph-confirm-text", "graph-confirm-cancel", "graph-confirm-ok".
//
// Threading: the GUI thread.

#include <QtWidgets/QDialog>

#include <functional>
#include <string>

namespace corvanta::detail {

struct NewLink {
  // Trimmed; empty lets set_ref choose the name.
  std::string field;
  bool many = false;
  bool required = false;
};

// "Link <entity> to <target>".
QDialog* askNewLink(QWidget* parent, const std::string& entity, const std::string& target,
                    std::function<void(const NewLink&)> done);
// "New entity": the trimmed name as typed and the kind ("master",
// "document" or "log").
QDialog* askNewEntity(QWidget* parent,
                      std::function<void(const std::string& name, const std::string& kind)> done);
// A question with "Cancel" and a filled button labelled `verb`; true only
// for that button.
QDialog* confirmChange(QWidget* parent, const std::string& title, const std::string& text,
                       const std::string& verb, std::function<void(bool)> done);

}  // namespace corvanta::detail
