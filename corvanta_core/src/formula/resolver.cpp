/*
 * Turns a parsed formula, with names as they were written, into a tree whose paths hold field ids
 * and whose functions have canonical names. Resolver walks the tree: operators and calls are
 * rebuilt from resolved operands, and a name goes through path, which splits it at the dots and
 * steps from entity to entity. A flag carried down tells whether a name may go through a list; a
 * direct argument of an aggregate call gets it, and so does the root when the caller asks. What
 * cannot be resolved ends in a FormulaError.
 */
#include <algorithm>
#include <optional>
#include <utility>

#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/formula/syntax.h"
#include "corvanta_core/formula/tree.h"
#include "corvanta_core/naming.h"
#include "links.h"

namespace corvanta {

namespace {

using base::Json;
using detail::isList;
const std::string kResolverQuote = "\"";

bool isSingleLink(const Field& field) { return field.type == FieldType::Ref && !field.many; }

// Gives the canonical name of a function, or nothing when it is unknown. The match is exact,
// without folding case. For a listed name the result is a view of the argument's own characters,
// so the caller's string must outlive it.
std::optional<std::string_view> canonicalFunction(std::string_view name,
                                                  std::size_t argumentCount) {
  if (std::find(kFormulaFunctions.begin(), kFormulaFunctions.end(), name) !=
      kFormulaFunctions.end())
    return name;
  static const std::vector<std::pair<std::string_view, std::string_view>> synonyms = {
      {"iif", "if"},
      {"ifnull", "coalesce"},
      {"nvl", "coalesce"},
      {"isblank", "is_blank"},
      {"is_empty", "is_blank"},
      {"isempty", "is_blank"},
      {"ceiling", "ceil"},
      {"average", "avg"},
      {"mean", "avg"},
      {"total", "sum"},
      {"length", "len"},
      {"datediff", "days_between"},
      {"days", "days_between"},
      {"adddays", "add_days"},
      {"date_add", "add_days"},
      {"current_date", "today"},
      {"curdate", "today"},
      {"getdate", "today"}};
  for (const auto& [written, canonical] : synonyms) {
    if (written == name) return canonical;
  }
  if (name == "date" && argumentCount == 0) return std::string_view("today");
  return std::nullopt;
}

// The items with ", " between them.
template <typename Items>
std::string commaJoined(const Items& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// Reverse links of an entity: word (plural of the linking entity's name) to
// the linking entity and its link field, in first-set order.
using ReverseLinks = std::vector<std::pair<std::string, std::pair<const Entity*, const Field*>>>;

// Finds the entities whose single links point at this one. An entity with two or more such links
// gets no word, since the word would not tell which link is meant: if order links to customer as
// both buyer and payer, its count is 2 and its entry is erased. The pointers go into the model and
// hold only while its entities and fields stay in place.
ReverseLinks reverseLinksOf(const AppModel& model, const Entity& entity) {
  ReverseLinks links;
  std::vector<std::pair<const Entity*, int>> counts;
  for (const Entity& other : model.entities) {
    if (other.kind == EntityKind::Line) continue;
    int count = 0;
    for (const Field& field : other.fields) {
      if (!isSingleLink(field) || field.target != entity.name) continue;
      ++count;
      std::string word = plural(other.name);
      auto it = std::find_if(links.begin(), links.end(), [&](auto& e) { return e.first == word; });
      if (it != links.end()) {
        // When two entities share a plural the later one takes over, in the place of the first.
        it->second = {&other, &field};
      } else {
        links.push_back({word, {&other, &field}});
      }
    }
    counts.emplace_back(&other, count);
  }
  std::erase_if(links, [&](const auto& entry) {
    auto it = std::find_if(counts.begin(), counts.end(),
                           [&](auto& c) { return c.first == entry.second.first; });
    return it != counts.end() && it->second >= 2;
  });
  return links;
}

class Resolver {
 public:
  explicit Resolver(const AppModel& model) : _model(model) {}

  // Rebuilds the tree below a node. inAggregate matters only when the node itself is a name:
  // operators pass false on and calls decide for their own arguments, so with a list called lines,
  // sum(lines.qty) resolves while sum(lines.qty * 2) is refused. Kinds other than names, operators
  // and calls come back unchanged.
  Json resolve(const Entity& entity, const Json& node, bool inAggregate, int depth) {
    if (depth > kMaxFormulaDepth) throw FormulaError(kNestedTooDeeply);
    const FormulaNode view(node);
    switch (view.kind()) {
      case NodeKind::Name:
        return resolveName(entity, *needed(view.text()), inAggregate);
      case NodeKind::Op: {
        Json operands = Json::array();
        for (const Json& operand : *needed(view.argList())) {
          operands.push_back(resolve(entity, operand, false, depth + 1));
        }
        return formula::op(*needed(view.op()), std::move(operands));
      }
      case NodeKind::Fn:
        return resolveCall(entity, view, depth);
      default:
        return node;
    }
  }

 private:
  struct Step {
    std::string segment;
    const Entity* entity;
  };

  // Fields come first, so a field called today hides the function of that name. Only when the path
  // fails is the bare word tried as a function without parentheses; otherwise the path's own error
  // goes on to the caller.
  Json resolveName(const Entity& entity, const std::string& written, bool inAggregate) {
    try {
      return formula::path(path(entity, written, inAggregate));
    } catch (const FormulaError&) {
      std::string normal = normaliseName(written);
      if (normal == "today" || normal == "current_date") return formula::fn("today", Json::array());
      if (normal == "now") return formula::fn("now", Json::array());
      throw;
    }
  }

  // Unresolved trees come from the parser, never from storage: a missing
  // part is a broken tree.
  template <typename T>
  static const T* needed(const T* part) {
    if (part == nullptr) throw FormulaError("cannot read part of the formula");
    return part;
  }

  Json resolveCall(const Entity& entity, const FormulaNode& node, int depth) {
    // This copy must live to the end of the method, because canonical may be a view into it.
    const std::string written = *needed(node.function());
    const Json& args = *needed(node.argList());
    auto canonical = canonicalFunction(written, args.size());
    if (!canonical)
      throw FormulaError("no function " + kResolverQuote + written + kResolverQuote +
                         ". functions: " + commaJoined(kFormulaFunctions));
    bool aggregate = isAggregateCall(*canonical, args.size());
    Json resolved = Json::array();
    for (const Json& arg : args) resolved.push_back(resolve(entity, arg, aggregate, depth + 1));
    return formula::fn(std::string(*canonical), std::move(resolved));
  }

  const Entity& targetOf(const Field& field) const { return detail::linkTarget(_model, field); }

  // Tries the exact name, then the name without a final _id, then the labels, so customer_id finds
  // customer. Labels are normalised before they are compared, so name must be normalised already.
  // With equal labels the first field in the entity wins.
  static const Field* fieldNamed(const Entity& entity, const std::string& name) {
    if (const Field* field = entity.field(name)) return field;
    if (name.size() > 3 && name.ends_with("_id")) {
      if (const Field* field = entity.field(name.substr(0, name.size() - 3))) return field;
    }
    for (const Field& field : entity.fields) {
      std::string label = field.label ? *field.label : titleCase(field.name);
      if (normaliseName(label) == name) return &field;
    }
    return nullptr;
  }

  // Finds a list by a word that path could not match to a field. The entity's own line lists come
  // before the reverse links from other entities, and the segment of a reverse link is its field
  // id after "~".
  std::optional<Step> collection(const Entity& entity, const std::string& name) const {
    std::vector<const Field*> lines;
    for (const Field& field : entity.fields) {
      if (field.type == FieldType::Lines) lines.push_back(&field);
    }
    std::string prefix = entity.name + "_";
    for (const Field* field : lines) {
      std::string target = field->target.value_or("");
      // On invoice, the target invoice_line has the prefix invoice_ and so also answers to line.
      bool stripped = target.starts_with(prefix) && name == target.substr(prefix.size());
      if (name == target || stripped) return Step{field->id, &targetOf(*field)};
    }
    static const std::vector<std::string> generic = {"lines", "line", "items", "line_items",
                                                     "rows"};
    // General words work only with a single line list; with two they would not tell which is
    // meant.
    if (lines.size() == 1 && std::find(generic.begin(), generic.end(), name) != generic.end())
      return Step{lines[0]->id, &targetOf(*lines[0])};
    ReverseLinks reverse = reverseLinksOf(_model, entity);
    for (const std::string& word : {name, plural(name)}) {
      for (const auto& [key, link] : reverse) {
        if (key == word) return Step{"~" + link.second->id, link.first};
      }
    }
    return std::nullopt;
  }

  struct Member {
    std::string listSegment;
    const Entity* entity;
    const Field* field;
  };

  // A plain field of exactly one list of the entity, named without the list.
  // A member that is itself a list or a link is no shortcut: the path would
  // go through a second list or end on a link.
  std::optional<Member> memberOfOneList(const Entity& entity, const std::string& name) const {
    auto plain = [](const Field* member) {
      return member != nullptr && !isList(*member) && !isSingleLink(*member);
    };
    std::vector<Member> candidates;
    for (const Field& field : entity.fields) {
      if (!isList(field)) continue;
      const Entity& target = targetOf(field);
      if (const Field* member = fieldNamed(target, name); plain(member))
        candidates.push_back({field.id, &target, member});
    }
    for (const auto& [word, link] : reverseLinksOf(_model, entity)) {
      if (const Field* member = fieldNamed(*link.first, name); plain(member))
        candidates.push_back({"~" + link.second->id, link.first, member});
    }
    // With two lists that both have an amount, a bare amount is ambiguous and gives nothing, and
    // path then reports it as an unknown field.
    if (candidates.size() != 1) return std::nullopt;
    return candidates[0];
  }

  FormulaError unknown(const Entity& entity, const std::string& part) const {
    std::string message =
        "no field " + kResolverQuote + part + kResolverQuote + " on " + entity.name + ". fields: ";
    std::vector<std::string> names;
    std::vector<std::string> lists;
    for (const Field& field : entity.fields) {
      names.push_back(field.name);
      if (isList(field)) lists.push_back(field.name);
    }
    for (const auto& [word, link] : reverseLinksOf(_model, entity)) lists.push_back(word);
    message += commaJoined(names);
    if (!lists.empty()) message += ". lists: " + commaJoined(lists);
    return FormulaError(message);
  }

  static FormulaError twoLists(const std::string& written) {
    return FormulaError(written + " goes through two lists; a formula takes one");
  }

  // Walks the dotted name and collects the segments, with current as the entity the next part is
  // looked up on. For customer.city the first part adds the link's id and moves current to its
  // target, and the second adds the id of city. At most one list may be crossed, and a path may
  // not end on a single link.
  std::vector<std::string> path(const Entity& home, const std::string& written, bool inAggregate) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
      std::size_t dot = written.find('.', start);
      // On the last part dot is npos, and substr cuts the huge length down to what is left.
      parts.push_back(normaliseName(written.substr(start, dot - start)));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    const Entity* current = &home;
    std::vector<std::string> segments;
    bool listSeen = false;
    int links = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string& part = parts[i];
      bool last = i + 1 == parts.size();
      const Field* field = fieldNamed(*current, part);
      if (!field) {
        if (auto list = collection(*current, part)) {
          if (listSeen) throw twoLists(written);
          segments.push_back(list->segment);
          listSeen = true;
          current = list->entity;
          continue;
        }
        // Only the first part may leave out its list: sum(amount) becomes the list's segment
        // followed by the field's.
        if (i == 0 && inAggregate) {
          if (auto member = memberOfOneList(*current, part)) {
            segments.push_back(member->listSegment);
            segments.push_back(member->field->id);
            current = member->entity;
            if (!last) throw FormulaError(member->field->name + " is not a link");
            listSeen = true;
            continue;
          }
        }
        throw unknown(*current, part);
      }
      segments.push_back(field->id);
      if (isSingleLink(*field)) {
        if (last) {
          const Entity* target = field->target ? _model.entity(*field->target) : nullptr;
          std::string title = target && !target->title.empty() ? target->title : "name";
          throw FormulaError(field->name + " is a link; name one of its fields, e.g. " +
                             field->name + "." + title);
        }
        // Three links are allowed and the fourth is refused; steps through lists are not counted.
        if (++links > 3) throw FormulaError(written + " goes through too many links");
        current = &targetOf(*field);
      } else if (isList(*field)) {
        if (listSeen) throw twoLists(written);
        listSeen = true;
        current = &targetOf(*field);
      } else if (!last) {
        throw FormulaError(field->name + " is not a link, so " + kResolverQuote + written +
                           kResolverQuote + " cannot go through it");
      }
    }
    if (!listSeen || inAggregate) return segments;
    // The hint joins the first and last part: lines.qty suggests sum(lines.qty), and lines alone
    // suggests sum(lines.amount).
    std::string example = parts.front() + "." + (parts.size() >= 2 ? parts.back() : "amount");
    throw FormulaError(written +
                       " is a list: use it inside sum, count, avg, min or max, e.g. sum(" +
                       example + ")");
  }

  const AppModel& _model;
};

}  // namespace

// min and max count as aggregates only with one argument, so min(lines.qty) may go through a list
// and min(a, b) may not.
bool isAggregateCall(std::string_view name, std::size_t argumentCount) {
  if (name == "sum" || name == "count" || name == "avg") return true;
  return (name == "min" || name == "max") && argumentCount == 1;
}

Json resolveFormula(const AppModel& model, const Entity& home, const Json& tree, bool inAggregate) {
  return Resolver(model).resolve(home, tree, inAggregate, 0);
}

// The syntax step gets no model; names are bound to fields only afterwards, so a syntax error is
// reported before an unknown name.
Json parseFormula(const AppModel& model, const Entity& home, std::string_view text) {
  return resolveFormula(model, home, parseFormulaSyntax(formulaBody(text)));
}

}  // namespace corvanta
