#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;

namespace quillary {

// The small panel in which the link of the selected text is typed, changed, opened or
// removed. It only collects the text and calls its actions; the link command that makes it
// applies them to the text and closes it. Shown as a popup, so a click elsewhere or Escape
// closes it without any action.
class LinkPopoverView : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        // Sets or replaces the link; given the field's text exactly as typed.
        std::function<void(const QString &)> apply;
        std::function<void()> remove;
        // Opens the typed address, unchecked.
        std::function<void(const QString &)> open;
    };

    LinkPopoverView(const QString &url, bool hasExisting, Actions actions, QWidget *parent = nullptr);

    void setActions(Actions actions) { m_actions = std::move(actions); }

    [[nodiscard]] QString url() const;
    [[nodiscard]] bool hasExisting() const { return m_hasExisting; }
    [[nodiscard]] QLineEdit *field() const { return m_field; }
    [[nodiscard]] QPushButton *applyButton() const { return m_apply; }
    // Null when there is no existing link.
    [[nodiscard]] QPushButton *openButton() const { return m_open; }
    [[nodiscard]] QPushButton *removeButton() const { return m_remove; }

    // Return or Apply: a blank field (spaces and tabs only) does nothing.
    void submit();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Actions m_actions;
    bool m_hasExisting;
    QLineEdit *m_field;
    QPushButton *m_apply;
    QPushButton *m_open = nullptr;
    QPushButton *m_remove = nullptr;
};

} // namespace quillary
