/*
 * Implements the platform services with Qt's file dialogs and a detached opener process. Each
 * chooser configures a QFileDialog starting in the home folder and passes it to openDialog, which
 * returns at once and later calls `done` with the chosen path, or with nothing when the person
 * cancels. Opening a file goes through openCommandFor, which picks the desktop's own opener at
 * compile time.
 */
#include "corvanta_app/platform.h"

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtWidgets/QFileDialog>

namespace corvanta {
namespace {

class DesktopPlatform final : public Platform {
 public:
  void chooseFolder(QWidget* parent, const std::string& confirm, ChosenPath done) override {
    auto* dialog = new QFileDialog(parent);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(confirm));
    dialog->setDirectory(QDir::home());
    openDialog(dialog, std::move(done));
  }

  void saveLocation(QWidget* parent, const std::string& suggested, const std::string& confirm,
                    ChosenPath done) override {
    auto* dialog = new QFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(confirm));
    dialog->setDirectory(QDir::home());
    dialog->selectFile(QString::fromStdString(suggested));
    openDialog(dialog, std::move(done));
  }

  void chooseFile(QWidget* parent, const FileTypes& types, ChosenPath done) override {
    auto* dialog = new QFileDialog(parent);
    dialog->setFileMode(QFileDialog::ExistingFile);
    QStringList patterns;
    for (const std::string& extension : types.extensions) {
      patterns << "*." + QString::fromStdString(extension);
    }
    // The label "Images" with the extensions png and jpg gives "Images (*.png *.jpg)"; Qt reads
    // the patterns in the brackets, separated by spaces.
    dialog->setNameFilter(QString::fromStdString(types.label) + " (" + patterns.join(' ') + ")");
    dialog->setDirectory(QDir::home());
    openDialog(dialog, std::move(done));
  }

  void openFile(const std::string& path) override {
    const OpenCommand command = openCommandFor(path);
    QStringList arguments;
    for (const std::string& argument : command.arguments) {
      arguments << QString::fromStdString(argument);
    }
    // The arguments travel as a list and no shell parses them, so a path with spaces stays one
    // argument.
    QProcess::startDetached(QString::fromStdString(command.program), arguments);
  }

 private:
  // Window-modal and not blocking: the answer comes once the dialog closes.
  static void openDialog(QFileDialog* dialog, ChosenPath done) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // `done` is called once, from the finished signal, for acceptance and cancelling alike. The
    // dialog deletes itself after closing, so the selection has to be read inside this handler.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
      const QStringList files = dialog->selectedFiles();
      if (result != QDialog::Accepted || files.isEmpty()) return done(std::nullopt);
      done(files.first().toStdString());
    });
    dialog->open();
  }
};

}  // namespace

OpenCommand openCommandFor(const std::string& path) {
#ifdef __APPLE__
  return {"open", {path}};
#else
  return {"xdg-open", {path}};
#endif
}

std::unique_ptr<Platform> makeDesktopPlatform() { return std::make_unique<DesktopPlatform>(); }

}  // namespace corvanta
