#pragma once

#include <QLabel>

// A one-line label that gives way when its row is short: it never asks for more width than a few
// characters, and draws its text elided ("...") when the text does not fit. text() stays whole,
// and the tool tip shows the whole text while it is cut.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
    bool isElided() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
