#pragma once

#include "app/ui/Glyph.h"

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace quillary {

class LibraryGlyphButton;

// One row of the folders panel: disclosure control (or the room for it), glyph, name,
// "New folder inside" while hovered, and the item count. The whole row takes clicks.
class FolderRow : public QAbstractButton {
    Q_OBJECT
public:
    struct Spec {
        QString name;
        Glyph icon = Glyph::folder;
        std::optional<qint64> count;
        int depth = 0;
        bool selected = false;
        // Absent: no disclosure control; true: expanded; false: collapsed.
        std::optional<bool> chevron;
        std::function<void()> onChevron;
        std::function<void()> onNewInside;
    };

    explicit FolderRow(Spec spec, QWidget *parent = nullptr);

    const Spec &spec() const { return m_spec; }
    void setSelected(bool selected);
    bool hovering() const { return m_hovering; }
    LibraryGlyphButton *chevronButton() const { return m_chevron; }
    LibraryGlyphButton *newInsideButton() const { return m_newInside; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    int leading() const { return 14 + 16 * m_spec.depth; }
    int countWidth() const;

    Spec m_spec;
    bool m_hovering = false;
    LibraryGlyphButton *m_chevron = nullptr;
    LibraryGlyphButton *m_newInside = nullptr;
};

} // namespace quillary
