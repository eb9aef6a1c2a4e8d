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

    // ---- monitoring control ----

    // ---- sensors and power ----
    createIoWarriorWorker();

    // ---- recording bookkeeping ----

    // ---- AI call detector ----
}

MainWindow::~MainWindow()
{
    // ---- sensors and power ----
    closeIoWarriorWorker();

    // ---- main form, pages and views ----
    delete ui;
}
