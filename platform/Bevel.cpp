/*
 * Draws a dark row directly above a light one across the widget's full width, in the palette's
 * colours.
 */
#include "platform/Bevel.h"

#include <QPainter>

TBevel::TBevel(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void TBevel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // At height 10 the rows are 8 and 9.
    const int bottom = height() - 2;
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, bottom, width() - 1, bottom);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, bottom + 1, width() - 1, bottom + 1);
}
