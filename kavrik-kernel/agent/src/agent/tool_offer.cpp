/*
 * Bundles tool definitions with their names and token estimate into a shared, read-only offer, and
 * keeps earlier results so that unchanged input is not worked out again. The base offer is
 * remembered for the latest face and categories only, the instruction categories text by text.
 */
#include "kavrik_agent/agent/tool_offer.h"

#include <utility>

#include "kavrik_agent/agent/tool_availability.h"
#include "kavrik_agent/guards/turn_profile.h"
#include "kavrik_conversation/chat/history.h"

namespace kavrik {

std::shared_ptr<const ToolOffer> make_tool_offer(std::vector<base::Json> definitions) {
  auto offer = std::make_shared<ToolOffer>();
  offer->names = offered_tool_names(definitions);
  offer->tokens = estimate_tokens({}, definitions);
  // Names and tokens are taken first, because this moves the definitions away.
  offer->definitions = std::make_shared<const std::vector<base::Json>>(std::move(definitions));
  return offer;
}

std::shared_ptr<const ToolOffer> empty_tool_offer() {
  static const std::shared_ptr<const ToolOffer> empty = make_tool_offer({});
  return empty;
}

std::shared_ptr<const ToolOffer> BaseOfferCache::base_offer(ToolFace& face,
                                                            const ToolCategorySet& categories) {
  // The face that call left behind already holds every name it added, so
  // a call on it changes nothing and offers the same.
  if (latest_ && latest_->categories == categories &&
      (latest_->face_after == face || latest_->face_before == face)) {
    face = latest_->face_after;
    return latest_->offer;
  }
  // Keeps the face as it was before the next call can add names to it.
  Entry entry{face, categories, {}, {}};
  entry.offer = make_tool_offer(base_tool_names(face, categories));
  entry.face_after = face;
  latest_ = std::move(entry);
  return latest_->offer;
}

// Each text is compared with the one kept at its position. After A, B a call with A, C, D
// classifies only C and D; a shorter list drops the leftover entries at the end.
std::set<std::string> InstructionCategories::of(const std::vector<std::string_view>& texts) {
  std::set<std::string> categories;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i == known_.size()) {
      known_.emplace_back(std::string(texts[i]), task_tool_categories(texts[i]));
    } else if (known_[i].first != texts[i]) {
      known_[i] = {std::string(texts[i]), task_tool_categories(texts[i])};
    }
    const std::set<std::string>& known = known_[i].second;
    categories.insert(known.begin(), known.end());
  }
  known_.resize(texts.size());
  return categories;
}

}  // namespace kavrik
