#pragma once

#include "DevChatState.h"
#include "HttpResponse.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

namespace quillary::dev {

struct DevCall;
class HttpExchange;

// The agent's runs that change the demo library, scripted by a phrase of the request:
//   "organise"  a plan (may run in the background) that, approved, creates a note, moves an
//               item into a folder and renames another, each undoable;
//   "rename"    asks approval for one rename;
//   "question"  asks which folder and answers with the choice;
//   "drop the stream"  streams only the start of a finished run (the rest is in the replay);
//   "lose the done"    stores a finished run whose done event never comes.
// Answering "background" to the plan sends it to the background: its changes and its end come
// due two seconds of the service's clock later and are seen by the replay and the history.
// Answering "review" asks for each change of the plan on its own, one approval at a time: an
// allowed change is made at once, a refused one is left, and the run ends after the last.
namespace agentscript {

// Writes the run's events when the message is one of the phrases above; false otherwise.
bool scriptRun(DevCall &call, DevBotRun &run);
// The events of a run that its own stream sends.
QJsonArray streamedEvents(const DevBotRun &run);
// The events whose time has come, in order; moves a background run to its final status once
// every event is due.
QJsonArray visibleEvents(DevCall &call, DevBotRun &run);
// Answers an interrupt of a scripted run (streaming what follows); false for other runs.
bool respond(DevCall &call, DevBotRun &run, const QString &interruptId, const QJsonObject &answer,
             const std::shared_ptr<HttpExchange> &exchange);
// Undoes one library change of a scripted run; none when no scripted run made that action.
std::optional<HttpResponse> undoAction(DevCall &call, const QString &actionId);
// Undoes every change of a scripted run; none for other runs.
std::optional<HttpResponse> undoRun(DevCall &call, DevBotRun &run);
// Whether an action of a run was undone.
bool actionUndone(const QJsonObject &actionFinished);

// A new manual note of the caller's account with this title, added to the library; its id.
QString addManualNote(DevCall &call, const QString &title);

} // namespace agentscript
} // namespace quillary::dev
