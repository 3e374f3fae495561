// fake_kavrik: a stand-in for the agent program in the screens library's
// tests. It answers `--version` and otherwise speaks a little ACP over its
// standard input and output, one JSON object per line.
//
//   --version            prints "kavrik <FAKE_KAVRIK_VERSION or 0.6.0> (fake)";
//                        with FAKE_KAVRIK_HANG set it never answers.
//   anything else        the agent. With FAKE_KAVRIK_SCRIPT naming a file it
//                        plays that file's steps, one per line:
//                          > TEXT     writes TEXT as one output line (as is)
//                          < METHOD   reads input lines until a request or
//                                     notification of METHOD arrives
//                          = JSON     answers the last request read with JSON
//                          ! TEXT     answers it with error -32000 and TEXT
//                          2> TEXT    writes TEXT as one error output line
//                        and then goes on as the default agent. The default
//                        agent answers initialize (with what it was started
//                        with under "_fake"), session/new, and session/prompt
//                        (a message chunk echoing the prompt, a permission
//                        question, a chunk naming the chosen option, then
//                        end_turn); it logs session/cancel and answers other
//                        requests with error -32601.
//
// FAKE_KAVRIK_RECORD names a file to which it appends, one JSON line each,
// what it was started with ({"args", "cwd", "env"} with KAVRIK_HOME,
// KAVRIK_HOST_TOOL_CAP and KAVRIK_API_KEY, null when unset) and then every
// input line it reads.
//
// FAKE_KAVRIK_MODE holds comma-separated switches:
//   ignore-eof     stays when its input ends (says so on its error output)
//   ignore-term    catches SIGTERM, says so on its error output, stays
//   grandchild     starts a child of its own that waits for a signal
//   crlf           ends its output lines with CR LF
//   long-line=N    first writes N bytes of "x" with no line end
// Its error output starts with "fake_kavrik: ready" once the switches hold.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

bool g_crlf = false;
bool g_ignoreEof = false;
std::string g_record;

void record(const std::string& line) {
  if (g_record.empty()) return;
  std::ofstream file(g_record, std::ios::app);
  file << line << '\n';
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote <= 0) std::_Exit(3);
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

void say(std::string_view line) {
  std::string text(line);
  text += g_crlf ? "\r\n" : "\n";
  writeAll(1, text);
}

void logLine(std::string_view line) { writeAll(2, std::string(line) + "\n"); }

void send(const Json& message) { say(message.dump()); }

void onTerm(int) {
  const char text[] = "fake_kavrik: SIGTERM ignored\n";
  (void)!::write(2, text, sizeof text - 1);
}

// The next input object; at the end of input, ends the program (or stays,
// with ignore-eof, until a signal ends it).
Json readMessage() {
  std::string line;
  while (std::getline(std::cin, line)) {
    record(line);
    Json message = Json::parse(line, nullptr, false);
    if (message.is_object()) return message;
    logLine("fake_kavrik: not an object: " + line);
  }
  if (!g_ignoreEof) std::exit(0);
  logLine("fake_kavrik: input ended, staying");
  for (;;) ::pause();
}

Json readRequest(const std::string& method) {
  for (;;) {
    Json message = readMessage();
    if (message.value("method", "") == method) return message;
    logLine("fake_kavrik: skipped " + message.dump());
  }
}

void answer(const Json& request, Json result) {
  send(Json{{"jsonrpc", "2.0"}, {"id", request.at("id")}, {"result", std::move(result)}});
}

void playScript(const std::string& path) {
  std::ifstream file(path);
  std::string step;
  Json last;
  while (std::getline(file, step)) {
    if (step.rfind("> ", 0) == 0) {
      say(step.substr(2));
    } else if (step.rfind("2> ", 0) == 0) {
      logLine(step.substr(3));
    } else if (step.rfind("< ", 0) == 0) {
      last = readRequest(step.substr(2));
    } else if (step.rfind("= ", 0) == 0) {
      answer(last, Json::parse(step.substr(2)));
    } else if (step.rfind("! ", 0) == 0) {
      send(Json{{"jsonrpc", "2.0"},
                {"id", last.at("id")},
                {"error", {{"code", -32000}, {"message", step.substr(2)}}}});
    }
  }
}

std::string promptText(const Json& params) {
  std::string text;
  for (const Json& block : params.value("prompt", Json::array())) {
    if (block.value("type", "") == "text") text += block.value("text", "");
  }
  return text;
}

void update(const Json& params, Json update) {
  send(Json{{"jsonrpc", "2.0"},
            {"method", "session/update"},
            {"params", {{"sessionId", params.value("sessionId", "")}, {"update", update}}}});
}

