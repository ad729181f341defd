#pragma once

#include <QList>

namespace quillary {

// Where the to-do at position moved goes within its run once its box was toggled: checked
// items follow the unchecked ones, so a checked item lands at the top of the checked group and
// an unchecked one at the bottom of the unchecked group; every other item keeps its order.
// done holds the state of each line of the run after the toggle. Answers the new order as
// indices of the old lines; the old order itself when nothing moves (or moved is out of range).
[[nodiscard]] QList<int> todoRunOrder(const QList<bool> &done, int moved);

} // namespace quillary
