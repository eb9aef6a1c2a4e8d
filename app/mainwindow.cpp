#include "app/mainwindow.h"

#include "ui_mainwindow.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    // ---- main form, pages and views ----
    // The pictures are compiled into the static app library; naming them here makes the linker
    // keep them in every program that builds a main window.
    Q_INIT_RESOURCE(resources);
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Vespera"));
    // The settings store and the application-data folder belong to this organisation and program.
    QCoreApplication::setOrganizationName(QStringLiteral("Noctivox"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("noctivox.example"));
    QCoreApplication::setApplicationName(QStringLiteral("Vespera"));
    setView();

    // ---- settings, credential store, status bar, periodic routine ----
    setUpSettingsAndRoutine();

    // ---- monitoring control ----
    setUpMonitoringControl();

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
