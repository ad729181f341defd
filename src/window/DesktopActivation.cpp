#include "DesktopActivation.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstring>
#include <optional>

namespace quillary {

namespace {

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

std::optional<xcb_window_t> windowProperty(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
    std::optional<xcb_window_t> value;
    if (reply && reply->type == XCB_ATOM_WINDOW && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        value = *static_cast<const xcb_window_t *>(xcb_get_property_value(reply));
    }
    free(reply);
    return value;
}

// A window manager that follows the desktop's conventions names a window of its own on the root
// window, which names itself back.
bool hasWindowManager(xcb_connection_t *connection, xcb_window_t root)
{
    const xcb_atom_t check = internAtom(connection, "_NET_SUPPORTING_WM_CHECK");
    const std::optional<xcb_window_t> child = check != XCB_ATOM_NONE ? windowProperty(connection, root, check) : std::nullopt;
    return child && windowProperty(connection, *child, check) == child;
}

// The time of the user's action a startup id carries ("…_TIME<server time>").
std::optional<uint32_t> startupTime(const QString &startupId)
{
    static const QRegularExpression time(QStringLiteral("_TIME(\\d+)$"));
    const QRegularExpressionMatch match = time.match(startupId);
    bool ok = false;
    const uint32_t value = match.hasMatch() ? match.captured(1).toUInt(&ok) : 0;
    return ok ? std::optional<uint32_t>(value) : std::nullopt;
}

void sendToRoot(xcb_connection_t *connection, xcb_window_t root, const xcb_client_message_event_t &message)
{
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
}

// Asks the window manager to activate `window` for a user action at `time`.
void requestActive(xcb_connection_t *connection, xcb_window_t root, xcb_window_t window, uint32_t time)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = internAtom(connection, "_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 1; // from an application
    message.data.data32[1] = time;
    message.data.data32[2] = XCB_NONE;
    sendToRoot(connection, root, message);
}

// Ends the launch feedback (a busy pointer, a launching entry) the desktop shows for the start
// whose id this is: that start handed its request over and ended without a window of its own.
void endLaunchFeedback(xcb_connection_t *connection, xcb_window_t root, xcb_window_t window, const QString &startupId)
{
    QByteArray text = "remove: ID=";
    for (const char c : startupId.toUtf8()) {
        if (c == ' ' || c == '"' || c == '\\') {
            text += '\\';
        }
        text += c;
    }
    text += '\0';
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 8;
    message.window = window;
    const xcb_atom_t begin = internAtom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = internAtom(connection, "_NET_STARTUP_INFO");
    for (qsizetype at = 0; at < text.size(); at += 20) {
        message.type = at == 0 ? begin : more;
        std::memset(message.data.data8, 0, sizeof(message.data.data8));
        std::memcpy(message.data.data8, text.constData() + at, size_t(std::min<qsizetype>(20, text.size() - at)));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char *>(&message));
    }
}

void activateOnX11(QWindow *handle, const QString &activationToken)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || !handle->isVisible()) {
        return;
    }
    const xcb_window_t window = xcb_window_t(handle->winId());
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) {
        return;
    }
    const xcb_window_t root = screen->root;
    if (!hasWindowManager(connection, root)) {
        // The server alone decides, by time: a focus asked for at its current time is never
        // older than another client's.
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    } else if (!activationToken.isEmpty()) {
        if (const std::optional<uint32_t> time = startupTime(activationToken)) {
            requestActive(connection, root, window, *time);
        }
        endLaunchFeedback(connection, root, window, activationToken);
    }
    xcb_flush(connection);
}

} // namespace

void activateForOutsideRequest(QWidget *window, const QString &activationToken)
{
    const QString platform = QGuiApplication::platformName();
    const bool wayland = platform == QLatin1String("wayland") && !activationToken.isEmpty();
    if (wayland) {
        // Handed to the compositor with the activation Qt asks for now.
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    }
    window->activateWindow();
    if (wayland) {
        // Used once: programs this one starts later (a browser for a link) must not inherit it.
        qunsetenv("XDG_ACTIVATION_TOKEN");
    }
    if (platform == QLatin1String("xcb") && window->windowHandle()) {
        activateOnX11(window->windowHandle(), activationToken);
    }
}

} // namespace quillary
