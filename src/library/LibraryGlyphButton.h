#pragma once

#include "app/ui/Glyph.h"

#include <QAbstractButton>
#include <QColor>

namespace quillary {

// A plain button that is one glyph centred in a square whose whole area takes clicks: the
// library's small controls (close, hide list, clear search, disclosure, new folder inside).
// Muted by default; a disabled button draws at half opacity.
class LibraryGlyphButton : public QAbstractButton {
    Q_OBJECT
public:
    LibraryGlyphButton(Glyph glyph, qreal glyphSize, int side, QWidget *parent = nullptr);

    void setColor(const QColor &color);
    // Turns the glyph about its centre (the disclosure control points right when collapsed).
    void setRotation(qreal degrees);
    [[nodiscard]] qreal rotation() const { return m_rotation; }
    [[nodiscard]] QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Glyph m_glyph;
    qreal m_glyphSize;
    int m_side;
    QColor m_color;
    qreal m_rotation = 0;
};

} // namespace quillary
