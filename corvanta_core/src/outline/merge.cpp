// The merge of an outline edit with the changes made to the model meanwhile.

#include <algorithm>

#include "corvanta_core/outline/outline_diff.h"
#include "corvanta_core/outline/render.h"
#include "outline/text_helpers.h"

namespace corvanta {
namespace {

using Paths = std::vector<std::string>;

// An argument as text; a missing one is the empty text.
std::string argText(const base::Json& args, const char* key) {
  if (!args.is_object()) return "";
  auto found = args.find(key);
  if (found == args.end() || found->is_null()) return "";
  if (found->is_string()) return found->get<std::string>();
  return base::dumpCompact(*found);
}

void addOnce(Paths& paths, std::string path) {
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
}

// Whether two paths name overlapping parts: "E.*" overlaps "E.x", "E.#states"
// and "E.list", but not "E" or "E#note".
bool overlap(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (a.ends_with(".*") && b.starts_with(std::string_view(a).substr(0, a.size() - 1))) {
    return true;
  }
  return b.ends_with(".*") && a.starts_with(std::string_view(b).substr(0, b.size() - 1));
}

// The conflict name of a path: without a final "#note" or ".*".
std::string partOf(std::string path) {
  if (path.ends_with("#note")) {
    path.resize(path.size() - 5);
  } else if (path.ends_with(".*")) {
    path.resize(path.size() - 2);
  }
  return path;
}

Paths allTouched(const std::vector<OpCall>& calls) {
  Paths paths;
  for (const OpCall& call : calls) {
    for (std::string& path : touchedPaths(call)) addOnce(paths, std::move(path));
  }
  return paths;
}

}  // namespace

std::vector<std::string> touchedPaths(const OpCall& call) {
  const std::string& op = call.op;
  auto arg = [&](const char* key) { return argText(call.args, key); };
  if (op == "set_entity") return {arg("name")};
  if (op == "set_field" || op == "set_formula" || op == "set_transition" || op == "set_rule" ||
      op == "set_view" || op == "set_automation") {
    return {arg("entity") + "." + arg("name")};
  }
  if (op == "set_ref") return {arg("from") + "." + arg("name")};
  if (op == "set_lines") {
    Paths paths{arg("entity") + "." + arg("name")};
    addOnce(paths, arg("child"));
    return paths;
  }
  if (op == "set_states") return {arg("entity") + ".#states"};
  if (op == "set_list") return {arg("entity") + ".list"};
  if (op == "set_step") return {arg("automation")};
  if (op == "set_summary") return {"summary." + arg("name")};
  if (op == "set_note") return {arg("name") + "#note"};
  if (op != "rename" && op != "remove") return {op};
  const std::string name = arg("name");
  Paths paths{name, name + "#note", name + ".*"};
  if (op == "rename") {
    const std::size_t dot = name.find('.');
    const std::string newName = arg("new_name");
    addOnce(paths, dot == std::string::npos ? newName : name.substr(0, dot) + "." + newName);
  }
  return paths;
}

OutlineMerge outlineMerge(const AppModel& base, const AppModel& current,
                          const ParsedOutline& outline) {
  OutlineMerge merge;
  if (!outline.errors.empty()) return merge;
  merge.ops = outlineDiff(base, outline);
  // Equal models write the same JSON text; models that differ only in how
  // their JSON would spell a value render the same outline, which then diffs
  // to nothing, so the JSON texts need not be made.
  if (base == current) return merge;
  const std::vector<OpCall> theirs = outlineDiff(base, parseOutline(corvanta::outline(current)));
  const Paths mine = allTouched(merge.ops);
  const Paths other = allTouched(theirs);
  for (const std::string& a : mine) {
    for (const std::string& b : other) {
      if (!overlap(a, b)) continue;
      std::string conflict = partOf(a.ends_with(".*") ? b : a);
      if (std::find(merge.conflicts.begin(), merge.conflicts.end(), conflict) ==
          merge.conflicts.end()) {
        merge.conflicts.push_back(std::move(conflict));
      }
    }
  }
  return merge;
}

OutlineEdit mergeOutlineText(const AppModel& base, const AppModel& current, std::string_view text) {
  OutlineEdit edit;
  ParsedOutline parsed = parseOutline(text);
  if (!parsed.errors.empty()) {
    edit.problems = std::move(parsed.errors);
    return edit;
  }
  edit.merge = outlineMerge(base, current, parsed);
  return edit;
}

}  // namespace corvanta
