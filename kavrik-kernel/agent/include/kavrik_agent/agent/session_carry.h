#pragma once
// SessionCarry: what a chat session keeps of its agent between its turns,
// written down once for every front end. The conversation itself is kept
// apart (on disk and by the host); the carry is the agent's turn state that
// the next turn of the same conversation must see:
//   - whether the session's SessionStart hooks ran (they run once),
//   - whether the model's name was warned about (warned once),
//   - the optional tools the model switched on with enable_tools (offered
//     again without a second enable_tools call),
//   - where the session transcript stands (the next turn appends to it).
// A front end that keeps its agent between turns (the command line's chat)
// keeps the carry inside that agent. One that builds an agent for every
// turn (the ACP host, the web chat) moves the carry out of the agent after
// each turn and into the next turn's agent before its conversation is set,
// holding it meanwhile in a SharedSessionCarry. A new conversation starts
// with an empty carry.
//
// Threading: SessionCarry is a plain value. SharedSessionCarry is safe for
// concurrent use (lock inside, held only while the value moves).
#include <mutex>
#include <string>
#include <vector>

#include <base/thread_annotations.h>

#include "kavrik_conversation/sessions/session_files.h"

namespace kavrik {

struct Agent;

struct SessionCarry {
  bool session_started = false;
  bool engine_warned = false;
  std::vector<std::string> enabled_tools;
  TranscriptCursor transcript;
};

// Moves the carry out of the agent, leaving the agent's enabled tools
// empty.
SessionCarry take_session_carry(Agent& agent);
// Puts the carry into the agent in place of its own.
void put_session_carry(Agent& agent, SessionCarry carry);

// The carry of a session between turns that run on threads of their own.
class SharedSessionCarry {
 public:
  // Moves the kept carry out, leaving an empty one.
  SessionCarry take();
  // Keeps `carry` in place of the one held.
  void keep(SessionCarry carry);

 private:
  std::mutex mutex_;
  // Guarded by mutex_.
  SessionCarry carry_ GUARDED_BY(mutex_);
};

}  // namespace kavrik
