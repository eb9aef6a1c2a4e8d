/*
 * Fills the generated form once, in the constructor, with an icon, a version block and a contact
 * block. Both blocks are rich text joined from the constants below; the build date and the links
 * are HTML-escaped on the way in.
 */
#include "app/aboutdialog.h"

#include "ui_aboutdialog.h"

#include <QDate>
#include <QStyle>

namespace {

// Product data of the maker.
const char *const companyName = "Noctivox GmbH";
// Decoded with fromLatin1 below, so these texts must stay within ASCII: a UTF-8 umlaut would show
// as two wrong characters.
const char *const companyStreet = "Am Fledermausweg 12";
const char *const companyTown = "79098 Freiburg im Breisgau";
const char *const companyCountry = "Germany";
const char *const companyWeb = "https://www.noctivox.example";
const char *const supportMail = "support@noctivox.example";
const char *const updatePage = "https://www.noctivox.example/vespera/updates";
const int firstYear = 2019;

QString link(const QString &target, const QString &text)
{
    // Escaping also covers double quotes, so a target cannot end the href early. The two-argument
    // arg() fills both places in one pass and leaves a percent sequence inside the target alone.
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), text.toHtmlEscaped());
}

} // namespace

AboutDialog::AboutDialog(QWidget *parent, int versionMajor, int versionMinor, int versionPatch,
                         const QString &buildDate, bool smallLayout)
    : QDialog(parent), ui(new Ui::AboutDialog)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("About"));

    if (smallLayout) {
        setStyleSheet(QStringLiteral("QWidget{font: 8pt};"));
        setFixedSize(400, 300);
    } else {
        setStyleSheet(QStringLiteral("QWidget{font: 12pt};"));
        setFixedSize(600, 400);
    }

    // Styles keep their standard icons at smaller sizes, and a pixmap is never enlarged on its own.
    QPixmap icon = style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(120, 120);
    // A null pixmap is passed on unscaled. A 64 x 64 icon becomes 120 x 120, a 48 x 32 one 120 x
    // 80.
    if (!icon.isNull() && icon.size() != QSize(120, 120))
        icon = icon.scaled(120, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    ui->label_icon->setPixmap(icon);

    const QString version = QStringLiteral("%1.%2.%3").arg(versionMajor).arg(versionMinor).arg(versionPatch);
    ui->label_version->setText(
        QStringLiteral("Version %1, %2<br>Copyright &copy; %3-%4 %5<br>%6")
            .arg(version, buildDate.toHtmlEscaped(), QString::number(firstYear),
                 QString::number(QDate::currentDate().year()), QString::fromLatin1(companyName),
                 link(QString::fromLatin1(updatePage), QStringLiteral("Check for updates"))));

    const QString mail = QString::fromLatin1(supportMail);
    ui->label_contact->setText(
        QStringList{QString::fromLatin1(companyName), QString::fromLatin1(companyStreet),
                    QString::fromLatin1(companyTown), QString::fromLatin1(companyCountry),
                    link(QString::fromLatin1(companyWeb), QString::fromLatin1(companyWeb)),
                    link(QStringLiteral("mailto:%1?subject=Support").arg(mail), mail)}
            .join(QStringLiteral("<br>")));
}

AboutDialog::~AboutDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog.
    delete ui;
}
