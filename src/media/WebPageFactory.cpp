#include "WebPageFactory.h"

#include "platform/AppPlugins.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QOpenGLContext>

// Exported by Qt GUI but declared only in its private headers. The web engine takes the context
// set here as the one its pages share with the window; without it they cannot draw with GL.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace quillary {

namespace {

Q_LOGGING_CATEGORY(lcWebPages, "quillary.media.webpages", QtWarningMsg)

constexpr auto PluginFileName = "quillary-webengine.so";

QOpenGLContext *g_shareContext = nullptr;

void deleteShareContext()
{
    qt_gl_set_global_share_context(nullptr);
    delete g_shareContext;
    g_shareContext = nullptr;
}

QtMessageHandler g_previousHandler = nullptr;

void dropLateAttributeWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.contains(QLatin1String("must be set before QCoreApplication is created")) && g_previousHandler) {
        g_previousHandler(type, context, message);
    }
}

// What Qt::AA_ShareOpenGLContexts would have made at start, made only now: creating it loads
// the GL driver, which costs tens of megabytes that a window without web pages never needs.
void ensureShareContext()
{
    if (QOpenGLContext::globalShareContext()) {
        return;
    }
    g_shareContext = new QOpenGLContext;
    g_shareContext->setFormat(QSurfaceFormat::defaultFormat());
    // Set even when the driver refuses it, as Qt does: the engine then draws without GL.
    if (!g_shareContext->create()) {
        qCWarning(lcWebPages) << "no GL context to share with the web pages";
    }
    qt_gl_set_global_share_context(g_shareContext);
    // Widgets that draw with GL look for the attribute (a page's view keeps its scene when it
    // moves to another window). Qt warns that it comes late, which is the point here.
    g_previousHandler = qInstallMessageHandler(dropLateAttributeWarning);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(g_previousHandler);
    // Post routines run newest first: the engine, loaded after this, shuts down before it goes.
    qAddPostRoutine(deleteShareContext);
}

WebPageFactory *loadFactory()
{
    if (!QCoreApplication::instance()) {
        return nullptr;
    }
    ensureShareContext();
    return qobject_cast<WebPageFactory *>(loadAppPlugin(QLatin1String(PluginFileName),
                                                        QStringLiteral(QUILLARY_PLUGIN_RELATIVE_DIR),
                                                        QStringLiteral(QUILLARY_PLUGIN_BUILD_DIR)));
}

} // namespace

WebPageFactory *WebPageFactory::shared()
{
    // Asked again while missing: a plug-in installed since (a package added) is found on the
    // next page asked for, such as a retried check.
    static WebPageFactory *factory = nullptr;
    if (!factory) {
        factory = loadFactory();
    }
    return factory;
}

} // namespace quillary
