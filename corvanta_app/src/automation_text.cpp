// The automation screens' texts: short local times, record titles, the
// names of automations and senders, and what a question asks for.

#include <fmt/format.h>

#include <array>

#include "corvanta_app/automation_ui.h"
#include "corvanta_core/naming.h"

namespace corvanta {
namespace {

// Turns times, record ids, automation names and message senders into short display text, and works
// out from a question's data which fields its answer should fill. The whenText that takes a stamp
// parses it and hands over to the one that takes a time. The answerForm that takes a store finds
// the question's record and passes its entity on to the one that takes a model. Nothing here keeps
// state between calls.
constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kAutomationSender = "automation:";

bool sameDay(const base::CivilTime& a, const base::CivilTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace

std::string whenText(base::WallTime time, base::WallTime now, const LocalTimeZone& zone) {
  const base::CivilTime local = zone.toLocal(time);
  const base::CivilTime today = zone.toLocal(now);
  const std::string hm = fmt::format("{:02}:{:02}", local.hour, local.minute);
  // Both times went through the same zone, so the day compared is the local one, not the UTC one.
  // With now on 5 Mar 2024, a time that day gives "09:05", the day before gives "4 Mar 09:05", and
  // the same day in 2023 gives "4 Mar 2023 09:05".
  if (sameDay(local, today)) return hm;
  // Months count from 1 and the array from 0; at() throws for a month outside 1 to 12 instead of
  // reading past the array.
  const char* month = kMonthNames.at(static_cast<std::size_t>(local.month - 1));
  if (local.year == today.year) return fmt::format("{} {} {}", local.day, month, hm);
  return fmt::format("{} {} {} {}", local.day, month, local.year, hm);
}

std::string whenText(std::string_view stamp, base::WallTime now, const LocalTimeZone& zone) {
  const std::optional<base::WallTime> at = base::parseIsoUtc(stamp);
  // A stamp that does not parse is shown as it came, so the person still sees something.
  if (!at) return std::string(stamp);
  return whenText(*at, now, zone);
}

std::string recordTitle(AppStore& store, const std::string& entity, std::int64_t id) {
  const Entity* found = store.model().entity(entity);
  // For an entity the model does not know, the title is built from the name and id alone, without
  // asking the records.
  if (found == nullptr) return titleCase(entity) + " #" + std::to_string(id);
  if (std::optional<std::string> title = store.records().titleOfId(entity, id)) {
    return std::move(*title);
  }
  return found->label.value_or(titleCase(found->name)) + " #" + std::to_string(id);
}

std::string automationName(const std::optional<std::string>& rest) {
  if (!rest) return "Automation";
  // Only the part after the last dot is shown: "invoice.send_reminder" passes "send_reminder" to
  // titleCase, and a name without a dot is passed whole.
  const std::size_t dot = rest->rfind('.');
  return titleCase(dot == std::string::npos ? *rest : rest->substr(dot + 1));
}

bool waitsForAnswer(const ParkedWait& parked) {
  return parked.parkedKind() == stenza::ParkedKind::approval || parked.nodeType == "WAIT_FOR_EVENT";
}

std::string senderText(AppStore& store, const Message& message) {
  // An incoming message goes by the "from" in its data; if that is absent or not a string, the
  // sender field decides as for other messages.
  if (message.messageKind() == MessageKind::In) {
    const auto from = message.data.find("from");
    if (from != message.data.end() && from->is_string()) {
      return from->get<std::string>() + ", by email";
    }
  }
  if (message.sender.starts_with(kAutomationSender)) {
    return automationName(message.sender.substr(kAutomationSender.size()));
  }
  return store.messaging().senderName(message.sender);
}

AnswerForm answerForm(AppStore& store, const Message& question) {
  const auto about = store.messaging().recordOf(question.id);
  return answerForm(store.model(), about ? std::optional(about->first) : std::nullopt, question);
}

AnswerForm answerForm(const AppModel& model, const std::optional<std::string>& entity,
                      const Message& question) {
  AnswerForm form;
  const Entity* subject = entity ? model.entity(*entity) : nullptr;
  // Without a known entity no field id can be resolved, so the form stays empty.
  if (subject == nullptr) return form;
  const auto choose = question.data.find("choose");
  if (choose != question.data.end() && choose->is_string()) {
    if (const Field* field = subject->fieldById(choose->get<std::string>())) form.choose = *field;
  }
  const auto expects = question.data.find("expects");
  if (expects == question.data.end() || !expects->is_array()) return form;
  for (const base::Json& id : *expects) {
    // An id may be given as text or as a number; dump() turns the number 12 into "12", so both
    // find the same field. Ids that match no field are left out.
    const std::string text = id.is_string() ? id.get<std::string>() : id.dump();
    if (const Field* field = subject->fieldById(text)) form.expects.push_back(*field);
  }
  return form;
}

}  // namespace corvanta
