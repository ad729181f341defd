#pragma once

#include "settings/MacFeedbackPanel.h"

#include <functional>

class QAbstractButton;

namespace quillary {

class MacModel;

// The feedback sheet as the shell presents it, sending through the window's client.
class MacFeedbackModal : public MacFeedbackPanel {
    Q_OBJECT
public:
    // The client and clock are the app model's when the parent is the shell, else the shared ones.
    explicit MacFeedbackModal(std::function<void()> close, QWidget *parent = nullptr);

    // "Cancel": closes the sheet.
    QAbstractButton *closeButton() const;
};

} // namespace quillary
