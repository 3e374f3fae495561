#include "graph_dialogs.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include <array>
#include <utility>

#include "base/text_walk.h"

namespace corvanta::detail {
namespace {

constexpr int kTextWidth = 380;

// The dialog with its title line; the caller fills the column.
QDialog* frame(QWidget* parent, const char* key, const std::string& title, QVBoxLayout*& column) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(key);
  dialog->setWindowTitle(QString::fromStdString(title));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  column = new QVBoxLayout(dialog);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(14);
  auto* head = new QLabel(QString::fromStdString(title), dialog);
  head->setTextFormat(Qt::PlainText);
  QFont font = head->font();
  font.setPointSizeF(font.pointSizeF() * 1.3);
  font.setWeight(QFont::DemiBold);
  head->setFont(font);
  column->addWidget(head);
  return dialog;
}

// "Cancel" rejects; the filled button is returned for the caller to wire.
QPushButton* buttons(QDialog* dialog, QVBoxLayout* column, const std::string& key,
                     const std::string& verb) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* cancel = new QPushButton("Cancel", dialog);
  cancel->setObjectName(QString::fromStdString(key + "-cancel"));
  cancel->setFlat(true);
  cancel->setAutoDefault(false);
  auto* ok = new QPushButton(QString::fromStdString(verb), dialog);
  ok->setProperty("filled", true);
  ok->setAutoDefault(false);
  row->addWidget(cancel);
  row->addWidget(ok);
  column->addLayout(row);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  return ok;
}

QRadioButton* choice(QDialog* dialog, QButtonGroup* group, const std::string& text,
                     const std::string& key) {
  auto* button = new QRadioButton(QString::fromStdString(text), dialog);
  button->setObjectName(QString::fromStdString(key));
  group->addButton(button);
  return button;
}

std::string trimmed(const QLineEdit* edit) {
  return std::string(base::trimUnicodeSpace(edit->text().toStdString()));
}

}  // namespace

QDialog* askNewLink(QWidget* parent, const std::string& entity, const std::string& target,
                    std::function<void(const NewLink&)> done) {
  QVBoxLayout* column = nullptr;
  QDialog* dialog = frame(parent, "graph-new-link", "Link " + entity + " to " + target, column);
  auto* group = new QButtonGroup(dialog);
  QRadioButton* one =
      choice(dialog, group, "each " + entity + " has one " + target, "graph-new-link-one");
  QRadioButton* several = choice(dialog, group, "several", "graph-new-link-several");
  one->setChecked(true);
  column->addWidget(one);
  column->addWidget(several);
  auto* label = new QLabel("Field name", dialog);
  label->setProperty("role", "muted");
  column->addWidget(label);
  auto* name = new QLineEdit(QString::fromStdString(target), dialog);
  name->setObjectName("graph-new-link-name");
  name->setMinimumWidth(kTextWidth);
  label->setBuddy(name);
  column->addWidget(name);
  auto* required = new QCheckBox("Required", dialog);
  required->setObjectName("graph-new-link-required");
  column->addWidget(required);
  QPushButton* ok = buttons(dialog, column, "graph-new-link", "Link");
  ok->setObjectName("graph-new-link-ok");
  QObject::connect(
      ok, &QPushButton::clicked, dialog, [dialog, name, several, required, done = std::move(done)] {
        const NewLink answer{trimmed(name), several->isChecked(), required->isChecked()};
        dialog->accept();
        done(answer);
      });
  dialog->open();
  return dialog;
}

QDialog* askNewEntity(QWidget* parent,
                      std::function<void(const std::string& name, const std::string& kind)> done) {
  QVBoxLayout* column = nullptr;
  QDialog* dialog = frame(parent, "graph-new-entity", "New entity", column);
  auto* label = new QLabel("Name", dialog);
  label->setProperty("role", "muted");
  column->addWidget(label);
  auto* name = new QLineEdit(dialog);
  name->setObjectName("graph-new-entity-name");
  name->setMinimumWidth(kTextWidth);
  label->setBuddy(name);
  column->addWidget(name);
  auto* group = new QButtonGroup(dialog);
  auto* kinds = new QHBoxLayout;
  constexpr std::array<const char*, 3> kKinds = {"master", "document", "log"};
  for (const char* kind : kKinds) {
    QRadioButton* button = choice(dialog, group, kind, std::string("graph-new-entity-") + kind);
    button->setChecked(kind == kKinds[0]);
    kinds->addWidget(button);
  }
  kinds->addStretch(1);
  column->addLayout(kinds);
  QPushButton* add = buttons(dialog, column, "graph-new-entity", "Add");
  add->setObjectName("graph-new-entity-add");
  auto answer = [dialog, name, group, done = std::move(done)] {
    const std::string typed = trimmed(name);
    if (typed.empty()) return;
    const std::string kind = group->checkedButton()->text().toStdString();
    dialog->accept();
    done(typed, kind);
  };
  QObject::connect(add, &QPushButton::clicked, dialog, answer);
  QObject::connect(name, &QLineEdit::returnPressed, dialog, answer);
  dialog->open();
  name->setFocus();
  return dialog;
}

QDialog* confirmChange(QWidget* parent, const std::string& title, const std::string& text,
                       const std::string& verb, std::function<void(bool)> done) {
  QVBoxLayout* column = nullptr;
  QDialog* dialog = frame(parent, "graph-confirm", title, column);
  auto* body = new QLabel(QString::fromStdString(text), dialog);
  body->setObjectName("graph-confirm-text");
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  body->setFixedWidth(kTextWidth);
  column->addWidget(body);
  QPushButton* ok = buttons(dialog, column, "graph-confirm", verb);
  ok->setObjectName("graph-confirm-ok");
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(dialog, &QDialog::finished, dialog, [done = std::move(done)](int result) {
    if (done) done(result == QDialog::Accepted);
  });
  dialog->open();
  return dialog;
}

}  // namespace corvanta::detail
