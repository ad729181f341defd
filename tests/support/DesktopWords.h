#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStringList>
#include <QWidget>

namespace quillary::test {

// The texts a widget and its children show that name another desktop's places ("this Mac",
// "menu bar"): on Linux the app says "this computer" and "system tray". "Apple Notes" names
// what is imported and is not among them.
inline QStringList foreignDesktopWords(const QWidget *root)
{
    static const QRegularExpression wrong(QStringLiteral("\\bMac\\b|menu bar|System Settings|\\bFinder\\b|\\bCmd\\b|\u2318"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList texts;
    const auto take = [&](const QString &text) {
        if (text.contains(wrong)) {
            texts.append(text);
        }
    };
    QList<const QWidget *> widgets{root};
    for (const QWidget *child : root->findChildren<QWidget *>()) {
        widgets.append(child);
    }
    for (const QWidget *widget : widgets) {
        if (const auto *label = qobject_cast<const QLabel *>(widget)) {
            take(label->text());
        } else if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
            take(button->text());
        } else if (const auto *field = qobject_cast<const QLineEdit *>(widget)) {
            take(field->placeholderText());
        }
        take(widget->toolTip());
    }
    return texts;
}

} // namespace quillary::test
