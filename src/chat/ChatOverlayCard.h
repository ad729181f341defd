#pragma once

class QWidget;

namespace quillary {

// The chat page's floating cards (the conversations switcher, the scope panel, the save sheets)
// share one face: a canvas-coloured rounded card with a strong outline and a soft shadow.
void giveOverlayCardShadow(QWidget *card);
void paintOverlayCard(QWidget *card);

} // namespace quillary
