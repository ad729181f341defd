#pragma once

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace quillary {

class AppModel;
class Shell;

// The content of the window: the start-up screen, the sign-in and sign-up screens or the
// signed-in shell, chosen from the model's phase and its native sign-up flag. A change of
// screen builds the new screen afresh; other changes of the model leave the screen as it is.
class RootView : public QWidget {
    Q_OBJECT
public:
    enum class Screen { startUp, signupV2, entry, shell };

    explicit RootView(AppModel *model, QWidget *parent = nullptr);
    ~RootView() override;

    Screen screen() const { return m_kind; }

    // The screen on show finishes its work (the first step of ending it, before the window goes).
    void finish();
    // The shell on show saves its open work and goes on (its page is built afresh).
    void saveOpenWork();
    // The signed-in shell on show, if any.
    Shell *shell() const;
    // The screen on show, for tests and the probes.
    QWidget *currentScreen() const { return m_screen; }

    // Whether a screen other than the start-up screen has painted (screenPainted was emitted).
    bool screenHasPainted() const { return m_painted; }

    // The screen the model asks for.
    static Screen screenFor(const AppModel &model);

Q_SIGNALS:
    // A screen other than the start-up screen painted for the first time.
    void screenPainted(RootView::Screen screen);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    QWidget *build(Screen screen);

    QPointer<AppModel> m_model;
    QStackedLayout *m_layout = nullptr;
    QWidget *m_screen = nullptr;
    Screen m_kind = Screen::startUp;
    bool m_painted = false;
};

} // namespace quillary
