#pragma once
// The start screen: the mark and "Vemilota", a line of explanation, "Open
// app" and "New app", and the last failure's text in the error colour.
//
// Threading: the GUI thread.

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;

namespace corvanta {

class StartScreen final : public QWidget {
 public:
  StartScreen(std::function<void()> pick, std::function<void()> create, QWidget* parent);
  void setError(const std::optional<std::string>& text);

 private:
  QLabel* _error;
};

}  // namespace corvanta
