#include "markdown/TodoOrdering.h"

namespace quillary {

QList<int> todoRunOrder(const QList<bool> &done, int moved)
{
    QList<int> order;
    order.reserve(done.size());
    for (int i = 0; i < done.size(); ++i) {
        order.append(i);
    }
    if (moved < 0 || moved >= done.size() || done.size() < 2) {
        return order;
    }
    order.removeAt(moved);
    // Insert right after the last remaining item that is not done.
    int k = 0;
    for (int i = 0; i < order.size(); ++i) {
        if (!done.at(order.at(i))) {
            k = i + 1;
        }
    }
    order.insert(k, moved);
    return order;
}

} // namespace quillary
