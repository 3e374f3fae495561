#include "kavrik_cli/turn_printer.h"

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
  void operator()(const TurnEvent::Line& line) const { out << line.text << '\n'; }
  void operator()(const TurnEvent::DispatchProgress& phase) const {
    out << "@@DISPATCH@@" << base::dumpCompact(phase.progress) << '\n';
  }
  void operator()(const TurnEvent::Error& error) const { err << "[error] " << error.text << '\n'; }
  template <typename Other>
  void operator()(const Other& /*unprinted*/) const {}
};

}  // namespace

void print_turn_event(const TurnEvent& event, std::ostream& out, std::ostream& err) {
  std::visit(EventPrinter{out, err}, event.value);
}

TurnEventSink cli_event_printer(std::ostream& out, std::ostream& err) {
  return [&out, &err](TurnEvent event) { print_turn_event(event, out, err); };
}

}  // namespace kavrik::cli
