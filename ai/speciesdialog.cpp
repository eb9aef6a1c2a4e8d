/*
 * Shows the stored list of inactive classes as tick boxes and turns the boxes back into that list
 * on OK. Between the two steps the boxes hold the whole state, so Cancel leaves the setting
 * untouched.
 */
#include "ai/speciesdialog.h"

#include "app/settings/settingsstore.h"

#include "ui_speciesdialog.h"

#include <QCheckBox>
#include <QTreeWidgetItem>

SpeciesDialog::SpeciesDialog(QWidget *parent, const QStringList &classList)
    : QDialog(parent), ui(new Ui::SpeciesDialog)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Select Species for AI Call Detector Output"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const QStringList stored = SettingsStore().value(settingkeys::aiDeactivatedSpecies);
    ui->treeWidget->setColumnCount(2);
    ui->treeWidget->setHeaderLabels({QString(), QStringLiteral("Species")});
    ui->treeWidget->setColumnWidth(0, 10);
    for (const QString &name : classList) {
        auto *item = new QTreeWidgetItem(ui->treeWidget);
        item->setText(0, QString());
        auto *box = new QCheckBox(name);
        box->setToolTip(QStringLiteral("Activate Species in AI Call Detector Output"));
        // The setting names the inactive classes, so a class it does not list starts ticked.
        box->setChecked(!stored.contains(name));
        ui->treeWidget->setItemWidget(item, 1, box);
    }
    connect(this, &QDialog::accepted, this, &SpeciesDialog::onAccepted);
}

SpeciesDialog::~SpeciesDialog()
{
    delete ui;
}

void SpeciesDialog::onAccepted()
{
    // Rebuilt from the rows alone: a stored name missing from classList is dropped on OK, and an
    // empty classList stores an empty list.
    deactivated.clear();
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); ++i) {
        auto *box = qobject_cast<QCheckBox *>(ui->treeWidget->itemWidget(ui->treeWidget->topLevelItem(i), 1));
        if (box && !box->isChecked())
            deactivated << box->text();
    }
    SettingsStore().setValue(settingkeys::aiDeactivatedSpecies, deactivated);
}
