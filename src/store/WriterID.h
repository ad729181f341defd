#pragma once

#include <QString>

namespace quillary {

class UserDefaults;

// This device's writer id, sent with every document save: the value kept under
// "quillary.writerId" when it matches ^[A-Za-z0-9_-]{8,64}$, otherwise a new "mac-" followed
// by the 32 lower-case hex digits of a new UUID.
// The application's id is read once from the shared settings and then held for the process; one
// made here is written to the settings file off the calling thread, so the first save of an
// installation, asked for on the main thread, writes nothing there.
QString writerID();
// The id kept in the given settings; one made here is stored before it is returned.
QString writerID(UserDefaults &defaults);
// Drops the id the process holds, so the next writerID() reads the settings again (tests).
void forgetWriterIDForTesting();

} // namespace quillary
