#pragma once

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace quillary {

class MacModel;

// The content of the window: the start-up screen, the sign-in and sign-up screens or the
// signed-in shell, chosen from the model's phase. Each change of screen builds it afresh.
class MacRootView : public QWidget {
    Q_OBJECT
public:
    explicit MacRootView(MacModel *model, QWidget *parent = nullptr);

    // The screen on show, for tests and the probes.
    QWidget *currentScreen() const { return m_screen; }

private:
    void update();

    QPointer<MacModel> m_model;
    QStackedLayout *m_layout = nullptr;
    QWidget *m_screen = nullptr;
};

} // namespace quillary
