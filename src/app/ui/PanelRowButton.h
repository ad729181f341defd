#pragma once

#include <QAbstractButton>
#include <QString>

namespace quillary {

// A row-shaped button of side panels and small menus: the title at the leading edge, an
// optional trailing text (a mark or a shortcut), a fill while hovered or highlighted, and red
// ink for a destructive row. The whole row takes clicks. Main thread only.
class PanelRowButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 32;
    static constexpr int kPadding = 14;
    static constexpr int kIndentStep = 14;

    explicit PanelRowButton(const QString &title, QWidget *parent = nullptr);

    [[nodiscard]] const QString &trailing() const { return m_trailing; }
    void setTrailing(const QString &trailing);
    [[nodiscard]] bool destructive() const { return m_destructive; }
    void setDestructive(bool on);
    [[nodiscard]] bool indent() const { return m_indent; }
    void setIndent(bool on);
    [[nodiscard]] bool highlighted() const { return m_highlighted; }
    void setHighlighted(bool on);
    [[nodiscard]] bool hovering() const { return m_hovering; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_trailing;
    bool m_destructive = false;
    bool m_indent = false;
    bool m_highlighted = false;
    bool m_hovering = false;
};

} // namespace quillary
