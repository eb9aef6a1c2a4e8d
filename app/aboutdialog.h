#pragma once

#include <QDialog>

namespace Ui {
class AboutDialog;
}

// The "?" box of the main window: program name, version and build date, and the maker's
// contact block. The small layout belongs to the desktop view, the large one to the tablet view.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    AboutDialog(QWidget *parent, int versionMajor, int versionMinor, int versionPatch,
                const QString &buildDate, bool smallLayout);
    ~AboutDialog() override;

private:
    Ui::AboutDialog *ui;
};
