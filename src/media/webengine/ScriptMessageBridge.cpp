/*
 * Carries messages from the page's JavaScript to the application. The constructor publishes this
 * object on a web channel, then inserts a script that gives the page its handlers; their calls
 * arrive at postMessage() and leave as messageReceived. Only the names given at construction pass,
 * and none after detach().
 */
#include "ScriptMessageBridge.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace quillary {

namespace {

QString webChannelLibrary()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The names go in as compact JSON, which reads as a JavaScript array: a and b become
// ["a","b"].forEach(...). Messages posted before the channel has connected wait in order and are
// sent once it has.
QString shimSource(const QStringList &names)
{
    const QString list = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact));
    // arg() applies to the shim's text alone, so a percent sign in the library is left as it is.
    return webChannelLibrary() + QStringLiteral(
        "\n(function () {\n"
        "  if (window !== window.top || typeof qt === 'undefined') { return; }\n"
        "  var bridge = null, waiting = [], handlers = {};\n"
        "  new QWebChannel(qt.webChannelTransport, function (channel) {\n"
        "    bridge = channel.objects.quillaryBridge;\n"
        "    waiting.forEach(function (m) { bridge.postMessage(m[0], m[1]); });\n"
        "    waiting = [];\n"
        "  });\n"
        "  %1.forEach(function (name) {\n"
        "    handlers[name] = { postMessage: function (body) {\n"
        "      if (bridge) { bridge.postMessage(name, body); } else { waiting.push([name, body]); }\n"
        "    } };\n"
        "  });\n"
        "  window.webkit = { messageHandlers: handlers };\n"
        "})();\n").arg(list);
}

} // namespace

ScriptMessageBridge::ScriptMessageBridge(QWebEnginePage *page, const QStringList &handlerNames, QObject *parent)
    : QObject(parent)
    , m_names(handlerNames)
    , m_channel(new QWebChannel(this))
{
    // The shim looks the object up under this same name in channel.objects.
    m_channel->registerObject(QStringLiteral("quillaryBridge"), this);
    page->setWebChannel(m_channel);
    QWebEngineScript shim;
    shim.setName(QStringLiteral("quillary-message-shim"));
    shim.setSourceCode(shimSource(handlerNames));
    // At document creation the handlers exist before the page's own scripts run.
    shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
    shim.setWorldId(QWebEngineScript::MainWorld);
    shim.setRunsOnSubFrames(false);
    page->scripts().insert(shim);
}

void ScriptMessageBridge::postMessage(const QString &name, const QJsonValue &body)
{
    if (m_attached && m_names.contains(name)) {
        Q_EMIT messageReceived(name, body);
    }
}

void ScriptMessageBridge::detach()
{
    m_attached = false;
    m_channel->deregisterObject(this);
}

} // namespace quillary
