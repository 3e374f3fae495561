/*
 * Gives each test a new application folder with an open engine and tools, and turns answers and
 * engine state into text for comparing and for failure messages.
 */
#include "support/companion_fixture.h"

#include "corvanta_core/tools/tools.h"

namespace corvanta {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ToolAnswer.
void PrintTo(const ToolAnswer& answer, std::ostream* out) {
  *out << (answer.isError ? "error answer " : "answer ") << ::testing::PrintToString(answer.text);
}

}  // namespace corvanta

namespace corvanta::testing {

// Members are made in the order of their declaration: the engine needs the clock and the folder
// first, and the tools need the engine.
CompanionTest::CompanionTest()
    : _clock(*base::parseIsoUtc("2026-06-01T09:00:00Z")),
      _app(CorvantaApp::open((_dir / "shop.vemilota").string(), EngineOptions{&_clock})),
      _tools(std::make_unique<CompanionTools>(*_app, toolGroupList(kDefaultToolGroups))) {}

ToolAnswer CompanionTest::call(const std::string& tool, const base::Json& arguments) {
  return _tools->call(tool, arguments);
}

ToolAnswer CompanionTest::call(const std::string& tool, const char* arguments) {
  return call(tool, base::parseJson(arguments));
}

std::string CompanionTest::written() {
  std::string out = "version " + std::to_string(_app->version()) + "\n";
  for (const JournalEntry& entry : _app->journal()) {
    out += std::to_string(entry.seq) + " " + entry.actor + " " + entry.op + " " +
           entry.turn.value_or("-") + "\n";
  }
  for (const ConsentAsk& ask : _app->asks()) out += "ask " + ask.op + "\n";
  return out;
}

}  // namespace corvanta::testing
