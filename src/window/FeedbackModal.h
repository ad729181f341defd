#pragma once

#include "settings/FeedbackPanel.h"

#include <functional>

class QAbstractButton;

namespace quillary {

class AppModel;

// The feedback sheet as the shell presents it, sending through the window's client.
class FeedbackModal : public FeedbackPanel {
    Q_OBJECT
public:
    // The client and clock are the app model's when the parent is the shell, else the shared ones.
    explicit FeedbackModal(std::function<void()> close, QWidget *parent = nullptr);

    // "Cancel": closes the sheet.
    QAbstractButton *closeButton() const;
};

} // namespace quillary
