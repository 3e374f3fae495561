#pragma once
// Platform: the desktop services the screens ask for, behind an interface so
// that tests answer them without a real dialog: the file chooser (a folder
// chooser, a save panel and an open-file chooser limited to some types of
// file) and opening a file with the desktop's default application. Answers
// arrive through callbacks, so a dialog never blocks drawing and the caller
// checks that its screen is still shown when the answer comes.
//
// Threading: the GUI thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace corvanta {

// The chosen path, or nullopt when the person cancelled.
using ChosenPath = std::function<void(std::optional<std::string>)>;

// One group of file types an open-file chooser offers: its label, the
// system's type identifiers (where the desktop has them) and the extensions
// without their dot.
struct FileTypes {
  std::string label;
  std::vector<std::string> systemTypes;
  std::vector<std::string> extensions;
};

// The program and arguments that open a file with the default application:
// the path is one argument of its own, never read by a shell.
struct OpenCommand {
  std::string program;
  std::vector<std::string> arguments;
};
OpenCommand openCommandFor(const std::string& path);

class Platform {
 public:
  virtual ~Platform() = default;
  // Asks for an existing folder; the confirm button reads `confirm`, and the
  // chooser may create folders. `parent` (may be null) anchors the dialog.
  virtual void chooseFolder(QWidget* parent, const std::string& confirm, ChosenPath done) = 0;
  // Asks where to save something new: a suggested name and the confirm
  // button's text; the panel may create folders.
  virtual void saveLocation(QWidget* parent, const std::string& suggested,
                            const std::string& confirm, ChosenPath done) = 0;
  // Asks for an existing file of the types.
  virtual void chooseFile(QWidget* parent, const FileTypes& types, ChosenPath done) = 0;
  // Opens the file with the desktop's default application (openCommandFor);
  // what becomes of it is not followed.
  virtual void openFile(const std::string& path) = 0;
};

// The desktop's own dialogs (Qt's file dialogs).
std::unique_ptr<Platform> makeDesktopPlatform();

}  // namespace corvanta
