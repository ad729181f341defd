#pragma once

#include "app/model/AppModel.h"

namespace quillary {

// Connects the process-wide services to each other, once, at start-up: the queue replays
// through the API client, creates notes born on this device and checks for a session cookie;
// the Trash restores through the API client. Calling it again changes nothing.
void installProcessServices();

// The model's services over the process-wide instances.
AppModel::Services processModelServices();

} // namespace quillary
