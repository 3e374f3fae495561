/*
 * Swallows messages without calling the reply, so an ask stays unanswered.
 */
#include "pylora/actor.h"

namespace pylora {

void Actor::receive(const std::any&, const Reply&) {}

}  // namespace pylora
