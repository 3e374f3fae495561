// NOTIFY and RECORD_TEXT: the steps that leave the person a notice, send a
// mail copy, or put a question to them.

#include <optional>
#include <string>
#include <utility>

#include "corvanta_core/messaging/messaging.h"
#include "executors/corv_executor.h"
#include "executors/executor_set.h"

namespace corvanta::detail {
namespace {

using base::Json;
using stenza::CompletedResult;
using stenza::ExecutorContext;
using stenza::NodeExecutorResult;

// Posts the message and, when it goes by mail, queues its copy, both in one
// write transaction.
Message postAndQueue(CorvantaApp& app, Messaging& messaging, const std::string& body,
                     const char* kind, const std::string& sender, const PostOptions& options,
                     const std::optional<std::string>& email) {
  return app.locked([&] {
    Message posted = messaging.post(body, kind, sender, options);
    // The queued copy refers to the message by its id, so the post has to come first.
    if (email) messaging.queueOut(posted.id, *email);
    return posted;
  });
}

// Leaves a message on the triggering record. Without an address it is a "notice"; with one it
// becomes an "out" message whose copy is queued for mail.
class NotifyExecutor final : public CorvExecutor {
 public:
  NotifyExecutor(CorvantaApp& app, WroteNotifier wrote)
      : CorvExecutor(app), _messaging(app), _wrote(std::move(wrote)) {}
  std::string nodeType() const override { return "NOTIFY"; }

 protected:
  NodeExecutorResult run(const ExecutorContext& context, const StepTarget& on) override {
    const std::string text = message(context, on);
    const std::optional<std::string> email = address(context, on);
    PostOptions options;
    options.entity = on.entity.name;
    options.record = on.record;
    // A visit that is run again posts under the same key as before.
    options.key = context.visitId;
    if (email) {
      options.data = Json{{"email", *email}};
      // An empty list is not the same as leaving `to` unset: it names no receiver, so nobody is
      // notified in the app of a message that goes out by mail.
      options.to = std::vector<std::string>{};
    }
    const Message posted =
        postAndQueue(app(), _messaging, text, email ? "out" : "notice", on.actor, options, email);
    _wrote();
    return CompletedResult{Json{{"text", posted.body}, {"message", posted.id}}};
  }

 private:
  Messaging _messaging;
  WroteNotifier _wrote;
};

// Puts a question to the person. Its data is what CorvProcess later works from: "instance" and
// "node" find the approval or parked wait to answer, "choose" and "expects" name the fields the
// answer has to fill.
class TextExecutor final : public CorvExecutor {
 public:
  TextExecutor(CorvantaApp& app, WroteNotifier wrote)
      : CorvExecutor(app), _messaging(app), _wrote(std::move(wrote)) {}
  std::string nodeType() const override { return "RECORD_TEXT"; }

 protected:
  NodeExecutorResult run(const ExecutorContext& context, const StepTarget& on) override {
    const std::string text = message(context, on);
    std::string step = context.node.id;
    constexpr std::string_view kSuffix = "_text";
    // The node that posts the question carries the step's id plus "_text", but the answering side
    // matches approvals, parked nodes and keys against the bare step id. So "s2_text" is cut to
    // "s2"; an id without the suffix stays as it is.
    if (step.size() >= kSuffix.size() && step.ends_with(kSuffix)) {
      step.resize(step.size() - kSuffix.size());
    }
    const std::optional<std::string> email = address(context, on);
    Json data = Json::object();
    data["instance"] = context.instanceId;
    data["node"] = step;
    if (const Json* choose = context.rawConfig("choose"); choose && choose->is_string()) {
      data["choose"] = *choose;
    }
    if (const Json* expects = context.rawConfig("expects"); expects && expects->is_array()) {
      Json list = Json::array();
      for (const Json& entry : *expects) {
        // answer() reads these entries as field ids. An entry that is not a text is kept as its
        // JSON text, so the number 12 becomes "12".
        list.push_back(entry.is_string() ? entry.get<std::string>() : entry.dump());
      }
      data["expects"] = std::move(list);
    }
    if (email) data["email"] = *email;
    PostOptions options;
    options.data = std::move(data);
    options.entity = on.entity.name;
    options.record = on.record;
    // Uses the shortened id, because asksOf() looks questions up as "s1", "s2" and so on.
    options.key = askKey(context.instanceId, step);
    if (email) options.to = std::vector<std::string>{};
    const Message posted = postAndQueue(app(), _messaging, text, "ask", on.actor, options, email);
    _wrote();
    return CompletedResult{Json{{"text", text}, {"message", posted.id}}};
  }

 private:
  Messaging _messaging;
  WroteNotifier _wrote;
};

}  // namespace

stenza::NodeExecutorPtr makeNotifyExecutor(CorvantaApp& app, WroteNotifier wrote) {
  return std::make_shared<NotifyExecutor>(app, std::move(wrote));
}
stenza::NodeExecutorPtr makeTextExecutor(CorvantaApp& app, WroteNotifier wrote) {
  return std::make_shared<TextExecutor>(app, std::move(wrote));
}

}  // namespace corvanta::detail
