#include "app/mainwindow.h"

#include "ui_mainwindow.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    // ---- main form, pages and views ----
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Vespera"));

    // ---- settings, credential store, status bar, periodic routine ----
    setUpSettingsAndRoutine();

    // ---- monitoring control ----

    // ---- sensors and power ----

    // ---- recording bookkeeping ----

    // ---- AI call detector ----
}

MainWindow::~MainWindow()
{
    // ---- sensors and power ----

    // ---- main form, pages and views ----
    delete ui;
}