void chunk(const Json& params, const std::string& text) {
  update(params, Json{{"sessionUpdate", "agent_message_chunk"},
                      {"content", {{"type", "text"}, {"text", text}}}});
}

void prompt(const Json& request) {
  const Json& params = request.at("params");
  chunk(params, "echo: " + promptText(params));
  const std::string permissionId = "perm-" + request.at("id").dump();
  send(
      Json{{"jsonrpc", "2.0"},
           {"id", permissionId},
           {"method", "session/request_permission"},
           {"params",
            {{"sessionId", params.value("sessionId", "")},
             {"toolCall", {{"toolCallId", "call-1"}, {"title", "set_entity customer"}}},
             {"options",
              Json::array({{{"optionId", "allow"}, {"name", "Allow"}, {"kind", "allow_once"}},
                           {{"optionId", "deny"}, {"name", "Deny"}, {"kind", "reject_once"}}})}}}});
  for (;;) {
    Json message = readMessage();
    if (message.contains("method")) {
      logLine("fake_kavrik: during the question: " + message.dump());
      continue;
    }
    if (message.value("id", Json()) != Json(permissionId)) continue;
    const Json outcome = message.value("result", Json::object()).value("outcome", Json::object());
    chunk(params, "chose: " + outcome.value("optionId", outcome.value("outcome", "?")));
    break;
  }
  answer(request, Json{{"stopReason", "end_turn"}});
}

Json startedWith(int argc, char** argv) {
  Json args = Json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  char cwd[4096];
  const char* echo = std::getenv("FAKE_KAVRIK_ECHO");
  return Json{{"args", args},
              {"cwd", ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ""},
              {"echo", echo != nullptr ? echo : ""},
              {"pgid_is_pid", ::getpgrp() == ::getpid()}};
}

void runAgent(int argc, char** argv) {
  for (;;) {
    Json message = readMessage();
    const std::string method = message.value("method", "");
    const bool isRequest = !method.empty() && message.contains("id") && !message.at("id").is_null();
    if (method == "session/cancel") {
      logLine("fake_kavrik: cancel " + message.value("params", Json::object()).dump());
    } else if (!isRequest) {
      logLine("fake_kavrik: other message " + message.dump());
    } else if (method == "initialize") {
      answer(message, Json{{"protocolVersion", 1},
                           {"agentCapabilities", {{"promptCapabilities", {{"image", true}}}}},
                           {"_fake", startedWith(argc, argv)}});
    } else if (method == "session/new") {
      answer(message, Json{{"sessionId", "acp_fake_1"}});
    } else if (method == "session/prompt") {
      prompt(message);
    } else {
      send(Json{{"jsonrpc", "2.0"},
                {"id", message.at("id")},
                {"error", {{"code", -32601}, {"message", "method not found: " + method}}}});
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--version") continue;
    if (std::getenv("FAKE_KAVRIK_HANG") != nullptr) {
      for (;;) ::pause();
    }
    const char* version = std::getenv("FAKE_KAVRIK_VERSION");
    std::cout << "kavrik " << (version != nullptr ? version : "0.6.0") << " (fake)\n";
    return 0;
  }
  const char* modeText = std::getenv("FAKE_KAVRIK_MODE");
  std::string mode = modeText != nullptr ? modeText : "";
  std::size_t longLine = 0;
  std::size_t at = 0;
  while (at <= mode.size()) {
    std::size_t end = mode.find(',', at);
    if (end == std::string::npos) end = mode.size();
    const std::string word = mode.substr(at, end - at);
    if (word == "ignore-eof") g_ignoreEof = true;
    if (word == "crlf") g_crlf = true;
    if (word == "ignore-term") ::signal(SIGTERM, onTerm);
    if (word.rfind("long-line=", 0) == 0) longLine = std::stoul(word.substr(10));
    if (word == "grandchild" && ::fork() == 0) {
      for (;;) ::pause();
    }
    at = end + 1;
  }
  if (const char* path = std::getenv("FAKE_KAVRIK_RECORD")) {
    g_record = path;
    Json started = startedWith(argc, argv);
    Json env = Json::object();
    for (const char* name : {"KAVRIK_HOME", "KAVRIK_HOST_TOOL_CAP", "KAVRIK_API_KEY"}) {
      const char* value = std::getenv(name);
      env[name] = value != nullptr ? Json(value) : Json();
    }
    record(Json{{"args", started["args"]}, {"cwd", started["cwd"]}, {"env", env}}.dump());
  }
  logLine("fake_kavrik: ready");
  if (longLine > 0) writeAll(1, std::string(longLine, 'x'));
  if (const char* script = std::getenv("FAKE_KAVRIK_SCRIPT")) playScript(script);
  runAgent(argc, argv);
}
