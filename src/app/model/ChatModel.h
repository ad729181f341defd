#pragma once

#include <QObject>

namespace quillary {

// The window's chat state that the chat page shows. The chat engine fills it in later; the
// shell only needs one empty model per sign-in to own and hand to the page.
class ChatModel : public QObject {
    Q_OBJECT
public:
    explicit ChatModel(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
};

} // namespace quillary
