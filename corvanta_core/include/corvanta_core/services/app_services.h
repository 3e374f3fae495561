#pragma once
// The application library as the screens and the chat use it, in one
// include. Each need has its own header:
//
//   open or create an application, and its change notifications
//                        store/app_store.h          AppStore (owns the rest)
//   the model, its outline text and the graph's layout
//                        services/model_view.h      ModelView
//   apply a batch of operations, or preview it, with consent
//                        services/model_batches.h   ModelBatches
//   the agent's consent questions and their answers
//                        services/consent_asks.h    ConsentAsks
//   turns, the journal, undo, the archive and restoring from it (going back
//   to an earlier version is the operation "revert" in a batch)
//                        services/change_history.h  ChangeHistory
//   the chat's turns     services/agent_turns.h     AgentTurns
//   records: read, list, count, save, transitions, summaries
//                        records/records.h          Records
//   spreadsheet import previews
//                        data/import.h
//   messages: inbox, notices, discussions, chat log, outbox
//                        messaging/messaging.h      Messaging
//   outline editor help  outline/assist.h, outline/tokens.h, outline/help.h
//   outline reading and merging
//                        outline/parsed_outline.h, outline/outline_diff.h
//   the automation process
//                        store/automation_process.h AutomationProcess
//
// CorvantaApp implements the engine's services; a screen takes the narrow
// one it needs, so its controller can be tested against a fake. No header
// here exposes the SQLite connection, statements or the journal's sequence
// numbers.
//
// Threading: everything on the application's one thread (its run loop,
// driven from the GUI's event loop); see each header.

#include "corvanta_core/data/import.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/outline/assist.h"
#include "corvanta_core/outline/help.h"
#include "corvanta_core/outline/outline_diff.h"
#include "corvanta_core/outline/parsed_outline.h"
#include "corvanta_core/outline/tokens.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/services/agent_turns.h"
#include "corvanta_core/services/change_history.h"
#include "corvanta_core/services/consent_asks.h"
#include "corvanta_core/services/model_batches.h"
#include "corvanta_core/services/model_view.h"
#include "corvanta_core/store/app_store.h"
#include "corvanta_core/store/automation_process.h"
