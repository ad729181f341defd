#include "TypedAheadKeys.h"

#include "app/model/AppModel.h"
#include "app/model/ItemActions.h"
#include "app/model/LibraryModel.h"
#include "editor/EditorTextView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

namespace quillary {
namespace {

// A new page is made in well under a second; past this the keys go where the keyboard is.
constexpr int kHoldBoundMs = 5000;

// Keys that type into a text: characters and the keys that edit them. Tab and Escape move
// focus or close things, and anything with Ctrl, Alt or Meta is a shortcut.
bool typesText(const QKeyEvent &key)
{
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;
    }
    switch (key.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
        return false;
    default:
        break;
    }
    const QString text = key.text();
    return !text.isEmpty() && text.at(0).isPrint();
}

} // namespace

TypedAheadKeys::TypedAheadKeys(QWidget *window, AppModel *model)
    : QObject(window)
    , m_window(window)
    , m_model(model)
{
    m_bound.setSingleShot(true);
    m_bound.setInterval(kHoldBoundMs);
    connect(&m_bound, &QTimer::timeout, this, &TypedAheadKeys::finish);
    if (!model) {
        return;
    }
    connect(&model->actions(), &ItemActions::noteCreationStarted, this, &TypedAheadKeys::arm);
    connect(&model->library(), &LibraryModel::selectionChanged, this, [this] {
        if (m_noteId && m_model && m_model->library().selectedId() != m_noteId) {
            finish();
        }
    });
}

TypedAheadKeys::~TypedAheadKeys()
{
    if (m_noteId) {
        qApp->removeEventFilter(this);
    }
}

void TypedAheadKeys::arm(const QString &noteId)
{
    if (!m_window) {
        return;
    }
    if (!m_noteId) {
        // Only while waiting: every event of the application passes through this filter.
        qApp->installEventFilter(this);
        m_before = m_window->focusWidget();
    }
    // A second New Note while the first is still being made: what was typed goes to the newer.
    m_noteId = noteId;
    m_bound.start();
}

bool TypedAheadKeys::inWindow(QObject *object) const
{
    if (!m_window || !object) {
        return false;
    }
    if (object->isWidgetType()) {
        return static_cast<QWidget *>(object)->window() == m_window;
    }
    return object == m_window->windowHandle();
}

bool TypedAheadKeys::isNewEditor(QWidget *widget) const
{
    return widget && widget != m_before && qobject_cast<EditorTextView *>(widget) && widget->isVisible() &&
           widget->window() == m_window && m_model && m_model->library().selectedId() == m_noteId;
}

bool TypedAheadKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_noteId) {
        return false;
    }
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (!inWindow(watched) || !typesText(*key)) {
            return false;
        }
        if (isNewEditor(m_window->focusWidget())) {
            // The editor is there: what waited goes first, then this key as usual.
            finish();
            return false;
        }
        m_held.emplace_back(key->clone());
        return true;
    }
    case QEvent::FocusIn:
        if (watched->isWidgetType() && isNewEditor(static_cast<QWidget *>(watched))) {
            if (m_held.empty()) {
                finish();
            } else {
                // After the editor has taken the focus in, not inside its focus change.
                QMetaObject::invokeMethod(this, &TypedAheadKeys::handOnIfReady, Qt::QueuedConnection);
            }
        }
        return false;
    case QEvent::MouseButtonPress:
        if (inWindow(watched)) {
            // The user has moved on: the keys go where they would have gone.
            finish();
        }
        return false;
    default:
        return false;
    }
}

void TypedAheadKeys::handOnIfReady()
{
    if (m_noteId && m_window && isNewEditor(m_window->focusWidget())) {
        finish();
    }
}

void TypedAheadKeys::finish()
{
    if (!m_noteId) {
        return;
    }
    m_noteId.reset();
    m_bound.stop();
    qApp->removeEventFilter(this);
    std::vector<std::unique_ptr<QKeyEvent>> held = std::move(m_held);
    m_held.clear();
    QWidget *target = m_window ? m_window->focusWidget() : nullptr;
    if (!target) {
        return;
    }
    QPointer<QWidget> alive(target);
    for (const std::unique_ptr<QKeyEvent> &key : held) {
        if (!alive) {
            break;
        }
        QCoreApplication::sendEvent(alive, key.get());
    }
}

} // namespace quillary
