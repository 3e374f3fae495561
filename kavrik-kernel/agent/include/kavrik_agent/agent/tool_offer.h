#pragma once
// The tool offer of a request: the definitions it carries, their names and
// their share of the request's size estimate, made once and shared
// read-only by the turn loop, its checks and the request digests. A task
// turn's base offer depends only on the tool face and the turn's categories,
// so the agent keeps the latest one and hands it to the next turn that asks
// for the same, as it keeps the groups of the session's instructions.
//
// Threading: a ToolOffer is immutable once made, safe to share. A
// BaseOfferCache belongs to one agent and is used by the turn it runs.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <base/json.h>

#include "kavrik_tools/tool_base/tool_face.h"

namespace kavrik {

struct ToolOffer {
  // Shared with the request digests, which know a list they have seen by
  // its address.
  std::shared_ptr<const std::vector<base::Json>> definitions;
  // offered_tool_names of the definitions.
  std::vector<std::string> names;
  // The definitions' part of estimate_tokens.
  std::uint64_t tokens = 0;
};

// The offer of `definitions`.
std::shared_ptr<const ToolOffer> make_tool_offer(std::vector<base::Json> definitions);

// The offer of no tools.
std::shared_ptr<const ToolOffer> empty_tool_offer();

// base_tool_names as an offer, with the same effect on the face: when the
// categories are those of the previous call and the face is the one it was
// given or the one it left behind, the previous offer and the face that
// call left behind; otherwise a new offer.
class BaseOfferCache {
 public:
  std::shared_ptr<const ToolOffer> base_offer(ToolFace& face, const ToolCategorySet& categories);

 private:
  struct Entry {
    ToolFace face_before;
    ToolCategorySet categories;
    ToolFace face_after;
    std::shared_ptr<const ToolOffer> offer;
  };
  std::optional<Entry> latest_;
};

// The tool groups (task_tool_categories) of a session's earlier
// instructions, kept from one turn to the next: the instructions of a
// session stay as they were, so each turn reads only the ones it has not
// read at their place.
class InstructionCategories {
 public:
  // The union of task_tool_categories over `texts`.
  std::set<std::string> of(const std::vector<std::string_view>& texts);

 private:
  std::vector<std::pair<std::string, std::set<std::string>>> known_;
};

}  // namespace kavrik
