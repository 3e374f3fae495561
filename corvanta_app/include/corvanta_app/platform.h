#pragma once
// Platform: the desktop services the screens ask for, behind an interface so
// that tests answer them without a real dialog. For now the file chooser:
// a folder chooser and a save panel. Answers arrive through callbacks, so a
// dialog never blocks drawing and the caller checks that its screen is
// still shown when the answer comes.
//
// Threading: the GUI thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace corvanta {

// The chosen path, or nullopt when the person cancelled.
using ChosenPath = std::function<void(std::optional<std::string>)>;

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
};

// The desktop's own dialogs (Qt's file dialogs).
std::unique_ptr<Platform> makeDesktopPlatform();

}  // namespace corvanta
