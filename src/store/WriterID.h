#pragma once

#include <QString>

namespace quillary {

class UserDefaults;

// This device's writer id, sent with every document save: the value kept under
// "quillary.writerId" when it matches ^[A-Za-z0-9_-]{8,64}$, otherwise a new "mac-" followed
// by the 32 lower-case hex digits of a new UUID, stored before it is returned.
QString writerID();
QString writerID(UserDefaults &defaults);

} // namespace quillary
