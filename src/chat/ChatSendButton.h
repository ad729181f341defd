#pragma once

#include <QAbstractButton>

namespace quillary {

// The round send button of the chat composers: a white arrow on blue while the draft can go,
// grey on the field colour otherwise. The page's composer and the item panel's differ in size.
class ChatSendButton : public QAbstractButton {
public:
    ChatSendButton(int diameter, int arrowSize, const QString &objectName, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_arrowSize;
};

} // namespace quillary
