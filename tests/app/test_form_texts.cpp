// Every page of the main form at its desktop size of 770 x 560: one font for the texts, and no
// text cut off, also with a long station id.
#include "app/elidedlabel.h"
#include "app/mainwindow.h"
#include "platform/station/stationroot.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSettings>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <memory>

class TestFormTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pagesShowWholeTexts_data();
    void pagesShowWholeTexts();
    void longStationIdGivesWay();
    void longResultsAndButtonsGiveWay();

private:
    // Texts of the current page that are drawn narrower or lower than they need.
    QStringList clippedTexts() const;
    // Texts whose font is not the view's, apart from those styled with a size of their own.
    QStringList textsInOtherFonts(qreal pointSize) const;
    void showPage(int page, int tab);

    std::unique_ptr<MainWindow> window;
};

void TestFormTexts::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Noctivox"));
    QCoreApplication::setApplicationName(QStringLiteral("Vespera"));
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
}

void TestFormTexts::init()
{
    QSettings().clear();
    window = std::make_unique<MainWindow>();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->size(), QSize(770, 560));
}

void TestFormTexts::cleanup()
{
    window.reset();
}

void TestFormTexts::showPage(int page, int tab)
{
    auto *stack = window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    stack->setCurrentIndex(page);
    if (tab >= 0)
        stack->currentWidget()->findChild<QTabWidget *>()->setCurrentIndex(tab);
    window->layout()->activate();
    QTest::qWait(20);
}

QStringList TestFormTexts::clippedTexts() const
{
    QStringList clipped;
    auto *stack = window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    const auto widgets = stack->currentWidget()->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (!w->isVisible() || qobject_cast<QTabBar *>(w->parentWidget()) || qobject_cast<ElidedLabel *>(w))
            continue;
        QSize need;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->text().isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull())
                continue;
            need = label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->minimumSizeHint();
        } else if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QAbstractSpinBox *>(w)) {
            need = w->minimumSizeHint();
        } else {
            continue;
        }
        if (w->width() < need.width() || w->height() < need.height())
            clipped << QStringLiteral("%1 (%2x%3, needs %4x%5)")
                           .arg(w->objectName())
                           .arg(w->width())
                           .arg(w->height())
                           .arg(need.width())
                           .arg(need.height());
    }
    return clipped;
}

QStringList TestFormTexts::textsInOtherFonts(qreal pointSize) const
{
    QStringList other;
    const auto widgets = window->centralWidget()->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (!qobject_cast<QLabel *>(w) && !qobject_cast<QAbstractButton *>(w) && !qobject_cast<QAbstractSpinBox *>(w))
            continue;
        bool ownSize = false;
        for (QWidget *p = w; p && p != window->centralWidget(); p = p->parentWidget())
            ownSize = ownSize || p->styleSheet().contains(QLatin1String("font-size"));
        if (!ownSize && w->font().pointSizeF() != pointSize)
            other << QStringLiteral("%1 (%2 pt)").arg(w->objectName()).arg(w->font().pointSizeF());
    }
    return other;
}

void TestFormTexts::pagesShowWholeTexts_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("relativePeriods");
    QTest::newRow("welcome") << 0 << -1 << false;
    const struct
    {
        const char *name;
        int page;
        int tabs;
    } pages[] = {{"connectivity", 1, 7}, {"monitoring", 2, 5}, {"post-processing", 3, 0},
                 {"general", 4, 6},      {"statistics", 5, 6}};
    for (const auto &p : pages) {
        for (int tab = 0; tab < p.tabs; ++tab)
            QTest::addRow("%s tab %d", p.name, tab) << p.page << tab << false;
        if (p.tabs == 0)
            QTest::addRow("%s", p.name) << p.page << -1 << false;
    }
    // The station position is shown only for periods relative to sunset and sunrise.
    QTest::newRow("monitoring tab 0, relative periods") << 2 << 0 << true;
}

