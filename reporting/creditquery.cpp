#include "reporting/creditquery.h"

namespace {

// A query that ended without a result (cancelled in the pool) counts as failed, so that its
// message still goes out, without a credit.
const QString noResultText = QStringLiteral("USSD-Error - No result");

} // namespace

QString CreditRequest::tag() const
{
    return kind == Kind::StatusMail ? receivers + QLatin1Char('&') + extra : receivers;
}

CreditQuery::CreditQuery(const CreditRequest &request, QObject *parent) : QObject(parent), m_request(request)
{
    connect(&m_watcher, &QFutureWatcher<QString>::finished, this, &CreditQuery::finish);
}

void CreditQuery::start(const QFuture<QString> &future)
{
    m_watcher.setFuture(future);
}

QString CreditQuery::reply(const QString &result, const QString &tag)
{
    const QString suffix = QLatin1Char('|') + tag;
    return result.endsWith(suffix) ? result.left(result.size() - suffix.size()) : result;
}

void CreditQuery::finish()
{
    const QFuture<QString> future = m_watcher.future();
    const QString text = future.resultCount() > 0 ? reply(future.result(), m_request.tag()) : noResultText;
    emit answered(m_request, text);
    deleteLater();
}
