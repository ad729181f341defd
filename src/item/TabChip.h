#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;

namespace quillary {

class ChipTextButton;

// A clickable tab label of the item page and the note canvas, with an optional "×" delete
// button that only an active chip shows. The label is cut to 24 characters and "…" from 27
// characters on; its colour is the tint when one is set, else ink while the chip is active or
// hovered and muted otherwise.
//
//   TabChip(label, active, parent)
//   setLabel / setActive / setTint(optional colour) / setDeletable(bool: has onDelete)
//   signals: clicked() (the chip's action), deleteClicked() (its onDelete)
class TabChip : public QWidget {
    Q_OBJECT
public:
    explicit TabChip(const QString &label, bool active = false, QWidget *parent = nullptr);

    void setLabel(const QString &label);
    void setActive(bool active);
    void setTint(std::optional<QColor> tint);
    // Whether the chip has a delete action; the button shows only while the chip is active.
    void setDeletable(bool deletable);

    [[nodiscard]] const QString &label() const { return m_label; }
    [[nodiscard]] bool isActive() const { return m_active; }
    [[nodiscard]] bool isDeletable() const { return m_deletable; }
    [[nodiscard]] bool hovering() const { return m_hovering; }
    [[nodiscard]] bool deleteButtonShown() const;
    [[nodiscard]] QString shownLabel() const { return shownLabel(m_label); }
    [[nodiscard]] QColor labelColor() const;
    // Padding after the label: 2 when the delete button follows it, 10 otherwise.
    [[nodiscard]] int labelTrailingPadding() const;
    [[nodiscard]] QAbstractButton *labelButton() const;
    [[nodiscard]] QAbstractButton *deleteButton() const;

    [[nodiscard]] static QString shownLabel(const QString &label);

Q_SIGNALS:
    void clicked();
    void deleteClicked();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void refresh();

    QString m_label;
    bool m_active = false;
    bool m_deletable = false;
    bool m_hovering = false;
    std::optional<QColor> m_tint;
    ChipTextButton *m_face;
    ChipTextButton *m_delete;
};

} // namespace quillary
