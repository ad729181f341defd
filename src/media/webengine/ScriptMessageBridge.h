#pragma once

#include <QJsonValue>
#include <QObject>
#include <QStringList>

class QWebEnginePage;
class QWebChannel;

namespace quillary {

// Gives a page the message handlers it posts to (window.webkit.messageHandlers.<name>
// .postMessage(body)) and hands each message to the application over a QWebChannel. The shim
// exists only in the main frame; the body arrives as the JSON value the page passed.
class ScriptMessageBridge : public QObject {
    Q_OBJECT
public:
    ScriptMessageBridge(QWebEnginePage *page, const QStringList &handlerNames, QObject *parent = nullptr);

    // Called by the page through the channel.
    Q_INVOKABLE void postMessage(const QString &name, const QJsonValue &body);
    // Stops delivering messages (the page is being torn down).
    void detach();

Q_SIGNALS:
    void messageReceived(const QString &name, const QJsonValue &body);

private:
    QStringList m_names;
    QWebChannel *m_channel;
    bool m_attached = true;
};

} // namespace quillary
