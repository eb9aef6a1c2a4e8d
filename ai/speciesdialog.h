#pragma once

#include <QDialog>
#include <QStringList>

namespace Ui {
class SpeciesDialog;
}

// Lets the user switch species classes off in the AI call detector's output. One tick box
// per class, ticked when active; OK stores the unticked classes under "ai/deactivatedSpecies".
class SpeciesDialog : public QDialog
{
    Q_OBJECT

public:
    SpeciesDialog(QWidget *parent, const QStringList &classList);
    ~SpeciesDialog() override;

public slots:
    void onAccepted();

private:
    Ui::SpeciesDialog *ui;
    QStringList deactivated;
};
