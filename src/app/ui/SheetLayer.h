#pragma once

#include <QPointer>
#include <QWidget>

namespace quillary {

// Emits `changed` whenever a sheet comes or goes, anywhere: what holds a window may have
// changed (the menu bar greys the items that would act behind one).
class SheetWatch : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

// A sheet drawn inside the window, over everything else there (settings, feedback, the release
// notes, the import): while it is shown it holds the window's keyboard. It takes the keyboard
// when it comes, Tab and Shift+Tab go round its own controls only, a control of the window
// behind that takes the keyboard gives it straight back, no shortcut of the window behind acts
// (Quit and the Edit menu's text items, marked `quillaryWorksOverSheets`, still do), and keys
// that no control inside takes stop here: Escape closes the sheet, the others go nowhere. When
// it goes, the keyboard goes back to what had it before. With several sheets up, the one in
// front holds it. Main thread only.
class SheetLayer : public QWidget {
    Q_OBJECT
public:
    explicit SheetLayer(QWidget *parent = nullptr);
    ~SheetLayer() override;

    // The sheet in front among those shown in `window` (a top-level widget); none when no
    // sheet is up there.
    [[nodiscard]] static SheetLayer *holding(const QWidget *window);
    // Every sheet shown in `window`, the one in front first.
    [[nodiscard]] static QList<SheetLayer *> shownIn(const QWidget *window);
    // The sheet in front in `window` has the keyboard (it takes it unless it has it already).
    static void keyboardToFront(const QWidget *window);

    // Whether the sheet may be closed for a request from outside the window: not while it
    // holds work that cannot be left or the user's words that are not saved (UserWords).
    [[nodiscard]] bool mayGiveWay() const;
    // Closes the sheet as Escape does: its Cancel.
    void closeAsCancel() { escapePressed(); }

    void setVisible(bool visible) override;

    // The action or shortcut object's property that lets it act while a sheet is up.
    static constexpr const char *kWorksOverSheets = "quillaryWorksOverSheets";

    // Tells when a sheet comes or goes, in any window.
    [[nodiscard]] static SheetWatch &watch();

protected:
    // Escape reached the sheet: no control inside it took the key.
    virtual void escapePressed() = 0;
    // Work that closing the sheet would break off (an import under way).
    [[nodiscard]] virtual bool holdsUnfinishedWork() const { return false; }

    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    friend class SheetKeyboardGuard;
    // The keyboard is somewhere in this sheet (on the sheet itself included).
    [[nodiscard]] bool holdsFocus() const;
    void takeKeyboard();
    void release();

    // What had the keyboard before the sheet came.
    QPointer<QWidget> m_before;
    bool m_shown = false;
};

} // namespace quillary