void TestFormTexts::pagesShowWholeTexts()
{
    QFETCH(int, page);
    QFETCH(int, tab);
    QFETCH(bool, relativePeriods);
    if (relativePeriods)
        window->findChild<QComboBox *>(QStringLiteral("comboBox_2"))->setCurrentIndex(1);
    showPage(page, tab);
    const QStringList clipped = clippedTexts();
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral(", "))));
    // Texts styled with a colour before the view was set are no larger than the others.
    const QStringList other = textsInOtherFonts(8);
    QVERIFY2(other.isEmpty(), qPrintable(other.join(QStringLiteral(", "))));
}

// A long id shortens its line on the welcome page with "..." instead of widening the window or
// running under the status corner; the id itself is kept whole.
void TestFormTexts::longStationIdGivesWay()
{
    const QString id = QStringLiteral("Station-Nordhang-Fledermauskasten-27-am-Waldrand-bei-der-alten-Muehle");
    auto *edit = window->findChild<QLineEdit *>(QStringLiteral("lineEdit_id"));
    edit->clear();
    QTest::keyClicks(edit, id);
    showPage(0, -1);
    auto *label = window->findChild<ElidedLabel *>(QStringLiteral("label_id"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("ID: ") + id);
    QCOMPARE(window->size(), QSize(770, 560));
    QVERIFY(label->isElided());
    label->repaint();
    QCOMPARE(label->toolTip(), label->text());

    auto *corner = window->findChild<QLabel *>(QStringLiteral("label_generalState"));
    const QRect cornerRect(corner->mapTo(window.get(), QPoint()), corner->size());
    const QRect labelRect(label->mapTo(window.get(), QPoint()), label->size());
    QVERIFY(!cornerRect.intersects(labelRect));
    auto *editButton = window->findChild<QWidget *>(QStringLiteral("pushButton_editId"));
    QVERIFY(editButton->isVisible());
    QVERIFY(QRect(editButton->mapTo(window.get(), QPoint()), editButton->size()).right() < window->width());

    // A short id again: drawn whole.
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("Nord"));
    QVERIFY(!label->isElided());
}

// The SMS tab's credit-test result and the MQTT tab's certificate button at the default window
// size: shown whole where there is room, else shortened with "..." and whole in the tool tip. The
// Roost tab's refusal of a line is read whole.
void TestFormTexts::longResultsAndButtonsGiveWay()
{
    const QString answer = QStringLiteral("USSD-Error - No reply from the network in time");
    auto *credit = window->findChild<QLabel *>(QStringLiteral("label_creditResult"));
    QVERIFY(credit);
    credit->setText(answer);
    auto *certificate = window->findChild<QAbstractButton *>(QStringLiteral("pushButton_certFile"));
    QVERIFY(certificate);
    // The portal's refusal of a line, read whole on the Roost tab.
    auto *roost = window->findChild<QLabel *>(QStringLiteral("label_roostStatus"));
    QVERIFY(roost);
    roost->setText(
        QStringLiteral("Line of C:/Vigil/conditionlog.txt refused: \"2026-01-02026-01-03 23:20:00 -0.97 "
                       "1.69\" (not a whole data line)"));
    for (QWidget *w : {static_cast<QWidget *>(credit), static_cast<QWidget *>(certificate),
                       static_cast<QWidget *>(roost)}) {
        // The page and tab that hold it.
        auto *stack = window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
        QWidget *page = w;
        while (page->parentWidget() != stack)
            page = page->parentWidget();
        auto *tabs = page->findChild<QTabWidget *>();
        int tab = -1;
        for (int i = 0; tabs && i < tabs->count(); ++i)
            if (tabs->widget(i)->isAncestorOf(w))
                tab = i;
        showPage(stack->indexOf(page), tab);
        for (QWidget *p = w->parentWidget(); p != page; p = p->parentWidget())
            p->show();
        window->layout()->activate();
        QTest::qWait(20);
        QVERIFY(w->isVisible());
        QCOMPARE(window->size(), QSize(770, 560));
        const QStringList clipped = clippedTexts();
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral(", "))));
        if (auto *label = qobject_cast<ElidedLabel *>(w)) {
            QCOMPARE(label->text(), answer);
            label->repaint();
            if (label->isElided())
                QCOMPARE(label->toolTip(), answer);
        }
    }
}

QTEST_MAIN(TestFormTexts)
#include "test_form_texts.moc"
