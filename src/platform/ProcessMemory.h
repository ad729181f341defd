#pragma once

#include <QtGlobal>

namespace quillary {

// The resident set of a process in kilobytes (VmRSS), this process when pid is 0; -1 when
// it cannot be read.
long residentKilobytes(qint64 pid = 0);

} // namespace quillary
