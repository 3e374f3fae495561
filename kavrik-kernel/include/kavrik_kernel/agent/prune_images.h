#pragma once
// Keeping a conversation's images small before it is saved or sent: only the
// images of the two latest image-bearing messages of the latest user turn
// survive.
//
// Threading: pure function, safe from any thread.
#include <vector>

#include "kavrik_kernel/agent/message.h"

namespace kavrik {

// A copy in which images stay only on the last two image-bearing messages at
// or after the latest user-written message (role user, not blank, not
// beginning "[tool", not an injected note); without such a message every
// message counts. The input is never changed.
std::vector<Message> prune_old_images(const std::vector<Message>& messages);

}  // namespace kavrik
