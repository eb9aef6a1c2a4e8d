#pragma once

#include <QApplication>
#include <QMessageBox>

// Whether a message box is up whose text the predicate accepts: a warning that must stay
// readable while later status texts follow.
template <typename Predicate>
bool visibleBoxSaying(Predicate accepts)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(top);
        if (box && box->isVisible() && accepts(box->text()))
            return true;
    }
    return false;
}
