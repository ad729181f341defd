#pragma once

#include "editor/DocumentEditor.h"

#include <QWidget>

namespace quillary {

// The Markdown editor inside a page that scrolls by itself: the editor in its inline mode (no
// scroll view of its own), framed to exactly the height its text needs. 60 points tall until
// the editor first reports a height, then what it reports after each layout.
//
//   InlineEditor(inputs, parent, services): every input reaches DocumentEditor unchanged;
//     inlineMode is forced on, and inputs.onHeight (when set) hears each height after the frame
//     took it.
//   editorHeight(), editor(), update(initial, revision, focusRequest), dismantle()
//   signal heightChanged(qreal)
class InlineEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kInitialHeight = 60;

    explicit InlineEditor(DocumentEditor::Inputs inputs, QWidget *parent = nullptr,
                             DocumentEditor::Services services = {});

    [[nodiscard]] qreal editorHeight() const { return m_height; }
    [[nodiscard]] DocumentEditor *editor() const { return m_editor; }

    // The watched inputs, passed on: a new revision takes initial again, a new focusRequest
    // asks for the focus.
    void update(const QString &initial, int revision, int focusRequest);
    // The editor's final flush; call before letting the view go.
    void dismantle();

Q_SIGNALS:
    void heightChanged(qreal height);

private:
    void takeHeight(qreal height);

    DocumentEditor *m_editor = nullptr;
    qreal m_height = kInitialHeight;
};

} // namespace quillary
