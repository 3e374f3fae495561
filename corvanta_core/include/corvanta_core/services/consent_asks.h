#pragma once
// ConsentAsks: the questions the agent left for the person about changes it
// may not make alone, and the person's answer to each, from the consent
// banner.
//
// Implemented by CorvantaApp. Threading: use from the GUI thread.

#include <cstdint>
#include <vector>

#include "corvanta_core/engine/turns.h"
#include "corvanta_core/ops/op_result.h"

namespace corvanta {

class ConsentAsks {
 public:
  virtual ~ConsentAsks() = default;

  // The questions without an answer, oldest first.
  virtual std::vector<ConsentAsk> asks() = 0;
  // Allowed: applies the asked operation, confirmed, as one batch of the
  // person and answers its result. Refused: answers "left as it was" and
  // changes nothing. Without an open question of that id: "no_ask".
  virtual OpResult answerAsk(std::int64_t askId, bool allow) = 0;
};

}  // namespace corvanta
