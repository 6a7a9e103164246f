#pragma once
// Which texts of a dialog's buttons and labels claim each Alt letter ('&' before it; "&&" is
// a plain '&'), so a test can see that every letter reaches one control.
#include <QAbstractButton>
#include <QLabel>
#include <QMap>
#include <QStringList>
#include <QWidget>

inline QMap<QChar, QStringList> AcceleratorOwners(const QWidget& dialog) {
    QMap<QChar, QStringList> owners;
    const auto note = [&](const QString& text) {
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != '&') continue;
            if (text[i + 1] != '&') owners[text[i + 1].toLower()] << text;
            ++i;
        }
    };
    for (auto* b : dialog.findChildren<QAbstractButton*>()) note(b->text());
    for (auto* l : dialog.findChildren<QLabel*>()) note(l->text());
    return owners;
}
