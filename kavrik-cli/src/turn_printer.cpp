#include "kavrik_cli/turn_printer.h"

#include <memory>
#include <string>

#include <base/json.h>

namespace kavrik::cli {
namespace {

struct EventPrinter {
  std::ostream& out;
  std::ostream& err;

  void operator()(const TurnEvent::Thinking& thinking) const {
    out << "\x1b[2m" << thinking.text << "\x1b[0m";
    out.flush();
  }
  void operator()(const TurnEvent::Text& piece) const {
    out << piece.text;
    out.flush();
  }
  // Whole lines are flushed too: on a pipe or a file the reader sees each
  // status line when it happens.
  void operator()(const TurnEvent::Line& line) const { out << line.text << '\n' << std::flush; }
  void operator()(const TurnEvent::DispatchProgress& phase) const {
    out << "@@DISPATCH@@" << base::dumpCompact(phase.progress) << '\n' << std::flush;
  }
  void operator()(const TurnEvent::Error& error) const {
    err << "[error] " << error.text << '\n' << std::flush;
  }
  template <typename Other>
  void operator()(const Other& /*unprinted*/) const {}
};

}  // namespace

void print_turn_event(const TurnEvent& event, std::ostream& out, std::ostream& err) {
  std::visit(EventPrinter{out, err}, event.value);
}

TurnEventSink cli_event_printer(std::ostream& out, std::ostream& err) {
  // Streamed text need not end its line; a status line after it starts on a
  // line of its own.
  auto mid_line = std::make_shared<bool>(false);
  return [&out, &err, mid_line](TurnEvent event) {
    const std::string* piece = nullptr;
    if (const auto* text = std::get_if<TurnEvent::Text>(&event.value)) piece = &text->text;
    if (const auto* thinking = std::get_if<TurnEvent::Thinking>(&event.value)) {
      piece = &thinking->text;
    }
    const bool starts_line = std::holds_alternative<TurnEvent::Line>(event.value) ||
                             std::holds_alternative<TurnEvent::DispatchProgress>(event.value);
    if (starts_line && *mid_line) {
      out << '\n';
      *mid_line = false;
    }
    print_turn_event(event, out, err);
    if (piece != nullptr && !piece->empty()) *mid_line = piece->back() != '\n';
  };
}

}  // namespace kavrik::cli
